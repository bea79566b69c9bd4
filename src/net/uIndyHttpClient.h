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
    // proxy: read for every request; empty, no proxy.
    explicit TIndyHttpClient(TProxySource proxy = nullptr);
    void Post(const std::string& URL, const TStringList& PostData, TStringList& ResultData) override;

private:
    std::shared_ptr<ILogger> Log;
    TProxySource FProxy;
};

// The form body: name=value pairs joined by "&", values percent-encoded as
// UTF-8 (space as "+"), names and lines without "=" as they stand.
std::string EncodeFormData(const TStringList& PostData);

}  // namespace brevant
