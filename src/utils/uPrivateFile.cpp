/*
 * Implements the owner-only file helpers with raw POSIX calls. Every open uses O_NOFOLLOW and
 * O_CLOEXEC, files are created with mode 0600, and a failure becomes an EInOutError carrying the
 * path and the strerror text. TFd closes a descriptor when it leaves scope, and WriteAll keeps
 * writing until every byte is out. None of the file functions takes TPrivateFileLock itself; the
 * lock is for the caller to hold around them.
 */
#include "utils/uPrivateFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uExceptions.h"

namespace brevant {

namespace {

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

void WriteAll(int fd, const std::string& data, const std::string& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked; the rest goes in the next round, and EINTR simply
        // retries.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

TPrivateFileLock::TPrivateFileLock(const std::string& lockPath)
    : FFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (FFd < 0) Fail("Cannot write", lockPath, errno);
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // The descriptor is closed by hand because a constructor that throws never runs the
        // destructor.
        const int error = errno;
        ::close(FFd);
        Fail("Cannot lock", lockPath, error);
    }
}

// Closing the descriptor also releases the flock.
TPrivateFileLock::~TPrivateFileLock() { ::close(FFd); }

std::vector<std::string> ReadPrivateLines(const std::string& path, std::size_t maxBytes) {
    std::vector<std::string> lines;
    // Not blocking: a FIFO put in the file's place would wait for a writer forever.
    TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno == ENOENT) return lines;
        Fail("Cannot read", path, errno);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) Fail("Cannot read", path, errno);
    // The check is made on the open descriptor, so the file tested is the same one that is read.
    if (!S_ISREG(info.st_mode)) throw EInOutError("Cannot read " + path + ": not a regular file");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot read", path, errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // Another process's file could be anything: keep the newest part.
        if (content.size() > maxBytes) {
            // Cuts at the first line break at or after the last maxBytes bytes. For example, 15
            // bytes with maxBytes 10 searches from index 5 and drops everything through that
            // break; with no break, the whole buffer is dropped. Checking after every chunk keeps
            // memory within maxBytes plus one buffer.
            const std::size_t cut = content.find('\n', content.size() - maxBytes);
            content.erase(0, cut == std::string::npos ? content.size() : cut + 1);
        }
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        // Only LF splits lines, and empty lines are skipped; a CR before the LF stays in the line.
        if (end > start) lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void ReplacePrivateFile(const std::string& path, const std::string& content) {
    // A leftover .new file is removed first so that the O_EXCL open can succeed. O_EXCL together
    // with O_NOFOLLOW then refuses any file or link that appears in its place.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    {
        TFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.Get() < 0) Fail("Cannot write", temporary, errno);
        WriteAll(file.Get(), content, temporary);
        // The data is flushed, and the descriptor closes at the end of this block, before the new
        // file takes the name.
        if (::fsync(file.Get()) != 0) Fail("Cannot write", temporary, errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot replace", path, error);
    }
}

void AppendPrivateLine(const std::string& path, const std::string& line) {
    TFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (file.Get() < 0) Fail("Cannot write", path, errno);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) Fail("Cannot write", path, errno);
    if (!S_ISREG(info.st_mode)) throw EInOutError("Cannot write " + path + ": not a regular file");
    // A file made earlier with a looser mode is brought back to the owner's only.
    ::fchmod(file.Get(), 0600);
    // A line cut off by a crash must not swallow the next one.
    std::string text = line + "\n";
    if (info.st_size > 0) {
        char last = '\n';
        TFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // A separate read-only descriptor fetches the last byte. If that read fails, the file is
        // treated as already ending in a line break.
        if (reader.Get() >= 0 && ::pread(reader.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
            text.insert(0, 1, '\n');
    }
    WriteAll(file.Get(), text, path);
    if (::fsync(file.Get()) != 0) Fail("Cannot write", path, errno);
}

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // The format yields 20 characters, which fits the 32-byte buffer.
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<std::chrono::system_clock::time_point> ParseUtcTime(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Any text left after the final Z rejects the whole string.
    if (!end || *end != '\0') return std::nullopt;
    const std::time_t t = timegm(&utc);
    // timegm reads the fields as UTC; its error value, -1, gives nullopt.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

}  // namespace brevant
