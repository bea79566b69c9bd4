#include "transfer/uQzTransferManager.h"

#include <utility>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uTimeCounter.h"
#include "net/uIndyUtils.h"
#include "transfer/uQzDownloader.h"
#include "transfer/uQzUploader.h"
#include "utils/uUserInteractions.h"

namespace brevant {

// --- TTransferThread ---------------------------------------------------------

void TTransferThread::Run() noexcept {
    try {
        // Network waits of this thread end as soon as it is asked to stop.
        TNetCancelScope cancel([this] { return StopRequested(); });
        Execute();
    } catch (...) {
        FError = std::current_exception();
    }
    if (StopRequested()) {
        try {
            ReleaseResources();
        } catch (...) {
        }
    }
    FFinished.store(true, std::memory_order_release);
}

void TTransferThread::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(FPauseLock);
        FStopRequested.store(true, std::memory_order_release);
    }
    FPauseEnded.notify_all();
}

bool TTransferThread::PauseUnlessStopped(std::chrono::milliseconds Length) {
    std::unique_lock<std::mutex> lock(FPauseLock);
    return !FPauseEnded.wait_for(lock, Length, [this] { return StopRequested(); });
}

TRunningThread TRunningThread::Start(std::shared_ptr<TTransferThread> worker, std::function<void()> OnEnd) {
    TRunningThread running;
    running.Worker = worker;
    // The thread keeps its own reference: the body never outlives its object.
    running.Thread = std::thread([w = std::move(worker), onEnd = std::move(OnEnd)] {
        w->Run();
        if (onEnd) onEnd();
    });
    return running;
}

void TRunningThread::Join() {
    if (Thread.joinable()) Thread.join();
}

// --- TQzTransferManager ------------------------------------------------------

TQzTransferManager::TQzTransferManager(TTransferServicesSource services, TTransferErrorSink onError)
    : FServices(std::move(services)),
      FOnError(std::move(onError)),
      Log(CreateLogger("TQzTransferManager")) {}

TQzTransferManager::~TQzTransferManager() {
    FShuttingDown.store(true, std::memory_order_release);
    FCanceled.store(true, std::memory_order_release);
    WakeCoordinator();
    // A request may be raised just after a decline found none: keep declining
    // until every thread has ended.
    while (!WaitForIdle(std::chrono::milliseconds(10))) {
        std::shared_ptr<IUserInteractions> pending;
        {
            std::lock_guard<std::mutex> lock(FLock);
            pending = FPendingInteraction;
        }
        if (pending) pending->CancelPending();
    }
}

void TQzTransferManager::StartUpload(const TUploadFileInfo& Info) {
    FCanceled.store(false, std::memory_order_release);
    auto uploader = std::make_shared<TQzUploader>();
    uploader->TM = this;
    uploader->Services = FServices ? FServices() : TTransferServices{};
    uploader->FileInfo = Info;
    StartCoordinator(uploader);
}

void TQzTransferManager::StartDownload(const std::string& FileID) {
    FCanceled.store(false, std::memory_order_release);
    auto downloader = std::make_shared<TQzDownloader>();
    downloader->TM = this;
    downloader->Services = FServices ? FServices() : TTransferServices{};
    downloader->DownloadFileID = FileID;
    StartCoordinator(downloader);
}

void TQzTransferManager::StartCoordinator(std::shared_ptr<TTransferThread> Coordinator) {
    ReapFinished();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNotices.clear();
    }
    TRunningThread running = TRunningThread::Start(std::move(Coordinator));
    std::lock_guard<std::mutex> lock(FLock);
    FThreads.push_back(std::move(running));
}

void TQzTransferManager::ReapFinished() {
    std::vector<TRunningThread> finished;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FThreads.begin(); it != FThreads.end();) {
            if (it->Worker->Finished()) {
                finished.push_back(std::move(*it));
                it = FThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : finished) t.Join();
}

void TQzTransferManager::Cancel() {
    FCanceled.store(true, std::memory_order_release);
    WakeCoordinator();
}

void TQzTransferManager::AddNotice(const std::string& Text) {
    std::lock_guard<std::mutex> lock(FLock);
    FNotices.push_back(Text);
}

std::vector<std::string> TQzTransferManager::TakeNotices() {
    std::lock_guard<std::mutex> lock(FLock);
    return std::exchange(FNotices, {});
}

void TQzTransferManager::SetCancelWake(std::function<void()> Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FCancelWake = std::move(Value);
}

void TQzTransferManager::WakeCoordinator() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FCancelWake) FCancelWake();
}

TTransferManagerState TQzTransferManager::GetState() { return FState.load(std::memory_order_acquire); }

std::int64_t TQzTransferManager::GetTotalBytes() { return FTotalBytes.load(std::memory_order_acquire); }

std::int64_t TQzTransferManager::GetTransferred() { return FTransferredBytes.load(std::memory_order_acquire); }

void TQzTransferManager::SetOnFinishDownload(TOnFinishDownload Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnFinishDownload = std::move(Value);
}

void TQzTransferManager::SetOnFinishUpload(TOnFinishUpload Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FOnFinishUpload = std::move(Value);
}

TOnFinishUpload TQzTransferManager::OnFinishUpload() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOnFinishUpload;
}

TOnFinishDownload TQzTransferManager::OnFinishDownload() {
    std::lock_guard<std::mutex> lock(FLock);
    return FOnFinishDownload;
}

void TQzTransferManager::AdoptThreads(std::vector<TRunningThread> Threads) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& t : Threads)
        if (t.Running()) FThreads.push_back(std::move(t));
}

void TQzTransferManager::SetPendingInteraction(std::shared_ptr<IUserInteractions> Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FPendingInteraction = std::move(Value);
}

void TQzTransferManager::WaitForIdle() {
    for (;;) {
        std::vector<TRunningThread> threads;
        {
            std::lock_guard<std::mutex> lock(FLock);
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
        // A coordinator hands over its stopped chunk threads before it finishes.
        ReapFinished();
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FThreads.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TQzTransferManager::ReportFailure(const std::exception_ptr& Error, const std::string& Where,
                                       ILogger& Log) noexcept {
    try {
        if (!IsSilentAbort(Error)) Log.Print(DescribeError(Error));
        if (FOnError) FOnError(Error, Where);
    } catch (...) {
        try {
            Log.Print("Error handler failed: " + DescribeError(std::current_exception()));
        } catch (...) {
        }
    }
}

// --- the coordinator frame ---------------------------------------------------

std::string TransferDoneText(const std::string& Verb, std::int64_t TotalBytes, std::uint32_t AllTime) {
    const std::int64_t t = static_cast<std::int64_t>(AllTime) + 1;
    return fmt::sprintf("Done. %s %d bytes in %d ms @ %.2f Kb/sec", Verb, TotalBytes, t,
                        static_cast<double>(TotalBytes) / static_cast<double>(t));
}

TQzCoordinator::TQzCoordinator(std::string ClassName, TTransferManagerState WorkState, std::string DoneVerb)
    : Log(CreateLogger(ClassName)),
      FClassName(std::move(ClassName)),
      FWorkState(WorkState),
      FDoneVerb(std::move(DoneVerb)) {}

void TQzCoordinator::Execute() {
    std::exception_ptr error;
    try {
        auto timeCounter = Services.TimeCounter;
        if (timeCounter) timeCounter->ResetAll();
        TM->SetState(FWorkState);
        TM->SetTransferred(0);
        TTimePart all;
        if (timeCounter) timeCounter->Start(tgAll, all);
        TNetCancelScope cancel([this] { return StopRequested() || TM->Canceled(); });
        DoWork();
        if (timeCounter) timeCounter->Stop(all);
        const std::uint32_t allTime = timeCounter ? timeCounter->GetTime(tgAll) : 0;
        Log->Print(TransferDoneText(FDoneVerb, TM->GetTotalBytes(), allTime));
        CallFinish();
    } catch (...) {
        error = std::current_exception();
    }
    TM->SetState(tmsIdle);
    if (error) TM->ReportFailure(error, FClassName, *Log);
}

}  // namespace brevant
