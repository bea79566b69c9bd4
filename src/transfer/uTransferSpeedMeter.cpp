#include "transfer/uTransferSpeedMeter.h"

#include <cfenv>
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
}

void TTransferSpeedMeter::Start() { StartTime = FTickSource(); }

std::uint32_t TTransferSpeedMeter::Elapsed() {
    // The +1 keeps the divisions below away from zero.
    return FTickSource() - StartTime + 1;
}

std::string TTransferSpeedMeter::GetSpeedAsStr() {
    const auto& tm = FTransferManager;
    double transferred = tm ? static_cast<double>(tm->GetTransferred()) : 0.0;
    double speed = transferred / Elapsed() / 1000.0 * 8.0;
    return fmt::sprintf("%.2f Mbit/sec", speed);
}

std::string TTransferSpeedMeter::GetTimeRemainingAsStr() {
    const auto& tm = FTransferManager;
    std::int64_t transferred = tm ? tm->GetTransferred() : 0;
    if (transferred == 0) return "\u221E";
    std::int64_t elapsed = Elapsed();
    std::int64_t total = tm->GetTotalBytes();
    double product = static_cast<double>(total * elapsed);
    // nearbyint under the default rounding mode sends exact halves to the even neighbour.
    auto estimate = static_cast<std::int64_t>(std::nearbyint(product / static_cast<double>(transferred) - elapsed));
    std::int64_t seconds = estimate / 1000;
    if (seconds < 60) return "Less than a minute";
    return std::to_string(seconds / 60) + " minute(s) left";
}

}  // namespace brevant
