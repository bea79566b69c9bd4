#pragma once
// What every libcurl handle of the program shares: global set-up, TLS trust,
// the proxy settings and the translation of libcurl failures.

#include <cstddef>
#include <string>

#include "net/uHttpClient.h"
#include "net/uNetErrors.h"

typedef void CURL;

namespace brevant {

// A handle with the options every request needs (no signals, errors into
// errorBuffer, which must hold CURL_ERROR_SIZE bytes and outlive the handle).
// Raises ENetworkError when libcurl cannot make one.
CURL* NewCurlHandle(char* errorBuffer);

// Certificate and host name verification against the system's roots plus the
// deployment's CACertFile.
void ApplyTLSSettings(CURL* handle);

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
// TLS, the proxy with the absolute URL otherwise, no proxy at all (not even
// one from the environment) when it is off.
void ApplyProxySettings(CURL* handle, bool usesTLS, const TProxySettings& proxy);

// Tunnels every connection of the handle (FTP control and data) through the proxy.
void ApplyTunnelProxy(CURL* handle, const TProxySettings& proxy);
// No proxy, not even one named by the environment.
void ApplyNoProxy(CURL* handle);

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
