/*
 * Runs one transfer at a time. A start checks FBusy under FLock, resets the shared counters and
 * notices, gives the coordinator services from the source and keeps its thread in FThreads. The
 * coordinator reports through SetState, the byte counters, AddNotice and AskForPassword, and calls
 * TransferEnded to let the next start in. Cancel sets FCanceled, runs the wake a TPoolCancelWake
 * registered and declines a pending password question. Kept threads, including chunk threads a
 * coordinator hands over, are joined at the next start or by the waits for idle, which loop until
 * FThreads stays empty.
 */
#include "transfer/uQzTransferManager.h"

#include <algorithm>
#include <utility>

#include "transfer/uChunkSlotPool.h"
#include "transfer/uQzDownloader.h"
#include "transfer/uQzUploader.h"
#include "transfer/uTransferErrors.h"
#include "utils/uUserInteractions.h"

namespace brevant {

TQzTransferManager::TQzTransferManager(TTransferServicesSource services)
    : FServices(std::move(services)),
      FLog(CreateLogger("TQzTransferManager")) {}

TQzTransferManager::~TQzTransferManager() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Set before anything else, so that a start or a password question that arrives during
        // teardown is refused instead of being left to wait.
        FShuttingDown = true;
    }
    Cancel();
    // Joins every kept thread, including chunk threads adopted during the wait; the end listeners
    // capture this, so the manager must outlive them.
    WaitForIdle();
}

void TQzTransferManager::StartUpload(const TUploadFileInfo& Info, TTransferOutcomeSink OnEnd) {
    auto uploader = std::make_shared<TQzUploader>();
    uploader->FileInfo = Info;
    uploader->OnEnd = std::move(OnEnd);
    StartCoordinator(uploader, tmsUploading);
}

void TQzTransferManager::StartDownload(const TPickupRequest& Request, TTransferOutcomeSink OnEnd) {
    auto downloader = std::make_shared<TQzDownloader>();
    downloader->DownloadFileID = Request.PickupCode;
    downloader->ChosenFolder = Request.Folder;
    downloader->Unpack = Request.Unpack;
    downloader->OnEnd = std::move(OnEnd);
    StartCoordinator(downloader, tmsDwnoading);
}

void TQzTransferManager::StartCoordinator(std::shared_ptr<TQzCoordinator> Coordinator, TTransferManagerState State) {
    // Reaps threads that have already ended, so FThreads does not grow from one transfer to the
    // next.
    JoinFinished();
    {
        // Busy from here on, so that a second start is refused whatever the
        // state the new coordinator has reached.
        std::lock_guard<std::mutex> lock(FLock);
        if (FBusy || FShuttingDown)
            throw ETransferBusy("Another file is currently transferring. Please, try again later...");
        FBusy = true;
        // Reset before the thread exists, so the new coordinator never sees the previous
        // transfer's cancel, counts or notices.
        FNotices.clear();
        FCanceled.store(false, std::memory_order_release);
        FState.store(State, std::memory_order_release);
        FTransferredBytes.store(0, std::memory_order_release);
    }
    Coordinator->TM = this;
    try {
        // With no source every service is left null.
        Coordinator->Services = FServices ? FServices() : TTransferServices{};
        std::vector<TRunningThread> started;
        started.push_back(TRunningThread::Start(std::move(Coordinator)));
        Keep(std::move(started));
    } catch (...) {
        // A start that fails before its thread runs must release FBusy, or every later start would
        // throw ETransferBusy.
        TransferEnded();
        throw;
    }
}

void TQzTransferManager::TransferEnded() {
    std::lock_guard<std::mutex> lock(FLock);
    FState.store(tmsIdle, std::memory_order_release);
    FBusy = false;
}

void TQzTransferManager::Keep(std::vector<TRunningThread> Threads) {
    std::vector<std::shared_ptr<TTransferThread>> workers;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto& t : Threads) {
            // Only threads reported as running are kept and given an end listener.
            if (!t.Running()) continue;
            workers.push_back(t.Worker);
            FThreads.push_back(std::move(t));
        }
    }
    // Outside the lock: a thread that has ended already calls at once. The
    // manager outlives every kept thread (its destructor waits for them).
    for (auto& worker : workers)
        worker->SetEndListener([this] {
            { std::lock_guard<std::mutex> lock(FLock); }
            // The empty lock scope just above means a waiter that has tested AllFinished but has
            // not yet blocked is blocked before this notify, so the wake is not lost.
            FThreadEnded.notify_all();
        });
}

void TQzTransferManager::AdoptThreads(std::vector<TRunningThread> Threads) { Keep(std::move(Threads)); }

bool TQzTransferManager::AllFinished() const {
    // An empty FThreads counts as all finished; FThreads is read here without a lock, so callers
    // hold FLock.
    return std::all_of(FThreads.begin(), FThreads.end(), [](const TRunningThread& t) { return t.Worker->Finished(); });
}

void TQzTransferManager::JoinFinished() {
    std::vector<TRunningThread> finished;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The still-running threads move to the front in their order, and ended points at the
        // first finished one.
        auto ended = std::stable_partition(FThreads.begin(), FThreads.end(),
                                           [](const TRunningThread& t) { return !t.Worker->Finished(); });
        std::move(ended, FThreads.end(), std::back_inserter(finished));
        FThreads.erase(ended, FThreads.end());
    }
    // The joins run outside FLock; these threads have ended, so each join returns at once.
    for (auto& t : finished) t.Join();
}

void TQzTransferManager::Cancel() {
    // Stored before the wake, so a coordinator woken by FCancelWake already sees Canceled() as
    // true.
    FCanceled.store(true, std::memory_order_release);
    {
        // Under the lock: the coordinator removes the wake under it before its pool goes.
        std::lock_guard<std::mutex> lock(FLock);
        if (FCancelWake) FCancelWake();
    }
    DeclinePending();
}

void TQzTransferManager::DeclinePending() {
    std::shared_ptr<IUserInteractions> pending;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Copied under the lock and used outside it, so CancelPending does not run under FLock,
        // and the copy keeps the interactions alive if AskForPassword resets the field meanwhile.
        pending = FPendingInteraction;
    }
    if (pending) pending->CancelPending();
}

bool TQzTransferManager::AskForPassword(const std::shared_ptr<IUserInteractions>& Interactions, std::string& Password) {
    if (!Interactions) return false;
    {
        // Registered before the question: a cancel or shutdown either sees it
        // and declines it, or comes first and is seen here.
        std::lock_guard<std::mutex> lock(FLock);
        // Example: if Cancel ran first, FCanceled is true and the question is never asked; if
        // Cancel comes after the registration, DeclinePending finds FPendingInteraction and
        // cancels it.
        if (FShuttingDown || Canceled()) return false;
        FPendingInteraction = Interactions;
    }
    bool provided = false;
    try {
        // Asked without FLock held, because it blocks until the user answers and Cancel needs the
        // lock to decline it.
        provided = Interactions->AskForPassword(Password);
    } catch (...) {
        // Cleared on failure too, so a later Cancel does not decline an interaction that is no
        // longer asking.
        std::lock_guard<std::mutex> lock(FLock);
        FPendingInteraction.reset();
        throw;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FPendingInteraction.reset();
    return provided;
}

void TQzTransferManager::AddNotice(const std::string& Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FNotices.push_back(Text);
}

std::vector<std::string> TQzTransferManager::TakeNotices() {
    std::lock_guard<std::mutex> lock(FLock);
    // The collected notices are returned and FNotices is left empty, so each notice is taken only
    // once.
    return std::exchange(FNotices, {});
}

void TQzTransferManager::SetCancelWake(std::function<void()> Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FCancelWake = std::move(Value);
}

TTransferManagerState TQzTransferManager::GetState() { return FState.load(std::memory_order_acquire); }

std::int64_t TQzTransferManager::GetTotalBytes() { return FTotalBytes.load(std::memory_order_acquire); }

std::int64_t TQzTransferManager::GetTransferred() { return FTransferredBytes.load(std::memory_order_acquire); }

void TQzTransferManager::WaitForIdle() {
    for (;;) {
        std::vector<TRunningThread> threads;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Returns only when a round finds nothing left to join.
            if (FThreads.empty()) return;
            threads.swap(FThreads);
        }
        // A coordinator may hand over its stopped chunk threads while we join
        // it; the next round collects them.
        for (auto& t : threads) t.Join();
    }
}

bool TQzTransferManager::WaitForIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            // Returns false at the deadline if neither condition holds; WakeWaiter can end the
            // wait while threads still run, and that also gives false.
            if (!FThreadEnded.wait_until(lock, deadline, [this] { return AllFinished() || FWakeWaiter; })) return false;
            // The flag is used up, so one WakeWaiter ends only the wait that sees it first.
            FWakeWaiter = false;
            if (!AllFinished()) return false;
        }
        // Every kept thread has finished: joining them takes no time. A
        // coordinator hands over its stopped chunk threads before it finishes.
        JoinFinished();
        std::lock_guard<std::mutex> lock(FLock);
        // Threads adopted during the join keep the loop going, and they are waited for within the
        // same deadline.
        if (FThreads.empty()) return true;
    }
}

void TQzTransferManager::WakeWaiter() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWakeWaiter = true;
    }
    FThreadEnded.notify_all();
}

TPoolCancelWake::TPoolCancelWake(TQzTransferManager& TM, TChunkSlotPool& Pool) : FTM(TM) {
    // Pool is captured by reference. This is sound only while this object dies before Pool;
    // TSendChunkRun declares it after FPool, so it is destroyed first and clears the wake under
    // FLock.
    FTM.SetCancelWake([&Pool] { Pool.Wake(); });
}

TPoolCancelWake::~TPoolCancelWake() { FTM.SetCancelWake(nullptr); }

}  // namespace brevant
