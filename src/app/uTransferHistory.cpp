#include "app/uTransferHistory.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/uExceptions.h"
#include "utils/uApplication.h"

namespace brevant {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Another process's file could be anything; nothing larger is read whole.
constexpr std::uintmax_t MaxFileSize = 64ull * 1024 * 1024;

std::string SystemText(int error) { return std::strerror(error); }

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw EInOutError(what + " " + path + ": " + SystemText(error));
}

// An open descriptor that closes itself.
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

// Whole lines of the file; a missing file has none.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return lines;
        Fail("Cannot read", path, errno);
    }
    TFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) Fail("Cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) throw EInOutError("Cannot read " + path + ": not a regular file");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot read", path, errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // Keep the newest part of a file that grew beyond reason.
        if (content.size() > MaxFileSize) {
            const std::size_t cut = content.find('\n', content.size() - MaxFileSize);
            content.erase(0, cut == std::string::npos ? content.size() : cut + 1);
        }
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        if (end > start) lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string TimeText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<std::chrono::system_clock::time_point> ParseTime(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (!end || *end != '\0') return std::nullopt;
    const std::time_t t = timegm(&utc);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

template <typename T>
bool Take(const json& object, const char* key, T& value) {
    auto it = object.find(key);
    if (it == object.end()) return true;  // absent: the default
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else {
        if (!it->is_number_integer()) return false;
    }
    value = it->get<T>();
    return true;
}

}  // namespace

const char* TransferKindName(TTransferKind kind) { return kind == TTransferKind::Pickup ? "pickup" : "send"; }

const char* TransferResultName(TTransferResult result) {
    switch (result) {
        case TTransferResult::Done: return "done";
        case TTransferResult::Failed: return "failed";
        case TTransferResult::Cancelled: return "cancelled";
    }
    return "failed";
}

std::string LocalTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
    return text;
}

TTransferHistory::TTransferHistory(std::string path, std::size_t maxEntries)
    : FPath(std::move(path)),
      FMaxEntries(maxEntries == 0 ? 1 : maxEntries) {}

std::string TTransferHistory::DefaultPath() { return DataFolder() + "History.jsonl"; }

TTransferHistoryEntry TTransferHistory::EntryOf(const TTransferOutcome& outcome) {
    TTransferHistoryEntry e;
    e.Kind = outcome.Kind;
    e.PickupCode = outcome.PickupCode;
    e.FileName = outcome.FileName;
    e.FilePath = outcome.FilePath;
    if (e.FileName.empty() && !e.FilePath.empty()) e.FileName = fs::path(e.FilePath).filename().string();
    if (outcome.Kind == TTransferKind::Pickup)
        e.Folder = !outcome.Folder.empty() || outcome.FilePath.empty()
                       ? outcome.Folder
                       : fs::path(outcome.FilePath).parent_path().string();
    e.Size = outcome.Size;
    if (outcome.Kind == TTransferKind::Send) {
        e.Recipients = outcome.Recipients;
        e.Subject = outcome.Subject;
    }
    e.Started = outcome.Started;
    e.Ended = outcome.Ended;
    e.Result = outcome.Result;
    e.ErrorText = outcome.ErrorText;
    e.Notice = outcome.Notice;
    return e;
}

std::string TTransferHistory::ToJsonLine(const TTransferHistoryEntry& e) {
    json j;
    j["kind"] = TransferKindName(e.Kind);
    j["code"] = e.PickupCode;
    j["file"] = e.FileName;
    j["path"] = e.FilePath;
    if (e.Kind == TTransferKind::Pickup) j["folder"] = e.Folder;
    j["size"] = e.Size;
    if (e.Kind == TTransferKind::Send) {
        j["recipients"] = e.Recipients;
        j["subject"] = e.Subject;
    }
    j["started"] = TimeText(e.Started);
    j["ended"] = TimeText(e.Ended);
    j["result"] = TransferResultName(e.Result);
    if (!e.ErrorText.empty()) j["error"] = e.ErrorText;
    if (!e.Notice.empty()) j["notice"] = e.Notice;
    // Names that are not valid UTF-8 are kept readable rather than refused.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<TTransferHistoryEntry> TTransferHistory::FromJsonLine(const std::string& line) {
    if (line.size() > MaxLineLength) return std::nullopt;
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    TTransferHistoryEntry e;
    std::string kind, result, started, ended;
    if (!Take(j, "kind", kind) || !Take(j, "result", result) || !Take(j, "started", started) ||
        !Take(j, "ended", ended))
        return std::nullopt;
    if (kind == "send")
        e.Kind = TTransferKind::Send;
    else if (kind == "pickup")
        e.Kind = TTransferKind::Pickup;
    else
        return std::nullopt;
    if (result == "done")
        e.Result = TTransferResult::Done;
    else if (result == "failed")
        e.Result = TTransferResult::Failed;
    else if (result == "cancelled")
        e.Result = TTransferResult::Cancelled;
    else
        return std::nullopt;
    const auto startedAt = ParseTime(started), endedAt = ParseTime(ended);
    if (!startedAt || !endedAt) return std::nullopt;
    e.Started = *startedAt;
    e.Ended = *endedAt;
    if (!Take(j, "code", e.PickupCode) || !Take(j, "file", e.FileName) || !Take(j, "path", e.FilePath) ||
        !Take(j, "folder", e.Folder) || !Take(j, "size", e.Size) || !Take(j, "subject", e.Subject) ||
        !Take(j, "error", e.ErrorText) || !Take(j, "notice", e.Notice))
        return std::nullopt;
    if (e.Size < 0) return std::nullopt;
    if (auto it = j.find("recipients"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& r : *it) {
            if (!r.is_string()) return std::nullopt;
            e.Recipients.push_back(r.get<std::string>());
        }
    }
    return e;
}

void TTransferHistory::Append(const TTransferOutcome& outcome) { Append(EntryOf(outcome)); }

void TTransferHistory::Append(const TTransferHistoryEntry& entry) {
    const std::string line = ToJsonLine(entry) + "\n";
    // Writers of both front ends take turns on a lock file beside the history,
    // which itself may be replaced when it is cut down.
    const std::string lockPath = FPath + ".lock";
    TFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.Get() < 0) Fail("Cannot write", lockPath, errno);
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR) Fail("Cannot lock", lockPath, errno);

    {
        TFd file(::open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.Get() < 0) Fail("Cannot write", FPath, errno);
        // A file made earlier with a looser mode is brought back to the owner's only.
        ::fchmod(file.Get(), 0600);
        struct stat info {};
        if (::fstat(file.Get(), &info) != 0) Fail("Cannot write", FPath, errno);
        // A line cut off by a crash must not swallow the next entry.
        if (info.st_size > 0) {
            char last = '\n';
            TFd reader(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (reader.Get() >= 0 && ::pread(reader.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
                WriteAll(file.Get(), "\n", FPath);
        }
        WriteAll(file.Get(), line, FPath);
        if (::fsync(file.Get()) != 0) Fail("Cannot write", FPath, errno);
    }

    std::vector<std::string> lines = ReadLines(FPath);
    if (lines.size() <= FMaxEntries) return;
    // The newest entries go to a new file that then takes the old one's place:
    // a crash meanwhile leaves the old file whole.
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(FMaxEntries));
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    const std::string temporary = FPath + ".new";
    ::unlink(temporary.c_str());
    {
        TFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.Get() < 0) Fail("Cannot write", temporary, errno);
        WriteAll(file.Get(), content, temporary);
        if (::fsync(file.Get()) != 0) Fail("Cannot write", temporary, errno);
    }
    if (::rename(temporary.c_str(), FPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot replace", FPath, error);
    }
}

std::vector<TTransferHistoryEntry> TTransferHistory::Read() const {
    std::vector<TTransferHistoryEntry> entries;
    for (const auto& line : ReadLines(FPath))
        if (auto entry = FromJsonLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

}  // namespace brevant
