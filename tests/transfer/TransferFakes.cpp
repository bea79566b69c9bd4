/*
 * In-memory fakes for the transfer tests. An FTP client hands out connections that share one file
 * map under the client's lock, and a web service records upload details and notices and can be
 * made to throw. A password prompt blocks until it is cancelled, a recorder collects transfer
 * outcomes and turns the failures into report entries, and a message box handler answers from a
 * queue. Test hooks run before any lock is taken, so a hook can block or throw without holding the
 * fake's mutex.
 */
#include "TransferFakes.h"

#include <algorithm>
#include <random>

#include "base/uExceptions.h"
#include "net/uNetErrors.h"

namespace brevant::test {

// Keeps no state of its own: every connection reads and writes its owning client's maps, so all
// connections from one client see the same files, and none may outlive that client.
class TFakeFtpConnection : public IFtpConnection {
public:
    explicit TFakeFtpConnection(TFakeFtpClient& owner) : FOwner(owner) {}

    void Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
        // The hook runs before the stream is read, so a hook that throws leaves FFiles and FStored
        // untouched.
        if (FOwner.BeforePut) FOwner.BeforePut(FileName, Proc);
        // Only the bytes from the current position to the end are stored; for example, a 100-byte
        // stream at position 40 stores 60 bytes.
        std::string content(static_cast<std::size_t>(Stream.GetSize() - Stream.Position()), '\0');
        if (!content.empty()) Stream.ReadBuffer(content.data(), content.size());
        // Progress is reported once, with done equal to total.
        if (Proc) Proc(static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(content.size()));
        // A repeated name overwrites the content, but FStored gains the name again on each store.
        std::lock_guard<std::mutex> lock(FOwner.FLock);
        FOwner.FFiles[FileName] = content;
        FOwner.FStored.push_back(FileName);
    }

    void Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
        // The hook runs before the lookup, so it is called even for a name that is not stored.
        if (FOwner.BeforeGet) FOwner.BeforeGet(FileName, Proc);
        std::string content;
        {
            std::lock_guard<std::mutex> lock(FOwner.FLock);
            auto it = FOwner.FFiles.find(FileName);
            if (it == FOwner.FFiles.end()) throw EFtpError("550 No such file", 550);
            content = it->second;
        }
        // In pieces with progress between them, as a server sends it.
        const auto total = static_cast<std::int64_t>(content.size());
        // A first report of 0 is made even for empty content; then the loop never runs, FDelivered
        // gets no entry, and Delivered reports 0.
        if (Proc) Proc(total, 0);
        // For 150000 bytes the writes are 65536, 65536 and 18928, and progress goes 0, 65536,
        // 131072, 150000.
        constexpr std::size_t Piece = 65536;
        for (std::size_t done = 0; done < content.size();) {
            const std::size_t n = std::min(Piece, content.size() - done);
            Stream.WriteBuffer(content.data() + done, n);
            done += n;
            {
                std::lock_guard<std::mutex> lock(FOwner.FLock);
                auto& delivered = FOwner.FDelivered[FileName];
                // Keeps the largest count any single fetch reached, so a later, shorter fetch of
                // the same name does not lower it.
                delivered = std::max<std::int64_t>(delivered, static_cast<std::int64_t>(done));
            }
            // This is called with the lock released, so a progress procedure that throws or blocks
            // does not hold up other fake calls.
            if (Proc) Proc(total, static_cast<std::int64_t>(done));
        }
    }

private:
    TFakeFtpClient& FOwner;
};

std::unique_ptr<IFtpConnection> TFakeFtpClient::Connect(const TFTPAccountInfo& Account) {
    // The atomic counter is bumped outside the lock; each call counts as one login.
    ++FLogins;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FLastUser = Account.FTPUser;
    }
    return std::make_unique<TFakeFtpConnection>(*this);
}

std::string TFakeFtpClient::File(const std::string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FFiles.find(name);
    // A missing name yields an empty string, so HasFile is needed to tell a missing file from an
    // empty one.
    return it == FFiles.end() ? std::string() : it->second;
}

bool TFakeFtpClient::HasFile(const std::string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFiles.count(name) > 0;
}

void TFakeFtpClient::SetFile(const std::string& name, const std::string& content) {
    std::lock_guard<std::mutex> lock(FLock);
    FFiles[name] = content;
}

std::int64_t TFakeFtpClient::Delivered(const std::string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FDelivered.find(name);
    // A name that was never fetched gives 0.
    return it == FDelivered.end() ? 0 : it->second;
}

std::vector<std::string> TFakeFtpClient::StoredNames() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStored;
}

std::string TFakeFtpClient::LastUser() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastUser;
}

TFTPAccountInfo TFakeWebService::GetUploadInfo(const std::string&, const std::string&,
                                               const TUploadFileInfo& FileInfo) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FUploadInfoCalls;
        FChargedSize = FileInfo.FileSize;
        FAnnouncedName = FileInfo.FileName;
    }
    // The hook runs after the lock is released, so it may call this service's locked accessors
    // without deadlocking on the non-recursive mutex.
    if (DuringGetUploadInfo) DuringGetUploadInfo();
    return Account;
}

TDownloadFileInfo TFakeWebService::GetDownloadInfo(const std::string& FileID) {
    TDownloadFileInfo info = Download;
    // A copy of Download goes out with FTPUser set to the requested ID, so LastUser on the FTP
    // fake shows which ID a pickup connected with.
    info.FTPAccount.FTPUser = FileID;
    return info;
}

void TFakeWebService::NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The notice is recorded before either throw, so refused and failed notices still show in
        // UploadNotices.
        FUploadNotices.emplace_back(FileID, UploadCanceled);
    }
    // Only a cancel notice is affected by Unreachable, and only a completion notice by
    // RefuseCompletion.
    if (UploadCanceled && Unreachable) throw ENetworkError("Failed to connect to 127.0.0.1: Connection refused");
    if (!UploadCanceled && !RefuseCompletion.empty()) throw EUserError(RefuseCompletion);
}

std::string TFakeWebService::AnnouncedName() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAnnouncedName;
}

std::int64_t TFakeWebService::ChargedSize() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FChargedSize;
}

void TFakeWebService::NotifyDownloadComplete(const std::string& FileID) {
    std::lock_guard<std::mutex> lock(FLock);
    FDownloadNotices.push_back(FileID);
}

std::vector<std::pair<std::string, bool>> TFakeWebService::UploadNotices() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUploadNotices;
}

std::vector<std::string> TFakeWebService::DownloadNotices() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FDownloadNotices;
}

int TFakeWebService::UploadInfoCalls() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUploadInfoCalls;
}

// Raises the pending flag and blocks until CancelPending clears it; it always returns false and
// never touches the password. There is one flag, so a single cancel releases every waiting caller.
bool TUnansweredInteractions::AskForPassword(std::string&) {
    std::unique_lock<std::mutex> lock(FLock);
    FPending = true;
    FChanged.wait(lock, [this] { return !FPending; });
    return false;
}

void TUnansweredInteractions::CancelPending() {
    std::lock_guard<std::mutex> lock(FLock);
    FPending = false;
    FChanged.notify_all();
}

bool TUnansweredInteractions::HasPendingRequest() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPending;
}

void TOutcomeRecorder::Record(const TTransferOutcome& outcome) {
    std::lock_guard<std::mutex> lock(FLock);
    FOutcomes.push_back(outcome);
}

TTransferOutcomeSink TOutcomeRecorder::Sink() {
    // The sink captures this, so it must not be called after the recorder is destroyed.
    return [this](const TTransferOutcome& outcome) { Record(outcome); };
}

void TOutcomeRecorder::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FOutcomes.clear();
}

std::vector<TTransferOutcome> TOutcomeRecorder::Outcomes() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FOutcomes;
}

std::vector<TTransferOutcome> TOutcomeRecorder::Done(TTransferKind kind) const {
    std::vector<TTransferOutcome> done;
    // Filters a copy taken by Outcomes(), so the lock is held only while copying.
    for (const auto& outcome : Outcomes())
        if (outcome.Kind == kind && outcome.Result == TTransferResult::Done) done.push_back(outcome);
    return done;
}

std::vector<TOutcomeRecorder::TEntry> TOutcomeRecorder::Entries() const {
    std::vector<TEntry> entries;
    for (const auto& outcome : Outcomes()) {
        // Done outcomes are skipped, so only failed and cancelled transfers become entries, in
        // recorded order.
        if (outcome.Result == TTransferResult::Done) continue;
        TEntry entry;
        // Any kind other than Send is reported as the downloader.
        entry.Where = outcome.Kind == TTransferKind::Send ? "TQzUploader" : "TQzDownloader";
        entry.Abort = outcome.Result == TTransferResult::Cancelled;
        entry.ClassName = outcome.ErrorClass;
        try {
            // The message is taken from the stored exception's what(); with no stored error it
            // stays empty.
            if (outcome.Error) std::rethrow_exception(outcome.Error);
        } catch (const std::exception& e) {
            entry.Message = e.what();
        }
        entries.push_back(entry);
    }
    return entries;
}

TScriptedMessageBoxes::TScriptedMessageBoxes(std::vector<int> answers) : FAnswers(std::move(answers)) {
    // Installs a process-wide handler that captures this; the destructor removes it. Every text is
    // recorded, even when no answer is left, and flags are ignored.
    SetMessageBoxHandler([this](const std::string&, const std::string& text, unsigned flags) {
        std::lock_guard<std::mutex> lock(FLock);
        FTexts.push_back(text);
        (void)flags;
        if (FAnswers.empty()) return static_cast<int>(idNoAnswer);
        int answer = FAnswers.front();
        // Answers are used front first, so the script's first answer serves the first box.
        FAnswers.erase(FAnswers.begin());
        return answer;
    });
}

TScriptedMessageBoxes::~TScriptedMessageBoxes() { SetMessageBoxHandler(nullptr); }

std::vector<std::string> TScriptedMessageBoxes::Texts() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTexts;
}

std::string MakeContent(std::int64_t size, bool compressible, unsigned seed) {
    // Both kinds depend only on size and seed, so the same arguments always give the same bytes.
    std::string data(static_cast<std::size_t>(size), '\0');
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (compressible)
            data[i] = static_cast<char>("The quick brown fox jumps over the lazy dog. "[(i + seed) % 45]);
        else
            data[i] = static_cast<char>(random() & 0xFF);
    }
    return data;
}

}  // namespace brevant::test
