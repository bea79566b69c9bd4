#pragma once
// Logging interfaces: one service per process, one named logger per owner.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/uExceptions.h"

namespace brevant {

class ILogger {
public:
    virtual ~ILogger() = default;

    // Writes one line.
    virtual void Print(const std::string& logMessage) = 0;

    // printf-style: formats args into format and writes the result as one line.
    // A format that does not fit its arguments raises EConvertError and logs nothing.
    template <typename... Args>
    requires(sizeof...(Args) > 0) void Print(const std::string& format, const Args&... args) {
        std::string text;
        try {
            text = fmt::sprintf(format, args...);
        } catch (const fmt::format_error& e) {
            throw EConvertError(std::string("Format '") + format +
                                "' invalid or incompatible with argument: " + e.what());
        }
        Print(text);
    }
};

class ILoggerService {
public:
    virtual ~ILoggerService() = default;
    virtual std::shared_ptr<ILogger> CreateLogger(const std::string& name) = 0;
    // The session log: "Session started", then CR LF and each line.
    virtual std::string GetContent() = 0;
};

// The process's logging service, which CreateLogger below asks. The
// composition root sets it once, before any service that logs is made; tests
// set their own. Empty: loggers drop everything.
void SetLoggerService(std::shared_ptr<ILoggerService> service);
std::shared_ptr<ILoggerService> CurrentLoggerService();

// The logger for module `name` from the logging service set above; a logger
// that drops everything while none is set (early start-up, tests).
std::shared_ptr<ILogger> CreateLogger(const std::string& name);

// Logger module names whose lines are never written; exact, case-sensitive.
class TMutedModules {
public:
    void Add(const std::string& name);
    void Remove(const std::string& name);
    bool Contains(const std::string& name) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::set<std::string> FNames;
};

TMutedModules& MutedModules();

}  // namespace brevant
