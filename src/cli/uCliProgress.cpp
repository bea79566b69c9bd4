#include "cli/uCliProgress.h"

#include <cmath>

namespace brevant::cli {

int GetProgressPercent(std::int64_t total, std::int64_t transferred) {
    if (total == 0) return 0;
    double percent = std::nearbyint(100.0 * static_cast<double>(transferred) / static_cast<double>(total));
    if (percent < 0) return 0;
    if (percent > 100) return 100;
    return static_cast<int>(percent);
}

std::string FormatProgressLine(TTransferManagerState state, int percent, const std::string& speed,
                               const std::string& remaining) {
    std::string direction = state == tmsDwnoading ? "Down" : "UP";
    return direction + " " + std::to_string(percent) + "% @ " + speed + ", " + remaining;
}

std::string FormatCredits(std::int64_t credits) {
    return std::to_string(credits) + " credit" + (credits > 1 ? "s" : "");
}

void TProgressPrinter::Show(TTransferManagerState state, int percent, const std::string& speed,
                            const std::string& remaining) {
    if (state == tmsIdle) return;
    std::string line = FormatProgressLine(state, percent, speed, remaining);
    if (FTerminal) {
        // Blank out what is left of a longer earlier line.
        std::size_t width = line.size();
        if (width < FLastWidth) line.append(FLastWidth - width, ' ');
        std::fprintf(FOut, "\r%s", line.c_str());
        FLastWidth = width;
        FOpenLine = true;
    } else {
        int tenth = percent / 10;
        if (tenth == FLastTenth) return;
        FLastTenth = tenth;
        std::fprintf(FOut, "%s\n", line.c_str());
    }
    std::fflush(FOut);
}

void TProgressPrinter::Finish() {
    if (FOpenLine) {
        std::fputc('\n', FOut);
        std::fflush(FOut);
    }
    FOpenLine = false;
    FLastWidth = 0;
}

}  // namespace brevant::cli
