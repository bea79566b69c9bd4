#pragma once
// Speed and remaining-time texts of the running transfer, from the transfer
// manager's byte counters.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brevant {

class ITransferManager;

class TTransferSpeedMeter {
public:
    // transferManager: whose counters to read; empty, nothing moves.
    // tickSource stands in for the system tick count (tests).
    explicit TTransferSpeedMeter(std::shared_ptr<ITransferManager> transferManager,
                                 std::function<std::uint32_t()> tickSource = nullptr);

    void Start();
    // "%.2f Mbit/sec"
    std::string GetSpeedAsStr();
    // "∞", "Less than a minute" or "<n> minute(s) left"
    std::string GetTimeRemainingAsStr();

    std::uint32_t StartTime = 0;

private:
    std::uint32_t Elapsed();

    std::shared_ptr<ITransferManager> FTransferManager;
    std::function<std::uint32_t()> FTickSource;
};

}  // namespace brevant
