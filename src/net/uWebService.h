#pragma once
// The storage service's web interface and the records it exchanges.

#include <cstdint>
#include <string>
#include <vector>

#include "base/uExceptions.h"

namespace brevant {

// Where and as whom a transfer's chunks are stored. FTPUser is also the
// transfer's file ID (the pickup code).
struct TFTPAccountInfo {
    std::string FTPServer;
    std::string FTPUser;
    std::string FTPPassword;
};

struct TDownloadFileInfo {
    TFTPAccountInfo FTPAccount;
    std::string FileName;  // no folder
    std::int64_t FileSize = 0;
};

// One send request, as the send-file dialog fills it.
struct TUploadFileInfo {
    // Full path of the one file; for a send of several, the name they go by
    // ("Holiday.tar"), which the uploader sets from FilePaths.
    std::string FileName;
    // Full paths of the files and folders sent together as one tar; empty
    // when FileName is the one file sent.
    std::vector<std::string> FilePaths;
    std::string Recipients;  // one address per line (CR LF)
    std::string Subject;
    std::string Message;
    std::string Password;  // for the encrypting codec; never sent to the service
    std::string Billing;
    bool UsePassword = false;
    std::string ChunkProcessorName;
    std::int64_t FileSize = 0;
};

struct TQzoAccountInfo {
    std::int32_t CreditsCount = 0;
    std::string SignupDateStr;        // shown, never parsed
    std::int32_t BytesPerCredit = 0;  // 0 when the service does not say
};

struct TQzoNewAccountInfo {
    std::string FirstName;
    std::string LastName;
    std::string UserName;
    std::string Email;
    std::string Password;
};

// Failures: EServiceRefusal (an EUserError) for the service's known error numbers (message shown as
// it stands), EWebServiceError for unknown numbers and missing fields,
// EConvertError for numbers that do not convert, ENetworkError from the transport.
class IWebService {
public:
    virtual ~IWebService() = default;
    virtual TQzoAccountInfo GetAccountInfo(const std::string& UserName, const std::string& Password) = 0;
    virtual TFTPAccountInfo GetUploadInfo(const std::string& UserName, const std::string& Password,
                                          const TUploadFileInfo& FileInfo) = 0;
    virtual TDownloadFileInfo GetDownloadInfo(const std::string& FileID) = 0;
    virtual void RegisterNewAccount(const TQzoNewAccountInfo& NewAccount) = 0;
    // A refused completion raises like the other operations; the answer to a
    // cancel is not examined (only a transport failure raises).
    virtual void NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) = 0;
    virtual void NotifyDownloadComplete(const std::string& FileID) = 0;
};

}  // namespace brevant
