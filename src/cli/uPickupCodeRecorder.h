#pragma once
// The web service as the transfer engine sees it, remembering the FTP account
// the last upload was given: its user name is the pickup code the client
// shows when the upload has finished.

#include <memory>
#include <mutex>
#include <string>

#include "net/uWebService.h"

namespace brevant::cli {

class TPickupCodeRecorder : public IWebService {
public:
    explicit TPickupCodeRecorder(std::shared_ptr<IWebService> inner);

    TQzoAccountInfo GetAccountInfo(const std::string& UserName, const std::string& Password) override;
    TFTPAccountInfo GetUploadInfo(const std::string& UserName, const std::string& Password,
                                  const TUploadFileInfo& FileInfo) override;
    TDownloadFileInfo GetDownloadInfo(const std::string& FileID) override;
    void RegisterNewAccount(const TQzoNewAccountInfo& NewAccount) override;
    void NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) override;
    void NotifyDownloadComplete(const std::string& FileID) override;

    // The FTP user of the last upload account handed out; empty before.
    std::string LastUploadFileID() const;

private:
    std::shared_ptr<IWebService> FInner;
    mutable std::mutex FLock;
    std::string FLastUploadFileID;
};

}  // namespace brevant::cli
