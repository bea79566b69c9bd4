/*
 * Adds up milliseconds per time group across threads. Start only stamps the caller's own
 * TTimePart, so it takes no lock. Stop, ResetAll and GetTime share the one map under the mutex.
 */
#include "base/uTimeCounter.h"

#include <chrono>

namespace brevant {

std::uint32_t GetTickCount() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Truncating to 32 bits makes the count wrap the way a system tick count does.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

void TThreadTimeCounter::Start(std::uint32_t groupID, TTimePart& part) {
    part.GroupID = groupID;
    part.StartTime = FTickSource();
}

void TThreadTimeCounter::Stop(const TTimePart& part) {
    std::lock_guard lock(Lock);
    // Unsigned arithmetic keeps the length right across a tick-count wrap.
    std::uint32_t elapsed = FTickSource() - part.StartTime;
    Times[part.GroupID] += elapsed;
}

void TThreadTimeCounter::ResetAll() {
    std::lock_guard lock(Lock);
    Times.clear();
}

std::uint32_t TThreadTimeCounter::GetTime(std::uint32_t groupID) {
    std::lock_guard lock(Lock);
    auto it = Times.find(groupID);
    // A group that was never stopped reads as 0.
    return it == Times.end() ? 0 : it->second;
}

}  // namespace brevant
