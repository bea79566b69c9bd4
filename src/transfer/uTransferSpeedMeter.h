#pragma once
// Speed and remaining-time texts of the running transfer, from the transfer
// manager's byte counters.
//
// Counting starts when the first byte moves, not when the transfer is asked
// for: the time a user spends typing a password, or the service spends
// answering, is no part of the speed. The speed is that of the last few
// seconds, so that a stall shows it falling; while nothing has moved for a
// while there is no time left to tell.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace brevant {

class ITransferManager;

// Made and used on one thread (the main window's tick, the command-line
// client's loop); reads the manager's counters, which other threads write.
class TTransferSpeedMeter {
public:
    // The span the speed is measured over.
    static constexpr std::uint32_t SpeedWindowMs = 5000;
    // Nothing moved for this long: a stall, with no time left to tell.
    static constexpr std::uint32_t StallMs = 3000;

    // transferManager: whose counters to read; empty, nothing moves.
    // tickSource stands in for the system tick count (tests).
    explicit TTransferSpeedMeter(std::shared_ptr<ITransferManager> transferManager,
                                 std::function<std::uint32_t()> tickSource = nullptr);

    // A new transfer: what was measured before is forgotten.
    void Start();
    // "%.2f Mbit/sec" over the last few seconds; "0.00 Mbit/sec" before the first byte.
    std::string GetSpeedAsStr();
    // "∞" before the first byte and during a stall, else "Less than a minute"
    // or "<n> minute(s) left" at the speed of the last few seconds.
    std::string GetTimeRemainingAsStr();

    // The tick of the last look before the first byte moved; meaningful once
    // Moving() is true.
    std::uint32_t StartTime = 0;
    bool Moving() const { return FMoving; }

private:
    struct TSample {
        std::uint32_t Tick;
        std::int64_t Bytes;
    };
    // Reads the counters once per tick count and keeps the window's samples.
    void Sample();
    // Bytes per millisecond over the window; 0 before the first byte.
    double Rate() const;

    std::shared_ptr<ITransferManager> FTransferManager;
    std::function<std::uint32_t()> FTickSource;
    bool FMoving = false;
    std::uint32_t FNow = 0;
    std::int64_t FBytes = 0;
    std::uint32_t FLastMove = 0;  // the tick at which the count last grew
    std::deque<TSample> FSamples;
};

}  // namespace brevant
