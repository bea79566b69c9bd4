#pragma once
// Milliseconds spent per kind of work, summed over all threads.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace brevant {

enum TTimeGroup : std::uint32_t {
    tgCompressing = 1,
    tgNetwork = 2,
    tgDiskIO = 3,
    tgEncrypting = 5,
    tgAll = 6,
};

struct TTimePart {
    std::uint32_t GroupID = 0;
    std::uint32_t StartTime = 0;
};

class ITimeCounter {
public:
    virtual ~ITimeCounter() = default;
    virtual void Start(std::uint32_t groupID, TTimePart& part) = 0;
    virtual void Stop(const TTimePart& part) = 0;
    virtual void ResetAll() = 0;
    virtual std::uint32_t GetTime(std::uint32_t groupID) = 0;
};

// The system tick count in milliseconds (monotonic, wraps at 2^32).
std::uint32_t GetTickCount();

class TThreadTimeCounter : public ITimeCounter {
public:
    // tickSource stands in for the system tick count (tests).
    explicit TThreadTimeCounter(std::function<std::uint32_t()> tickSource = GetTickCount)
        : FTickSource(std::move(tickSource)) {}

    void Start(std::uint32_t groupID, TTimePart& part) override;
    void Stop(const TTimePart& part) override;
    void ResetAll() override;
    std::uint32_t GetTime(std::uint32_t groupID) override;

private:
    std::map<std::uint32_t, std::uint32_t> Times;
    std::mutex Lock;
    std::function<std::uint32_t()> FTickSource;
};

}  // namespace brevant
