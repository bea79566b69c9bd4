#pragma once
// IWebService over IHttpClient: six form posts under "/ftpusers/" of the
// deployment's ServiceURL, answered by name=value lines. Keeps no state but
// the deployment values it was made with.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uLogger.h"
#include "net/uHttpClient.h"
#include "net/uWebService.h"
#include "utils/uDeployment.h"

namespace brevant {

class TQzWebServie : public IWebService {
public:
    // Gives the HTTP client at each call: at start-up the web service is made
    // before the HTTP client.
    using THttpClientSource = std::function<std::shared_ptr<IHttpClient>()>;

    // deployment: the service's address, and the support addresses its error
    // messages name.
    TQzWebServie(THttpClientSource httpClient, TDeployment deployment);
    TQzWebServie(std::shared_ptr<IHttpClient> httpClient, TDeployment deployment);

    TQzoAccountInfo GetAccountInfo(const std::string& UserName, const std::string& Password) override;
    TFTPAccountInfo GetUploadInfo(const std::string& UserName, const std::string& Password,
                                  const TUploadFileInfo& FileInfo) override;
    TDownloadFileInfo GetDownloadInfo(const std::string& FileID) override;
    void RegisterNewAccount(const TQzoNewAccountInfo& NewAccount) override;
    void NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) override;
    void NotifyDownloadComplete(const std::string& FileID) override;

    // Raises for an error number (its message naming the deployment's support
    // addresses) or the first missing required field.
    static void CheckResponse(const TStringList& Response, const std::vector<std::string>& RequiredFields,
                              const TDeployment& Deployment);

private:
    TStringList Call(const std::string& path, const TStringList& request);

    THttpClientSource FHttpClient;
    const TDeployment FDeployment;
    std::shared_ptr<ILogger> Log;
};

// A form being filled: setting an empty value removes the field, setting a
// name again keeps its first position.
void SetFormValue(TStringList& form, const std::string& name, const std::string& value);
// The value after the first "=" of the first line named `name` (case-insensitive);
// empty when there is none.
std::string GetResponseValue(const TStringList& response, const std::string& name);
bool HasResponseField(const TStringList& response, const std::string& name);

}  // namespace brevant
