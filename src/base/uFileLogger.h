#pragma once
// The logging service: every line goes to the log file and to the in-memory
// session log that feedback reports attach.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uLogger.h"

namespace brevant {

class TFileLoggerService : public ILoggerService, public std::enable_shared_from_this<TFileLoggerService> {
public:
    // Lines are appended to logFileName (created when missing), each ending
    // in LF. A line that would take the file past sizeLimit bytes first moves
    // it to logFileName + ".1" (replacing an older one). The session log in
    // memory keeps CR LF between lines, as feedback reports show it.
    explicit TFileLoggerService(std::string logFileName, std::uint64_t sizeLimit = DefaultSizeLimit);

    static constexpr std::uint64_t DefaultSizeLimit = 2 * 1024 * 1024;

    std::shared_ptr<ILogger> CreateLogger(const std::string& name) override;
    std::string GetContent() override;

    // Writes one line of module `moduleName`; raises EInOutError when the
    // log file cannot be written (the line is then only in memory).
    void WriteLine(const std::string& moduleName, const std::string& message);

    const std::string& LogFileName() const { return FLogFileName; }

private:
    std::string FLogFileName;
    std::uint64_t FSizeLimit;
    std::string FCurrentLog;
    std::mutex FLock;
    bool FModeChecked = false;  // the file's mode is narrowed once per session
};

class TSimpleFileLogger : public ILogger {
public:
    TSimpleFileLogger(std::string moduleName, TFileLoggerService* service);
    using ILogger::Print;
    void Print(const std::string& logMessage) override;

private:
    std::string FModuleName;
    TFileLoggerService* FService;
    // Keeps a shared service alive for loggers held past its release from the registry.
    std::shared_ptr<TFileLoggerService> FKeepAlive;
};

// What stands in the log for a value that must not be there.
inline constexpr const char* FilteredValue = "[FILTERED]";

// A pickup code as the log shows it: its first three characters, then
// "[FILTERED]". Whoever holds the whole code can take the file first.
std::string MaskPickupCode(const std::string& code);

// "name = "value", ..." for a list of name=value entries; "(empty)" for no
// entries. Names match without regard to case: the values of "password",
// "ftppassword", "to", "cc[n]", "subject" and "message" are shown as
// "[FILTERED]", the pickup code "ftpuser" as MaskPickupCode gives it.
std::string DumpParams(const std::vector<std::string>& params);

// The current local time as "YYYY-MM-DD hh:nn:ss.zzz".
std::string LogTimestamp();

}  // namespace brevant
