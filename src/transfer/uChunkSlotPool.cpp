/*
 * Runs a fixed row of chunk threads for one coordinator. Start installs an end listener that
 * records the first failure in the shared TSignal and wakes any WaitForChange. Collect joins a
 * finished thread, frees its slot and, on failure, stops the others and raises the first failure.
 * On destruction, threads still running are asked to stop and then handed to Adopt, or joined.
 */
#include "transfer/uChunkSlotPool.h"

#include <stdexcept>
#include <utility>

namespace brevant {

TChunkSlotPool::TChunkSlotPool(std::size_t SlotCount, TAdoptThreads Adopt)
    : FSlots(SlotCount),
      FSignal(std::make_shared<TSignal>()),
      FAdopt(std::move(Adopt)) {}

TChunkSlotPool::~TChunkSlotPool() {
    std::vector<TRunningThread> left;
    for (auto& slot : FSlots) {
        if (!slot.Running.Running()) continue;
        slot.Thread->RequestStop();
        left.push_back(std::move(slot.Running));
    }
    if (left.empty()) return;
    if (FAdopt) {
        try {
            // An exception from Adopt is swallowed and never leaves the destructor.
            FAdopt(std::move(left));
            return;
        } catch (...) {
        }
    }
    // Nobody to hand them to: the threads were asked to stop, wait for them.
    for (auto& running : left) running.Join();
}

bool TChunkSlotPool::IsEmpty() const {
    for (const auto& slot : FSlots)
        if (slot.Thread) return false;
    return true;
}

void TChunkSlotPool::Start(std::size_t Slot, std::shared_ptr<TChunkThread> Thread) {
    TSlot& slot = FSlots.at(Slot);
    if (slot.Thread) throw std::logic_error("A chunk thread was started in a busy slot");
    auto signal = FSignal;
    // The listener holds the signal, not the pool, so it still works after the pool is gone. The
    // weak pointer keeps the thread from owning itself through its own listener.
    Thread->SetEndListener([signal, weak = std::weak_ptr<TChunkThread>(Thread)] {
        std::lock_guard<std::mutex> lock(signal->Lock);
        if (auto thread = weak.lock())
            if (auto error = thread->Error(); error && !signal->FirstFailure && !thread->StopRequested())
                signal->FirstFailure = error;
        signal->Pending = true;
        signal->Changed.notify_all();
    });
    slot.Thread = Thread;
    slot.Running = TRunningThread::Start(std::move(Thread));
}

std::shared_ptr<TChunkThread> TChunkSlotPool::Collect(std::size_t Slot) {
    TSlot& slot = FSlots.at(Slot);
    if (!slot.Thread || !slot.Thread->Finished()) return nullptr;
    slot.Running.Join();
    auto thread = std::move(slot.Thread);
    // The slot is emptied before any rethrow, so IsFree and IsEmpty are correct afterwards.
    slot = TSlot();
    if (auto error = thread->Error()) {
        std::exception_ptr first;
        {
            std::lock_guard<std::mutex> lock(FSignal->Lock);
            // This covers a failure the listener skipped because the thread had been asked to
            // stop; the earliest recorded one still wins.
            if (!FSignal->FirstFailure) FSignal->FirstFailure = error;
            first = FSignal->FirstFailure;
        }
        StopAll();
        std::rethrow_exception(first);
    }
    return thread;
}

void TChunkSlotPool::StopAll() {
    for (auto& slot : FSlots)
        if (slot.Thread) slot.Thread->RequestStop();
}

std::int64_t TChunkSlotPool::Transferred() const {
    std::int64_t sum = FCompleted;
    for (const auto& slot : FSlots)
        if (slot.Thread) sum += slot.Thread->CountedProgress();
    return sum;
}

bool TChunkSlotPool::WaitForChange(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> lock(FSignal->Lock);
    // The predicate catches a wake that came before the wait began, so none is lost.
    const bool woken = FSignal->Changed.wait_for(lock, Limit, [this] { return FSignal->Pending; });
    // Clearing the flag even on a timeout means each wake ends exactly one wait.
    FSignal->Pending = false;
    return woken;
}

void TChunkSlotPool::Wake() {
    std::lock_guard<std::mutex> lock(FSignal->Lock);
    FSignal->Pending = true;
    FSignal->Changed.notify_all();
}

}  // namespace brevant
