#pragma once
// Small files of the user's own that more than one process may write (the
// transfer history, the kept cancel notices): read as whole lines, replaced
// whole, appended to, all with mode 0600 and never through a link.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brevant {

// An exclusive lock on the file lockPath (made 0600 when missing) for the
// object's life. The lock lives in a file of its own because the files it
// guards are replaced.
class TPrivateFileLock {
public:
    explicit TPrivateFileLock(const std::string& lockPath);
    ~TPrivateFileLock();
    TPrivateFileLock(const TPrivateFileLock&) = delete;
    TPrivateFileLock& operator=(const TPrivateFileLock&) = delete;

private:
    int FFd = -1;
};

// The non-empty lines of a regular file; none when it is missing. Of a file
// larger than maxBytes only the newest whole lines within maxBytes are read.
// Raises EInOutError with the path and the cause.
std::vector<std::string> ReadPrivateLines(const std::string& path, std::size_t maxBytes);

// Writes content to a new file that then takes path's place, so that a crash
// meanwhile leaves the old file whole.
void ReplacePrivateFile(const std::string& path, const std::string& content);

// Appends one line (ending it), after ending a line a crash left unfinished;
// brings a file made earlier with a looser mode back to 0600.
void AppendPrivateLine(const std::string& path, const std::string& line);

// "2026-12-17T04:45:06Z" and back; nullopt for anything else.
std::string UtcTimeText(std::chrono::system_clock::time_point time);
std::optional<std::chrono::system_clock::time_point> ParseUtcTime(const std::string& text);

}  // namespace brevant
