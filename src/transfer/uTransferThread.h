#pragma once
// The threads of the transfer engine: coordinators and chunk threads. A
// thread may outlive the call that started it, so its body runs on a shared
// object that stays alive until the thread has ended.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace brevant {

// Made and started by one thread (a coordinator, the manager); Finished,
// Error, RequestStop, StopRequested, the listeners and WaitFinished from any
// thread afterwards. Kept alive by its TRunningThread and by the thread itself.
class TTransferThread {
public:
    virtual ~TTransferThread() = default;

    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // The body's failure, valid once Finished(); empty on success.
    std::exception_ptr Error() const { return FError; }
    // Read by the body at its progress callbacks and waits.
    void RequestStop();
    bool StopRequested() const { return FStopRequested.load(std::memory_order_acquire); }
    // Sleeps for Length unless asked to stop before or meanwhile; false then.
    bool PauseUnlessStopped(std::chrono::milliseconds Length);
    // Blocks until the body has finished.
    void WaitFinished();

    // Called once the body has finished, on the thread that ran it (at once,
    // on the caller's, when it has finished already). Replaces the listener
    // set before; empty removes it.
    void SetEndListener(std::function<void()> Listener);
    // Called by RequestStop on the thread that asks (at once, on the caller's,
    // when a stop was asked already), so that a wait of the body on something
    // else than a pause wakes. Replaces the listener set before; empty removes it.
    void SetStopListener(std::function<void()> Listener);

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
    std::exception_ptr FError;  // written by the body before FFinished
    std::mutex FLock;           // guards the listeners and the waits below
    std::condition_variable FChanged;
    std::function<void()> FOnEnd;
    std::function<void()> FOnStop;
};

// A started thread and its body. Whoever holds it joins it.
struct TRunningThread {
    std::shared_ptr<TTransferThread> Worker;
    std::thread Thread;

    static TRunningThread Start(std::shared_ptr<TTransferThread> worker);
    bool Running() const { return Thread.joinable(); }
    void Join();
};

}  // namespace brevant
