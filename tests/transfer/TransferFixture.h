#pragma once
// The transfer manager with both pipelines against an in-memory FTP account
// and a recording web service, as the pipeline and manager tests drive it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TransferFakes.h"
#include "base/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "transfer/uJSONInfoFileStorage.h"
#include "transfer/uPickupJournal.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uSendChunkRun.h"
#include "utils/uAppSettings.h"

namespace brevant::test {

// A gate a chunk thread waits at until the test opens it.
class TGate {
public:
    void Open();
    void Arrive();
    void WaitArrived(int count);
    void WaitOpen();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
    int FArrived = 0;
};

class TransferTest : public ProcessTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a send or a pickup (into the folder "in") that reports to Errors.
    void StartUpload(const TUploadFileInfo& info);
    void StartDownload(const std::string& code);

    // Keeps reporting progress until the chunk's thread is told to stop, which it counts.
    static void ReportUntilStopped(const TProgressProc& proc, std::atomic<int>& stopped);
    // Each chunk store arrives at the gate and is then held until it is stopped.
    void HoldEveryChunkStore(TGate& gate, std::atomic<int>& stopped);
    // The upload ended with the changed-file message, told the service it is
    // cancelled, and stored no descriptor.
    void ExpectSourceChangedUpload();
    void SetSlots(std::int64_t threads, std::int64_t chunkSize);
    // A send's details (recipient, subject, codec, password) without its files.
    static TUploadFileInfo SendDetails(const std::string& codec = LZipProcessorName, const std::string& password = "");
    TUploadFileInfo SourceFile(const std::string& content, const std::string& codec = LZipProcessorName,
                               const std::string& password = "");
    TQzoInfoFile StoredDescriptor();
    // Puts a descriptor and its chunks into the FTP account, encoded with
    // codec (keyed with password when it takes one).
    void StoreForDownload(const std::string& content, std::int64_t chunkSize, const std::string& codec,
                          const std::string& name = "report.pdf", const std::string& password = "pw");
    // The sends and pickups that were done.
    std::vector<TTransferOutcome> Sent() const { return Errors.Done(TTransferKind::Send); }
    std::vector<std::string> DownloadedFiles() const;
    std::string InFolder() const { return (Dir.Path() / "in").string(); }

    TTempDir Dir;
    TNetEnvironment Env;
    TOutcomeRecorder Errors;
    TScriptedMessageBoxes Boxes;
    std::shared_ptr<TFakeWebService> Web;
    std::shared_ptr<TFakeFtpClient> Ftp;
    std::shared_ptr<TFixedUserInteractions> UI;
    TTransferServices Services;
    std::unique_ptr<TQzTransferManager> TM;
};

}  // namespace brevant::test
