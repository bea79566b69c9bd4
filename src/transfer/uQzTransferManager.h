#pragma once
// The user interface's one handle on file transfers: one upload or download
// at a time, on a coordinator thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/uLogger.h"
#include "net/uWebService.h"

namespace brevant {

enum TTransferManagerState : int {
    tmsUploading = 0,
    tmsDwnoading = 1,
    tmsIdle = 2,
};

class ITransferManager;
class IUserInteractions;
class IFtpClient;
class IInfoFileStorage;
class ITimeCounter;
class TAppSettings;
class TChunkProcessors;

// The registry's services a transfer uses, taken when it starts (on the
// caller's thread), so that its threads never read the registry itself.
struct TTransferServices {
    std::shared_ptr<IWebService> WebService;
    std::shared_ptr<IFtpClient> FtpClient;
    std::shared_ptr<TAppSettings> AppSettings;
    std::shared_ptr<IInfoFileStorage> InfoFileStorage;
    std::shared_ptr<ITimeCounter> TimeCounter;
    std::shared_ptr<IUserInteractions> UserInteractions;
    std::shared_ptr<TChunkProcessors> ChunkProcessors;

    static TTransferServices FromRegistry();
};

// Called on the coordinator thread after a successful transfer.
using TOnFinishUpload = std::function<void(ITransferManager* Sender, const TUploadFileInfo& Info)>;
using TOnFinishDownload = std::function<void(ITransferManager* Sender, const std::string& FileName)>;

// State and counters are read by the poller while the coordinator writes them;
// each is read as a whole value.
class ITransferManager {
public:
    virtual ~ITransferManager() = default;
    virtual void StartUpload(const TUploadFileInfo& Info) = 0;
    virtual void StartDownload(const std::string& FileID) = 0;
    virtual void Cancel() = 0;
    virtual TTransferManagerState GetState() = 0;
    virtual std::int64_t GetTotalBytes() = 0;
    virtual std::int64_t GetTransferred() = 0;
    virtual void SetOnFinishDownload(TOnFinishDownload Value) = 0;
    virtual void SetOnFinishUpload(TOnFinishUpload Value) = 0;
};

// A thread of the transfer engine that may outlive the call that started it:
// the body runs on this shared object, so a thread that was asked to stop and
// not waited for still touches nothing freed. Whoever holds the TRunningThread
// joins it.
class TTransferThread {
public:
    virtual ~TTransferThread() = default;

    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // The body's failure, valid once Finished(); empty on success.
    std::exception_ptr Error() const { return FError; }
    // Read by the body at its progress callbacks.
    void RequestStop() { FStopRequested.store(true, std::memory_order_release); }
    bool StopRequested() const { return FStopRequested.load(std::memory_order_acquire); }

protected:
    virtual void Execute() = 0;
    // Runs after Execute when the thread was asked to stop: drop big buffers
    // and connections early, the object may live on until it is joined.
    virtual void ReleaseResources() {}

private:
    friend struct TRunningThread;
    void Run() noexcept;

    std::atomic<bool> FFinished{false};
    std::atomic<bool> FStopRequested{false};
    std::exception_ptr FError;
};

struct TRunningThread {
    std::shared_ptr<TTransferThread> Worker;
    std::thread Thread;

    static TRunningThread Start(std::shared_ptr<TTransferThread> worker);
    bool Running() const { return Thread.joinable(); }
    void Join();
};

class TQzTransferManager : public ITransferManager {
public:
    TQzTransferManager();
    // Cancels the running transfer, declines its pending password request and
    // waits for every thread it started.
    ~TQzTransferManager() override;
    TQzTransferManager(const TQzTransferManager&) = delete;
    TQzTransferManager& operator=(const TQzTransferManager&) = delete;

    void StartUpload(const TUploadFileInfo& Info) override;
    void StartDownload(const std::string& FileID) override;
    void Cancel() override;
    TTransferManagerState GetState() override;
    std::int64_t GetTotalBytes() override;
    std::int64_t GetTransferred() override;
    void SetOnFinishDownload(TOnFinishDownload Value) override;
    void SetOnFinishUpload(TOnFinishUpload Value) override;

    // Blocks until every coordinator has ended and every chunk thread it left
    // behind has ended too. Not from a finish callback or the error handler
    // (they run on the coordinator, which would wait for itself). A download
    // may wait for a password meanwhile: a thread that serves the prompt uses
    // the timed form in a loop and serves between the waits.
    void WaitForIdle();
    // The same with a limit; false when threads still run after timeout.
    bool WaitForIdle(std::chrono::milliseconds timeout);

    // For the coordinators.
    bool Canceled() const { return FCanceled.load(std::memory_order_acquire); }
    // The manager is being destroyed: a coordinator asks nobody anything more.
    bool ShuttingDown() const { return FShuttingDown.load(std::memory_order_acquire); }
    void SetState(TTransferManagerState Value) { FState.store(Value, std::memory_order_release); }
    void SetTotalBytes(std::int64_t Value) { FTotalBytes.store(Value, std::memory_order_release); }
    void SetTransferred(std::int64_t Value) { FTransferredBytes.store(Value, std::memory_order_release); }
    TOnFinishUpload OnFinishUpload();
    TOnFinishDownload OnFinishDownload();
    // Takes over chunk threads a coordinator asked to stop and does not wait for.
    void AdoptThreads(std::vector<TRunningThread> Threads);
    // The interactions a coordinator is waiting on (empty when none); the
    // destructor declines that request so that the coordinator can end.
    void SetPendingInteraction(std::shared_ptr<IUserInteractions> Value);

private:
    void StartCoordinator(std::shared_ptr<TTransferThread> Coordinator);
    void ReapFinished();

    std::atomic<bool> FCanceled{false};
    std::atomic<bool> FShuttingDown{false};
    std::atomic<TTransferManagerState> FState{tmsIdle};
    std::atomic<std::int64_t> FTotalBytes{0};
    std::atomic<std::int64_t> FTransferredBytes{0};

    std::mutex FLock;
    std::condition_variable FThreadEnded;
    TOnFinishDownload FOnFinishDownload;
    TOnFinishUpload FOnFinishUpload;
    std::vector<TRunningThread> FThreads;  // coordinators and stopped chunk threads
    std::shared_ptr<IUserInteractions> FPendingInteraction;
    std::shared_ptr<ILogger> Log;
};

// The frame both coordinators run in: state, whole-transfer timing, the
// closing log line, the finish callback, errors to the application's handler.
class TQzCoordinator : public TTransferThread {
public:
    TQzTransferManager* TM = nullptr;  // not owned; outlives the coordinator
    TTransferServices Services;

protected:
    TQzCoordinator(std::string ClassName, TTransferManagerState WorkState, std::string DoneVerb);
    void Execute() final;
    virtual void DoWork() = 0;
    virtual void CallFinish() = 0;

    std::shared_ptr<ILogger> Log;

private:
    std::string FClassName;
    TTransferManagerState FWorkState;
    std::string FDoneVerb;
};

// The closing line of a transfer: "Done. <Verb> %d bytes in %d ms @ %.2f Kb/sec",
// with allTime + 1 ms.
std::string TransferDoneText(const std::string& Verb, std::int64_t TotalBytes, std::uint32_t AllTime);

}  // namespace brevant
