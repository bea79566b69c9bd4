#pragma once
// The chunk threads of one transfer: a fixed number of slots, each running at
// most one chunk thread at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/uChunkThread.h"
#include "transfer/uTransferThread.h"

namespace brevant {

// Takes over chunk threads that were asked to stop and are still running
// (the transfer manager, which joins them once they end).
using TAdoptThreads = std::function<void(std::vector<TRunningThread>)>;

// Owned and used by one coordinator thread; only the end of a chunk thread
// and Wake come from other threads.
class TChunkSlotPool {
public:
    TChunkSlotPool(std::size_t SlotCount, TAdoptThreads Adopt);
    // Threads still running are asked to stop and handed to Adopt: the
    // coordinator never waits for a chunk thread that may hang.
    ~TChunkSlotPool();
    TChunkSlotPool(const TChunkSlotPool&) = delete;
    TChunkSlotPool& operator=(const TChunkSlotPool&) = delete;

    std::size_t SlotCount() const { return FSlots.size(); }
    bool IsFree(std::size_t Slot) const { return !FSlots[Slot].Thread; }
    // No slot holds a chunk thread.
    bool IsEmpty() const;

    void Start(std::size_t Slot, std::shared_ptr<TChunkThread> Thread);
    // The slot's finished chunk thread, taken out of the slot; none while the
    // slot is empty or its thread still runs. When it failed, every other is
    // asked to stop and the transfer's first failure (by time, whichever slot
    // it came from) is raised instead.
    std::shared_ptr<TChunkThread> Collect(std::size_t Slot);
    void StopAll();

    // Completed plus what the running chunk threads count.
    std::int64_t Transferred() const;
    void AddCompleted(std::int64_t Bytes) { FCompleted += Bytes; }

    // Until a chunk thread ends, Wake is called or Limit passes; at once when
    // one of them came since the last wait. True when woken, false when Limit
    // passed: the coordinator updates the progress then.
    bool WaitForChange(std::chrono::milliseconds Limit);
    // Ends the current or the next wait (another thread may call it).
    void Wake();

private:
    // Outlives the pool: chunk threads handed over on shutdown still report here.
    struct TSignal {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Pending = false;
        std::exception_ptr FirstFailure;
    };
    struct TSlot {
        std::shared_ptr<TChunkThread> Thread;
        TRunningThread Running;
    };

    std::vector<TSlot> FSlots;
    std::shared_ptr<TSignal> FSignal;
    TAdoptThreads FAdopt;
    std::int64_t FCompleted = 0;
};

// How often a coordinator with nothing to collect updates the progress.
inline constexpr std::chrono::milliseconds ChunkProgressInterval{20};

}  // namespace brevant
