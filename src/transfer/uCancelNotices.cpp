#include "transfer/uCancelNotices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "net/uWebService.h"

namespace brevant {

namespace {

using json = nlohmann::json;

// Nothing larger is read: the file holds a few short lines.
constexpr std::size_t MaxFileSize = 1024 * 1024;
constexpr std::size_t MaxCodeLength = 128;
constexpr std::size_t MaxNameLength = 1024;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw EInOutError(what + " " + path + ": " + std::strerror(error));
}

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    int Get() const { return FFd; }

private:
    int FFd;
};

// Held while the file is read and replaced; the file itself is replaced, so
// the lock lives beside it.
class TFileLock {
public:
    explicit TFileLock(const std::string& path)
        : FFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (FFd.Get() < 0) Fail("Cannot write", path, errno);
        while (::flock(FFd.Get(), LOCK_EX) != 0)
            if (errno != EINTR) Fail("Cannot lock", path, errno);
    }

private:
    TFd FFd;
};

// A pickup code as the service hands them out: printable, no blanks.
bool PlausibleCode(const std::string& code) {
    if (code.empty() || code.size() > MaxCodeLength) return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string TimeText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::chrono::system_clock::time_point ParseTime(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (!end || *end != '\0') return {};
    const std::time_t t = timegm(&utc);
    if (t == static_cast<std::time_t>(-1)) return {};
    return std::chrono::system_clock::from_time_t(t);
}

std::vector<TPendingCancel> ReadNotices(const std::string& path) {
    std::vector<TPendingCancel> notices;
    TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) {
        if (errno == ENOENT) return notices;
        Fail("Cannot read", path, errno);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) Fail("Cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) throw EInOutError("Cannot read " + path + ": not a regular file");
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot read", path, errno);
        }
        if (n == 0 || content.size() >= MaxFileSize) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const json j = json::parse(content.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (j.is_discarded() || !j.is_object()) continue;
        const auto code = j.find("code");
        if (code == j.end() || !code->is_string() || !PlausibleCode(code->get<std::string>())) continue;
        TPendingCancel notice;
        notice.PickupCode = code->get<std::string>();
        if (auto name = j.find("file"); name != j.end() && name->is_string())
            notice.FileName = name->get<std::string>().substr(0, MaxNameLength);
        if (auto since = j.find("since"); since != j.end() && since->is_string())
            notice.Since = ParseTime(since->get<std::string>());
        notices.push_back(std::move(notice));
    }
    return notices;
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A new file that takes the old one's place: a crash meanwhile leaves the old one whole.
void WriteNotices(const std::string& path, const std::vector<TPendingCancel>& notices) {
    if (notices.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("Cannot remove", path, errno);
        return;
    }
    std::string content;
    for (const auto& n : notices) {
        json j;
        j["code"] = n.PickupCode;
        j["file"] = n.FileName;
        j["since"] = TimeText(n.Since);
        content += j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    }
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    {
        TFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.Get() < 0) Fail("Cannot write", temporary, errno);
        WriteAll(file.Get(), content, temporary);
        if (::fsync(file.Get()) != 0) Fail("Cannot write", temporary, errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot replace", path, error);
    }
}

}  // namespace

TCancelNotices::TCancelNotices(std::string path) : FPath(std::move(path)) {}

std::string TCancelNotices::KeptText(const std::string& fileName) {
    return "The service could not be told that the upload of \"" + fileName +
           "\" was cancelled. Brevant keeps the notice and tells the service when it answers again; the credits "
           "of the upload come back then.";
}

std::string TCancelNotices::DeliveredText(const TPendingCancel& notice) {
    return "The service now knows that the upload of \"" + notice.FileName + "\" was cancelled; its credits come back.";
}

void TCancelNotices::Add(const TPendingCancel& notice) {
    if (!PlausibleCode(notice.PickupCode)) throw EInOutError("Not a pickup code: \"" + notice.PickupCode + "\"");
    TFileLock lock(FPath + ".lock");
    std::vector<TPendingCancel> notices = ReadNotices(FPath);
    for (const auto& n : notices)
        if (n.PickupCode == notice.PickupCode) return;
    notices.push_back(notice);
    if (notices.size() > MaxPending)
        notices.erase(notices.begin(), notices.end() - static_cast<std::ptrdiff_t>(MaxPending));
    WriteNotices(FPath, notices);
}

std::vector<TPendingCancel> TCancelNotices::Pending() const {
    // Nothing waits nearly always: no lock file is made for that.
    struct stat info {};
    if (::lstat(FPath.c_str(), &info) != 0 && errno == ENOENT) return {};
    TFileLock lock(FPath + ".lock");
    return ReadNotices(FPath);
}

void TCancelNotices::Remove(const std::vector<std::string>& codes) {
    if (codes.empty()) return;
    TFileLock lock(FPath + ".lock");
    std::vector<TPendingCancel> notices = ReadNotices(FPath);
    std::erase_if(notices, [&](const TPendingCancel& n) {
        return std::find(codes.begin(), codes.end(), n.PickupCode) != codes.end();
    });
    WriteNotices(FPath, notices);
}

std::vector<TPendingCancel> TCancelNotices::SendPending(IWebService& service, ILogger* log) {
    // Sent outside the lock: the service may be slow, and a notice sent twice
    // (by the other front end meanwhile) cancels nothing more.
    std::vector<TPendingCancel> delivered;
    std::vector<std::string> codes;
    for (const auto& notice : Pending()) {
        try {
            service.NotifyUploadComplete(notice.PickupCode, true);
        } catch (const std::exception& e) {
            if (log)
                log->Print("The kept cancel notice of %s still cannot be sent: (%s) %s", notice.FileName,
                           ExceptionClassName(e), std::string(e.what()));
            break;
        }
        if (log) log->Print("The kept cancel notice of %s was sent", notice.FileName);
        delivered.push_back(notice);
        codes.push_back(notice.PickupCode);
    }
    Remove(codes);
    return delivered;
}

}  // namespace brevant
