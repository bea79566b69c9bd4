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
#include "transfer/uChunkRetry.h"
#include "transfer/uTransferManager.h"

namespace brevant {

class IUserInteractions;
class IFtpClient;
class IInfoFileStorage;
class ITimeCounter;
class TAppSettings;
class TChunkProcessors;

// The services a transfer uses, taken when it starts (on the caller's
// thread) and held by the transfer until its last thread ends.
struct TTransferServices {
    std::shared_ptr<IWebService> WebService;
    std::shared_ptr<IFtpClient> FtpClient;
    std::shared_ptr<TAppSettings> AppSettings;
    std::shared_ptr<IInfoFileStorage> InfoFileStorage;
    std::shared_ptr<ITimeCounter> TimeCounter;
    std::shared_ptr<IUserInteractions> UserInteractions;
    std::shared_ptr<TChunkProcessors> ChunkProcessors;
    // How chunks are tried again after a network failure.
    TChunkRetryPolicy ChunkRetry;
};

// Gives the services for a transfer that starts now. A source rather than the
// services themselves: in the fixed order of start-up the manager exists
// before most of them.
using TTransferServicesSource = std::function<TTransferServices()>;

// Where a failed transfer goes after its error is logged (the application's
// error handler); called on the coordinator thread, the silent abort included.
using TTransferErrorSink = std::function<void(const std::exception_ptr& Error, const std::string& Where)>;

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
    void RequestStop();
    bool StopRequested() const { return FStopRequested.load(std::memory_order_acquire); }
    // Sleeps for Length unless asked to stop before or meanwhile; false then.
    bool PauseUnlessStopped(std::chrono::milliseconds Length);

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
    std::mutex FPauseLock;
    std::condition_variable FPauseEnded;
};

struct TRunningThread {
    std::shared_ptr<TTransferThread> Worker;
    std::thread Thread;

    // OnEnd runs on the new thread once the body has finished.
    static TRunningThread Start(std::shared_ptr<TTransferThread> worker, std::function<void()> OnEnd = nullptr);
    bool Running() const { return Thread.joinable(); }
    void Join();
};

class TQzTransferManager : public ITransferManager {
public:
    // onError may be empty: failures are only logged.
    explicit TQzTransferManager(TTransferServicesSource services, TTransferErrorSink onError = nullptr);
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
    std::vector<std::string> TakeNotices() override;

    // Waits for every coordinator and every chunk thread it left behind.
    void WaitForIdle() override;
    bool WaitForIdle(std::chrono::milliseconds timeout) override;

    // For the coordinators.
    bool Canceled() const { return FCanceled.load(std::memory_order_acquire); }
    // The manager is being destroyed: a coordinator asks nobody anything more.
    bool ShuttingDown() const { return FShuttingDown.load(std::memory_order_acquire); }
    void SetState(TTransferManagerState Value) { FState.store(Value, std::memory_order_release); }
    void SetTotalBytes(std::int64_t Value) { FTotalBytes.store(Value, std::memory_order_release); }
    void SetTransferred(std::int64_t Value) { FTransferredBytes.store(Value, std::memory_order_release); }
    // From any thread of the running transfer.
    void AddNotice(const std::string& Text);
    TOnFinishUpload OnFinishUpload();
    TOnFinishDownload OnFinishDownload();
    // Takes over chunk threads a coordinator asked to stop and does not wait for.
    void AdoptThreads(std::vector<TRunningThread> Threads);
    // The interactions a coordinator is waiting on (empty when none); the
    // destructor declines that request so that the coordinator can end.
    void SetPendingInteraction(std::shared_ptr<IUserInteractions> Value);
    // Called by Cancel and on shutdown, on that thread, so that a coordinator
    // waiting for its chunk threads looks at once; empty for none.
    void SetCancelWake(std::function<void()> Value);
    // Logs a coordinator's failure (not the silent abort) on Log and passes it on.
    void ReportFailure(const std::exception_ptr& Error, const std::string& Where, ILogger& Log) noexcept;

private:
    void StartCoordinator(std::shared_ptr<TTransferThread> Coordinator);
    void ReapFinished();
    void WakeCoordinator();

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
    std::function<void()> FCancelWake;
    std::vector<std::string> FNotices;
    TTransferServicesSource FServices;
    TTransferErrorSink FOnError;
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
