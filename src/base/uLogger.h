#pragma once
// Logging interfaces: one service per process, one named logger per owner.

#include <memory>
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
        requires(sizeof...(Args) > 0)
    void Print(const std::string& format, const Args&... args) {
        std::string text;
        try {
            text = fmt::sprintf(format, args...);
        } catch (const fmt::format_error& e) {
            throw EConvertError(std::string("Format '") + format + "' invalid or incompatible with argument: " + e.what());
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

// The logger for module `name` from the registry's logging service; a logger
// that drops everything while no service is registered (early start-up, tests).
std::shared_ptr<ILogger> CreateLogger(const std::string& name);

}  // namespace brevant
