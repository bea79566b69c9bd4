#pragma once
// The program's HTTP operations. Every request runs on a fresh connection and
// goes through the user's proxy when "UseProxy" is on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "net/uNetErrors.h"

namespace brevant {

class TAppSettings;

// The proxy as the user set it up: the settings' UseProxy, ProxyHost and
// ProxyPort as they stand.
struct TProxyChoice {
    bool UseProxy = false;
    std::string Host;
    std::string Port;
};
TProxyChoice ProxyChoiceOf(TAppSettings& settings);

// Gives the proxy choice for each request or connection: the user may change
// it at any time. Empty: no proxy.
using TProxySource = std::function<TProxyChoice()>;
TProxyChoice CurrentProxyChoice(const TProxySource& source);

// Lines of text; form fields and response lines are "name=value" lines.
using TStringList = std::vector<std::string>;

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    // Posts PostData (name=value lines, left unchanged) as a URL-encoded form and
    // replaces ResultData with the response body split into lines. Any failure
    // raises an ENetworkError and leaves ResultData as it was.
    virtual void Post(const std::string& URL, const TStringList& PostData, TStringList& ResultData) = 0;
};

// A single request for the update checker and the helpdesk client: same
// transport, TLS and proxy rules as IHttpClient.Post.
struct THttpRequest {
    std::string URL;
    // Basic authentication when UserName is not empty; never logged.
    std::string UserName;
    std::string Password;
    // POST this body with ContentType when Method is "POST"; GET otherwise.
    std::string Method = "GET";
    std::string Body;
    std::string ContentType;
    // Extra request header lines ("Name: value").
    std::vector<std::string> Headers;
    // The user's proxy (ProxyChoiceOf the settings); off by default.
    TProxyChoice Proxy;
    // Extra trusted certificates (PEM) beside the system's; empty: the
    // system's alone.
    std::string CACertFile;
    // Called while the body arrives with the length the server announced (-1
    // when none) and the bytes received so far; returning false cancels the
    // request with EAbort.
    std::function<bool(std::int64_t expected, std::int64_t received)> OnProgress;
};

struct THttpResponse {
    long StatusCode = 0;
    std::string ContentType;
};

// Runs the request and writes the response body into Response from its current
// position. A status other than 2xx raises EHttpError (the body is still written).
THttpResponse HttpRequest(const THttpRequest& request, TStream& Response);

}  // namespace brevant
