#pragma once
// What every libcurl handle of the program shares: global set-up, TLS trust,
// the proxy settings and the translation of libcurl failures.

#include <cstddef>
#include <functional>
#include <string>

#include "net/uHttpClient.h"
#include "net/uNetErrors.h"

typedef void CURL;

namespace brevant {

// A handle with the options every request needs (no signals, errors into
// errorBuffer, which must hold CURL_ERROR_SIZE bytes and outlive the handle).
// Raises ENetworkError when libcurl cannot make one.
CURL* NewCurlHandle(char* errorBuffer);

// Certificate and host name verification against the system's roots plus
// the certificates in caCertFile (PEM; none when empty). The string must
// outlive the handle.
void ApplyTLSSettings(CURL* handle, const std::string& caCertFile);

// The proxy that HTTP requests use: a port that is missing, not a number or 0
// in its low 16 bits raises EProxyError, since nothing could connect.
struct TProxySettings {
    bool UseProxy = false;
    std::string Host;
    int Port = 0;
};
TProxySettings HttpProxySettings(const TProxyChoice& choice);
// As the FTP connection reads it: port 8080 when missing or not a number.
TProxySettings FtpProxySettings(const TProxyChoice& choice);

// Configures the proxy for one HTTP request: a CONNECT tunnel (HTTP/1.0) for
// TLS, the proxy with the absolute URL otherwise. Without a proxy in the
// settings, libcurl's own choice from the environment (https_proxy,
// http_proxy, all_proxy, with no_proxy) holds; a proxy in the settings wins
// over the environment and ignores its no_proxy.
void ApplyProxySettings(CURL* handle, bool usesTLS, const TProxySettings& proxy);

// Tunnels every connection of the handle (FTP control and data) through the proxy.
void ApplyTunnelProxy(CURL* handle, const TProxySettings& proxy);
// No proxy in the settings for FTP: libcurl's choice from the environment
// (ftp_proxy, all_proxy, with no_proxy), tunnelled like the settings' proxy
// so that uploads and passive data connections go through it too.
void ApplyEnvironmentTunnelProxy(CURL* handle);

// How long a connection may take, and how long a transfer may move no byte,
// before the request fails (HTTP and FTP alike).
inline constexpr long ConnectTimeoutSeconds = 30;
inline constexpr long StallLimitSeconds = 120;
// The stall limit in force: StallLimitSeconds, or for tests only the
// milliseconds in BREVANT_TEST_STALL_LIMIT_MS, rounded up to whole seconds
// (libcurl counts seconds). Read once.
long StallLimit();

// What the network waits of the calling thread check to end early: every HTTP
// request and FTP exchange of the thread asks it from libcurl's progress
// callback and its own wait loop (also while no data moves), and ends with
// EAbort once it says true. The scope installs it for the thread and puts the
// previous one back when it ends; an empty check never stops anything.
using TNetCancelCheck = std::function<bool()>;
class TNetCancelScope {
public:
    explicit TNetCancelScope(TNetCancelCheck check);
    ~TNetCancelScope();
    TNetCancelScope(const TNetCancelScope&) = delete;
    TNetCancelScope& operator=(const TNetCancelScope&) = delete;

private:
    TNetCancelCheck FPrevious;
};
bool NetCancelRequested();

// Sets the time-outs and the progress callback that asks NetCancelRequested;
// *canceled becomes true when it stopped the transfer.
void ApplyWaitLimits(CURL* handle, bool* canceled);

// The message of a failed libcurl call: the error buffer when it says
// something, libcurl's text for the code otherwise.
std::string CurlErrorText(int code, const char* errorBuffer);

// Raises the ENetworkError kind that fits a failed libcurl call. proxyStatusLine
// is the status line the proxy answered a CONNECT with, when one was seen.
[[noreturn]] void RaiseCurlError(CURL* handle, int code, const char* errorBuffer,
                                 const std::string& proxyStatusLine = std::string());

// "HTTP/1.1 403 Forbidden" -> "403 Forbidden".
std::string StatusLineWithoutVersion(const std::string& statusLine);

// Strips the line break (CR, LF) at the end of a header line.
std::string TrimLineEnd(const char* data, std::size_t length);

}  // namespace brevant
