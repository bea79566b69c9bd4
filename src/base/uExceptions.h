#pragma once
// The exception kinds that callers tell apart. Every class names itself through
// ClassName(), which log lines and error dialogs show.

#include <exception>
#include <stdexcept>
#include <string>

namespace brevant {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
    std::string Message() const { return what(); }
};

#define BREVANT_EXCEPTION(Name, Base)                                     \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

// A message meant for the user, shown as it stands.
BREVANT_EXCEPTION(EUserError, Exception);

// Every failure of an HTTP, TLS, proxy or FTP exchange.
BREVANT_EXCEPTION(ENetworkError, Exception);

// Cancellation or a declined prompt: ends the operation and shows nothing.
BREVANT_EXCEPTION(EAbort, Exception);

// Input/output failure of a file or stream.
BREVANT_EXCEPTION(EInOutError, Exception);

// A printf-style format that does not fit its arguments.
BREVANT_EXCEPTION(EConvertError, Exception);

// A protocol failure the service or the client does not describe to the user.
class EWebServiceError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EWebServiceError"; }

    // Returns itself so that it can be thrown in the same expression.
    EWebServiceError& SetErrorInfo(int code, const std::string& text) {
        ErrorCode = code;
        ErrorText = text;
        return *this;
    }

    int ErrorCode = 0;
    std::string ErrorText;
};

// The class name of any exception, ours or the standard library's.
inline std::string ExceptionClassName(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
    return "std::exception";
}

// "ClassName: message" of an exception; "Unknown error" for non-standard ones.
std::string DescribeError(const std::exception_ptr& Error);

// True for EAbort (cancellation, declined prompts).
bool IsSilentAbort(const std::exception_ptr& Error);

}  // namespace brevant
