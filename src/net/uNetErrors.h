#pragma once
// Network failures by kind. All of them are ENetworkError, so callers that only
// care about "the network failed" catch that; the kinds add what the peer said.

#include <string>

#include "base/uExceptions.h"

namespace brevant {

// An HTTP response whose status is not a success; the message is its status line.
class EHttpError : public ENetworkError {
public:
    EHttpError(const std::string& message, long statusCode) : ENetworkError(message), StatusCode(statusCode) {}
    const char* ClassName() const noexcept override { return "EHttpError"; }
    long StatusCode = 0;
};

// An FTP command answered with an error reply; the message is the reply text.
class EFtpError : public ENetworkError {
public:
    EFtpError(const std::string& message, int replyCode) : ENetworkError(message), ReplyCode(replyCode) {}
    const char* ClassName() const noexcept override { return "EFtpError"; }
    int ReplyCode = 0;
};

// The proxy refused the tunnel or is not configured well enough to be used.
BREVANT_EXCEPTION(EProxyError, ENetworkError);

// TLS could not be set up: handshake, certificate or host name check.
BREVANT_EXCEPTION(ETLSError, ENetworkError);

// The service refused a request with one of its known error numbers; the
// message is the text the program has for that number.
class EServiceRefusal : public EUserError {
public:
    EServiceRefusal(const std::string& message, int errorCode) : EUserError(message), ErrorCode(errorCode) {}
    const char* ClassName() const noexcept override { return "EServiceRefusal"; }
    int ErrorCode = 0;
};

}  // namespace brevant
