/*
 * Runs a transfer thread's body and lets other threads stop it, wait for it or hear that it has
 * ended. Run stores the body's failure in FError, frees resources after a stop, then sets
 * FFinished and takes the end listener under FLock. A listener set at the same time is therefore
 * either taken by Run or called at once by SetEndListener, and is not lost. Stop requests and
 * their listener work the same way, and each flag change is announced on FChanged for
 * PauseUnlessStopped and WaitFinished.
 */
#include "transfer/uTransferThread.h"

#include <utility>

#include "net/uIndyUtils.h"

namespace brevant {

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
    std::function<void()> onEnd;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Set under the lock, so that a WaitFinished predicate check or a SetEndListener call
        // cannot fall between the flag and the notify.
        FFinished.store(true, std::memory_order_release);
        onEnd = FOnEnd;
    }
    FChanged.notify_all();
    if (onEnd) {
        try {
            // Listener failures are swallowed, because an exception escaping the noexcept Run
            // would terminate the process.
            onEnd();
        } catch (...) {
        }
    }
}

void TTransferThread::RequestStop() {
    std::function<void()> onStop;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopRequested.store(true, std::memory_order_release);
        onStop = FOnStop;
    }
    FChanged.notify_all();
    if (onStop) onStop();
}

bool TTransferThread::PauseUnlessStopped(std::chrono::milliseconds Length) {
    std::unique_lock<std::mutex> lock(FLock);
    // wait_for returns the predicate's last value, true once stopped, so the result is false on a
    // stop and true after the full pause.
    return !FChanged.wait_for(lock, Length, [this] { return StopRequested(); });
}

void TTransferThread::WaitFinished() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return Finished(); });
}

void TTransferThread::SetEndListener(std::function<void()> Listener) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!Finished()) {
            FOnEnd = std::move(Listener);
            return;
        }
        FOnEnd = nullptr;
    }
    if (Listener) Listener();
}

void TTransferThread::SetStopListener(std::function<void()> Listener) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!StopRequested()) {
            FOnStop = std::move(Listener);
            return;
        }
        FOnStop = nullptr;
    }
    if (Listener) Listener();
}

TRunningThread TRunningThread::Start(std::shared_ptr<TTransferThread> worker) {
    TRunningThread running;
    running.Worker = worker;
    // The thread keeps its own reference: the body never outlives its object.
    running.Thread = std::thread([w = std::move(worker)] { w->Run(); });
    return running;
}

void TRunningThread::Join() {
    if (Thread.joinable()) Thread.join();
}

}  // namespace brevant
