#pragma once
// The user interface's one handle on file transfers: one upload or download
// at a time, on a coordinator thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uLogger.h"
#include "net/uWebService.h"
#include "transfer/uChunkRetry.h"
#include "transfer/uTransferManager.h"
#include "transfer/uTransferThread.h"

namespace brevant {

class IUserInteractions;
class IFtpClient;
class TCancelNotices;
class IInfoFileStorage;
class ITimeCounter;
class TAppSettings;
class TChunkProcessors;
class TChunkSlotPool;
class TQzCoordinator;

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
    // Where cancel notices wait that could not reach the service; none: they are only logged.
    std::shared_ptr<TCancelNotices> CancelNotices;
};

// Gives the services for a transfer that starts now. A source rather than the
// services themselves: in the fixed order of start-up the manager exists
// before most of them.
using TTransferServicesSource = std::function<TTransferServices()>;

// Made on the main thread at start-up; the ITransferManager members from the
// front end's thread, the coordinator members from the running coordinator.
// The front end shuts its user interactions down before the manager goes, so
// that a password request raised at the very end is declined by them.
class TQzTransferManager : public ITransferManager {
public:
    explicit TQzTransferManager(TTransferServicesSource services);
    // Cancels the running transfer, declines its pending password request and
    // waits for every thread it started.
    ~TQzTransferManager() override;
    TQzTransferManager(const TQzTransferManager&) = delete;
    TQzTransferManager& operator=(const TQzTransferManager&) = delete;

    void StartUpload(const TUploadFileInfo& Info, TTransferOutcomeSink OnEnd) override;
    void StartDownload(const TPickupRequest& Request, TTransferOutcomeSink OnEnd) override;
    void Cancel() override;
    TTransferManagerState GetState() override;
    std::int64_t GetTotalBytes() override;
    std::int64_t GetTransferred() override;
    std::vector<std::string> TakeNotices() override;

    // Waits for every coordinator and every chunk thread it left behind.
    void WaitForIdle() override;
    bool WaitForIdle(std::chrono::milliseconds timeout) override;
    void WakeWaiter() override;

    // For the coordinators.
    bool Canceled() const { return FCanceled.load(std::memory_order_acquire); }
    void SetState(TTransferManagerState Value) { FState.store(Value, std::memory_order_release); }
    void SetTotalBytes(std::int64_t Value) { FTotalBytes.store(Value, std::memory_order_release); }
    void SetTransferred(std::int64_t Value) { FTransferredBytes.store(Value, std::memory_order_release); }
    // From any thread of the running transfer.
    void AddNotice(const std::string& Text);
    // Takes over chunk threads a coordinator asked to stop and does not wait for.
    void AdoptThreads(std::vector<TRunningThread> Threads);
    // Asks through interactions on the coordinator's thread. Declined at once
    // once the transfer is cancelled or the manager is going away; Cancel and
    // the destructor decline a request that waits.
    bool AskForPassword(const std::shared_ptr<IUserInteractions>& Interactions, std::string& Password);
    // Called by Cancel and on shutdown, on that thread, so that a coordinator
    // waiting for its chunk threads looks at once; empty for none.
    void SetCancelWake(std::function<void()> Value);
    // The coordinator's transfer has ended: the state is idle, and the next
    // start is taken.
    void TransferEnded();

private:
    void StartCoordinator(std::shared_ptr<TQzCoordinator> Coordinator, TTransferManagerState State);
    // Adds the threads and has their ends wake the waits for idle.
    void Keep(std::vector<TRunningThread> Threads);
    void JoinFinished();
    bool AllFinished() const;  // under FLock
    void DeclinePending();

    std::atomic<bool> FCanceled{false};
    std::atomic<TTransferManagerState> FState{tmsIdle};
    std::atomic<std::int64_t> FTotalBytes{0};
    std::atomic<std::int64_t> FTransferredBytes{0};

    mutable std::mutex FLock;
    std::condition_variable FThreadEnded;  // with FLock: a kept thread has finished, or WakeWaiter
    bool FWakeWaiter = false;
    bool FBusy = false;  // from a start until TransferEnded
    bool FShuttingDown = false;
    std::vector<TRunningThread> FThreads;  // coordinators and stopped chunk threads
    std::shared_ptr<IUserInteractions> FPendingInteraction;
    std::function<void()> FCancelWake;
    std::vector<std::string> FNotices;
    TTransferServicesSource FServices;
    std::shared_ptr<ILogger> FLog;
};

// While it lives, a cancel of the transfer wakes the pool's waiting coordinator.
class TPoolCancelWake {
public:
    TPoolCancelWake(TQzTransferManager& TM, TChunkSlotPool& Pool);
    ~TPoolCancelWake();
    TPoolCancelWake(const TPoolCancelWake&) = delete;
    TPoolCancelWake& operator=(const TPoolCancelWake&) = delete;

private:
    TQzTransferManager& FTM;
};

}  // namespace brevant
