#include "transfer/uTransferSpeedMeter.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "base/uTimeCounter.h"
#include "transfer/uTransferManager.h"

namespace brevant {

TTransferSpeedMeter::TTransferSpeedMeter(std::shared_ptr<ITransferManager> transferManager,
                                         std::function<std::uint32_t()> tickSource)
    : FTransferManager(std::move(transferManager)),
      FTickSource(std::move(tickSource)) {
    if (!FTickSource) FTickSource = GetTickCount;
    Start();
}

void TTransferSpeedMeter::Start() {
    FMoving = false;
    FSamples.clear();
    FNow = FTickSource();
    StartTime = FNow;
    FLastMove = FNow;
    // The new transfer's coordinator may not have cleared the last one's count yet.
    FBytes = FTransferManager ? FTransferManager->GetTransferred() : 0;
}

void TTransferSpeedMeter::Sample() {
    const std::uint32_t now = FTickSource();
    const std::int64_t bytes = FTransferManager ? FTransferManager->GetTransferred() : 0;
    FNow = now;
    if (bytes < FBytes) {
        // The count went back: a new transfer, whether or not this meter was told.
        FMoving = false;
        FSamples.clear();
        FBytes = bytes;
        StartTime = now;
        return;
    }
    if (!FMoving) {
        if (bytes == FBytes) {
            // The first byte moves after this look at the earliest.
            StartTime = now;
            return;
        }
        FMoving = true;
        FSamples.push_back({StartTime, FBytes});
    }
    if (bytes > FBytes) FLastMove = now;
    FBytes = bytes;
    if (FSamples.back().Tick == now)
        FSamples.back().Bytes = bytes;
    else
        FSamples.push_back({now, bytes});
    // Keep one sample at or before the window's start, so the span is whole.
    while (FSamples.size() > 2 && static_cast<std::uint32_t>(now - FSamples[1].Tick) >= SpeedWindowMs)
        FSamples.pop_front();
}

double TTransferSpeedMeter::Rate() const {
    if (!FMoving || FSamples.empty()) return 0.0;
    const TSample& oldest = FSamples.front();
    const std::uint32_t age = FNow - oldest.Tick;
    double base = static_cast<double>(oldest.Bytes);
    double span = static_cast<double>(age);
    if (age > SpeedWindowMs && FSamples.size() > 1) {
        // The count at the window's start, between the two samples around it.
        const TSample& next = FSamples[1];
        const double into = static_cast<double>(age - SpeedWindowMs);
        const double between = static_cast<double>(static_cast<std::uint32_t>(next.Tick - oldest.Tick));
        base += static_cast<double>(next.Bytes - oldest.Bytes) * into / between;
        span = SpeedWindowMs;
    }
    return (static_cast<double>(FBytes) - base) / std::max(span, 1.0);
}

std::string TTransferSpeedMeter::GetSpeedAsStr() {
    Sample();
    // Bytes per millisecond, scaled to megabits per second.
    return fmt::sprintf("%.2f Mbit/sec", Rate() / 1000.0 * 8.0);
}

std::string TTransferSpeedMeter::GetTimeRemainingAsStr() {
    Sample();
    const double rate = Rate();
    if (!FMoving || rate <= 0.0 || static_cast<std::uint32_t>(FNow - FLastMove) >= StallMs) return "\u221E";
    const std::int64_t total = FTransferManager->GetTotalBytes();
    // nearbyint under the default rounding mode sends exact halves to the even neighbour.
    const auto estimate = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(total - FBytes) / rate));
    const std::int64_t seconds = estimate / 1000;
    if (seconds < 60) return "Less than a minute";
    return std::to_string(seconds / 60) + " minute(s) left";
}

}  // namespace brevant
