#pragma once
// Pieces both transfer pipelines share.

#include <cstdint>
#include <memory>

#include "core/uServiceRegistry.h"
#include "core/uTimeCounter.h"

namespace brevant {

// Times the enclosing block in one group of the registry's time counter,
// also when the block ends with an error.
class TTimeScope {
public:
    explicit TTimeScope(std::uint32_t GroupID) : FCounter(Registry().TimeCounter) {
        if (FCounter) FCounter->Start(GroupID, FPart);
    }
    ~TTimeScope() {
        if (FCounter) FCounter->Stop(FPart);
    }
    TTimeScope(const TTimeScope&) = delete;
    TTimeScope& operator=(const TTimeScope&) = delete;

private:
    std::shared_ptr<ITimeCounter> FCounter;
    TTimePart FPart;
};

}  // namespace brevant
