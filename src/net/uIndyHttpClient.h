#pragma once
// IHttpClient on libcurl: a fresh handle (and connection) per request.

#include <memory>
#include <string>

#include "base/uLogger.h"
#include "net/uHttpClient.h"
#include "net/uIndyUtils.h"

namespace brevant {

class TIndyHttpClient : public IHttpClient {
public:
    // proxy: read for every request; empty, no proxy. caCertFile: extra
    // trusted certificates (PEM) beside the system's; empty, none.
    explicit TIndyHttpClient(TProxySource proxy = nullptr, std::string caCertFile = "");
    void Post(const std::string& URL, const TStringList& PostData, TStringList& ResultData) override;

private:
    std::shared_ptr<ILogger> Log;
    TProxySource FProxy;
    const std::string FCACertFile;
};

// The form body: name=value pairs joined by "&", values percent-encoded as
// UTF-8 (space as "+"), names and lines without "=" as they stand.
std::string EncodeFormData(const TStringList& PostData);

}  // namespace brevant
