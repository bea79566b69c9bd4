#pragma once
// Stand-ins for the storage service: a web service that records its calls and
// an FTP client that keeps one account's files in memory, with hooks that let
// a test fail or hold a store or fetch.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/uFtpClient.h"
#include "net/uWebService.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uTransferOutcome.h"
#include "utils/uUserInteractions.h"
#include "utils/uUtils.h"

namespace brevant::test {

class TFakeFtpClient : public IFtpClient {
public:
    std::unique_ptr<IFtpConnection> Connect(const TFTPAccountInfo& Account) override;

    // Called before a store or fetch moves any byte, on the chunk thread;
    // may throw, or call the progress procedure until it throws.
    std::function<void(const std::string& name, const TProgressProc& proc)> BeforePut;
    std::function<void(const std::string& name, const TProgressProc& proc)> BeforeGet;

    std::string File(const std::string& name) const;
    bool HasFile(const std::string& name) const;
    void SetFile(const std::string& name, const std::string& content);
    std::vector<std::string> StoredNames() const;  // in store order
    // The most bytes of a file one fetch handed over.
    std::int64_t Delivered(const std::string& name) const;
    int Logins() const { return FLogins.load(); }
    std::string LastUser() const;

private:
    friend class TFakeFtpConnection;
    mutable std::mutex FLock;
    std::map<std::string, std::string> FFiles;
    std::map<std::string, std::int64_t> FDelivered;
    std::vector<std::string> FStored;
    std::string FLastUser;
    std::atomic<int> FLogins{0};
};

class TFakeWebService : public IWebService {
public:
    TQzoAccountInfo GetAccountInfo(const std::string&, const std::string&) override { return {}; }
    TFTPAccountInfo GetUploadInfo(const std::string& UserName, const std::string& Password,
                                  const TUploadFileInfo& FileInfo) override;
    TDownloadFileInfo GetDownloadInfo(const std::string& FileID) override;
    void RegisterNewAccount(const TQzoNewAccountInfo&) override {}
    void NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) override;
    void NotifyDownloadComplete(const std::string& FileID) override;

    TFTPAccountInfo Account{"ftp.fake", "F1000", "secret"};
    TDownloadFileInfo Download;
    std::function<void()> DuringGetUploadInfo;
    // Not empty: the completion notice (not the cancel) is refused with it.
    std::string RefuseCompletion;
    // While true, a cancel notice fails as a service that does not answer (recorded all the same).
    std::atomic<bool> Unreachable{false};

    std::vector<std::pair<std::string, bool>> UploadNotices() const;
    std::vector<std::string> DownloadNotices() const;
    int UploadInfoCalls() const;
    // The file size the last upload request announced.
    std::int64_t ChargedSize() const;
    // The file name the last upload request announced.
    std::string AnnouncedName() const;

private:
    mutable std::mutex FLock;
    std::vector<std::pair<std::string, bool>> FUploadNotices;
    std::vector<std::string> FDownloadNotices;
    int FUploadInfoCalls = 0;
    std::int64_t FChargedSize = -1;
    std::string FAnnouncedName;
};

// Answers every password request at once with a fixed answer.
// Asks and waits until the request is declined by CancelPending: a password
// prompt that nobody serves.
class TUnansweredInteractions : public IUserInteractions {
public:
    bool AskForPassword(std::string& password) override;
    void CancelPending() override;
    bool HasPendingRequest() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FPending = false;
};

class TFixedUserInteractions : public IUserInteractions {
public:
    bool AskForPassword(std::string& password) override {
        ++Asked;
        if (Provided) password = Password;
        return Provided;
    }
    bool Provided = true;
    std::string Password;
    std::atomic<int> Asked{0};
};

// Every outcome a transfer manager hands on, and the failures among them as
// a front end would report them: the coordinator's class as Where, the
// error's class and message, Abort for a cancelled transfer.
class TOutcomeRecorder {
public:
    struct TEntry {
        std::string Where;
        std::string ClassName;
        std::string Message;
        bool Abort = false;
    };
    // The failed and cancelled transfers, in order.
    std::vector<TEntry> Entries() const;
    std::vector<TTransferOutcome> Outcomes() const;
    // The outcomes of the transfers that were done, of one kind.
    std::vector<TTransferOutcome> Done(TTransferKind kind) const;
    void Record(const TTransferOutcome& outcome);
    void Clear();
    // Records what a transfer manager hands on; valid while the recorder lives.
    TTransferOutcomeSink Sink();

private:
    mutable std::mutex FLock;
    std::vector<TTransferOutcome> FOutcomes;
};

// Answers message boxes from a script (in order); when it runs out nobody answers.
class TScriptedMessageBoxes {
public:
    explicit TScriptedMessageBoxes(std::vector<int> answers = {});
    ~TScriptedMessageBoxes();
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex FLock;
    std::vector<int> FAnswers;
    std::vector<std::string> FTexts;
};

// Deterministic bytes: compressible or not.
std::string MakeContent(std::int64_t size, bool compressible, unsigned seed = 1);

}  // namespace brevant::test
