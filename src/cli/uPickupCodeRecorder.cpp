/*
 * Passes every web service call unchanged to the wrapped service. GetUploadInfo also stores the
 * FTP user of the returned account under FLock, and LastUploadFileID reads it under the same lock,
 * so another thread can read it while uploads are requested.
 */
#include "cli/uPickupCodeRecorder.h"

namespace brevant::cli {

TPickupCodeRecorder::TPickupCodeRecorder(std::shared_ptr<IWebService> inner) : FInner(std::move(inner)) {}

TQzoAccountInfo TPickupCodeRecorder::GetAccountInfo(const std::string& UserName, const std::string& Password) {
    return FInner->GetAccountInfo(UserName, Password);
}

TFTPAccountInfo TPickupCodeRecorder::GetUploadInfo(const std::string& UserName, const std::string& Password,
                                                   const TUploadFileInfo& FileInfo) {
    // The inner call runs outside the lock and only the store is guarded. A call that throws
    // leaves the previous value in place.
    TFTPAccountInfo account = FInner->GetUploadInfo(UserName, Password, FileInfo);
    std::lock_guard lock(FLock);
    FLastUploadFileID = account.FTPUser;
    return account;
}

TDownloadFileInfo TPickupCodeRecorder::GetDownloadInfo(const std::string& FileID) {
    return FInner->GetDownloadInfo(FileID);
}

void TPickupCodeRecorder::RegisterNewAccount(const TQzoNewAccountInfo& NewAccount) {
    FInner->RegisterNewAccount(NewAccount);
}

void TPickupCodeRecorder::NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) {
    FInner->NotifyUploadComplete(FileID, UploadCanceled);
}

void TPickupCodeRecorder::NotifyDownloadComplete(const std::string& FileID) { FInner->NotifyDownloadComplete(FileID); }

std::string TPickupCodeRecorder::LastUploadFileID() const {
    std::lock_guard lock(FLock);
    return FLastUploadFileID;
}

}  // namespace brevant::cli
