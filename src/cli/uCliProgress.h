#pragma once
// The progress line of a running transfer: direction, percent, speed and
// remaining time, with the texts of the desktop program's window.

#include <cstdint>
#include <cstdio>
#include <string>

#include "transfer/uQzTransferManager.h"

namespace brevant::cli {

// 0 when total is 0; else 100 * transferred / total rounded half to even,
// kept within 0...100.
int GetProgressPercent(std::int64_t total, std::int64_t transferred);

// "UP 42% @ 6.67 Mbit/sec, 1 minute(s) left"; "Down" while downloading.
std::string FormatProgressLine(TTransferManagerState state, int percent, const std::string& speed,
                               const std::string& remaining);

// "0 credit", "1 credit", "2 credits".
std::string FormatCredits(std::int64_t credits);

// Writes progress lines: on a terminal one line rewritten in place, elsewhere
// a new line at each further tenth of the way so that logs stay short.
class TProgressPrinter {
public:
    TProgressPrinter(std::FILE* out, bool terminal) : FOut(out), FTerminal(terminal) {}
    void Show(TTransferManagerState state, int percent, const std::string& speed, const std::string& remaining);
    // Ends the rewritten line so that later output starts on its own line.
    void Finish();

private:
    std::FILE* FOut;
    bool FTerminal;
    std::size_t FLastWidth = 0;
    int FLastTenth = -1;
    bool FOpenLine = false;
};

}  // namespace brevant::cli
