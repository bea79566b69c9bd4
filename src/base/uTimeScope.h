#pragma once
// Times a block of work, also when the block ends with an error.

#include <cstdint>
#include <memory>

#include "base/uTimeCounter.h"

namespace brevant {

// Times the enclosing block in one group, also when the block ends with an
// error. No counter: nothing is timed.
class TTimeScope {
public:
    TTimeScope(const std::shared_ptr<ITimeCounter>& Counter, std::uint32_t GroupID) : FCounter(Counter) {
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
