#include "base/uFileLogger.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/uStrings.h"

namespace brevant {

TFileLoggerService::TFileLoggerService(std::string logFileName, std::uint64_t sizeLimit)
    : FLogFileName(std::move(logFileName)),
      FSizeLimit(sizeLimit),
      FCurrentLog("Session started") {}

std::shared_ptr<ILogger> TFileLoggerService::CreateLogger(const std::string& name) {
    return std::make_shared<TSimpleFileLogger>(name, this);
}

std::string TFileLoggerService::GetContent() {
    // Taken under the lock: a copy made while another thread appends could
    // read a buffer that is being reallocated.
    std::lock_guard lock(FLock);
    return FCurrentLog;
}

std::string LogTimestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
}

void TFileLoggerService::WriteLine(const std::string& moduleName, const std::string& message) {
    std::lock_guard lock(FLock);
    if (MutedModules().Contains(moduleName)) return;
    std::string line = LogTimestamp() + " [" + moduleName + "]: " + message;
    FCurrentLog += "\r\n";
    FCurrentLog += line;

    // The file is a Unix text file: a message's own CR LF become LF too.
    std::string fileLine;
    fileLine.reserve(line.size() + 1);
    for (std::size_t i = 0; i < line.size(); ++i)
        if (!(line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')) fileLine += line[i];
    fileLine += '\n';
    line = std::move(fileLine);
    // Pickup codes and addresses go into the log: only its owner may read it,
    // like Settings.ini, also when an earlier version made it readable to all.
    auto openLog = [this] {
        int fd = open(FLogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw EInOutError("Cannot open file \"" + FLogFileName + "\". " + std::strerror(errno));
        return fd;
    };
    int fd = openLog();
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > FSizeLimit) {
        // Another process may have moved it already: then the new file it
        // began is not moved over the full one.
        close(fd);
        struct stat now {};
        if (stat(FLogFileName.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
            std::rename(FLogFileName.c_str(), (FLogFileName + ".1").c_str());
        fd = openLog();
        FModeChecked = false;
    }
    if (!FModeChecked) {
        FModeChecked = true;
        if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
    }
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            close(fd);
            throw EInOutError("Unable to write to " + FLogFileName + ": " + std::strerror(error));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(fd);
}

TSimpleFileLogger::TSimpleFileLogger(std::string moduleName, TFileLoggerService* service)
    : FModuleName(std::move(moduleName)),
      FService(service),
      FKeepAlive(service->weak_from_this().lock()) {}

void TSimpleFileLogger::Print(const std::string& logMessage) { FService->WriteLine(FModuleName, logMessage); }

std::string MaskPickupCode(const std::string& code) {
    // Three characters, not three bytes: a cut inside a UTF-8 sequence would
    // leave a broken character in the log.
    std::size_t end = 0;
    for (int shown = 0; end < code.size() && shown < 3; ++shown) {
        ++end;
        while (end < code.size() && (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80) ++end;
    }
    return code.substr(0, end) + FilteredValue;
}

namespace {

// "cc[0]", "cc[12]": the further recipients of an upload.
bool IsCopyRecipientName(const std::string& name) {
    if (name.size() < 5 || !SameTextIgnoringCase(name.substr(0, 3), "cc[") || name.back() != ']') return false;
    for (std::size_t i = 3; i + 1 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

bool IsHiddenField(const std::string& name) {
    for (const char* hidden : {"password", "ftppassword", "to", "subject", "message"})
        if (SameTextIgnoringCase(name, hidden)) return true;
    return IsCopyRecipientName(name);
}

}  // namespace

std::string DumpParams(const std::vector<std::string>& params) {
    if (params.empty()) return "(empty)";
    std::string result;
    for (const auto& entry : params) {
        if (!result.empty()) result += ", ";
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        // Matched without regard to case so that no spelling of them leaks.
        if (IsHiddenField(name))
            value = FilteredValue;
        else if (SameTextIgnoringCase(name, "ftpuser"))
            value = MaskPickupCode(value);
        result += name + " = \"" + value + "\"";
    }
    return result;
}

}  // namespace brevant
