#pragma once
// The progress line of a running transfer: direction, percent, speed and
// remaining time, with the texts of the desktop program's window.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "transfer/uQzTransferManager.h"

namespace brevant::cli {

// 0 when total is 0; else 100 * transferred / total rounded half to even,
// kept within 0...100.
int GetProgressPercent(std::int64_t total, std::int64_t transferred);

// "UP 42% @ 6.67 Mbit/sec, 1 minute(s) left"; "Down" while downloading.
std::string FormatProgressLine(TTransferManagerState state, int percent, const std::string& speed,
                               const std::string& remaining);

// The progress line shortened to fit `columns` terminal columns with one to
// spare (a line that fills the last column wraps on many terminals): without
// the time left, then without the speed, then cut. columns <= 0: unknown, the
// whole line.
std::string FitProgressLine(TTransferManagerState state, int percent, const std::string& speed,
                            const std::string& remaining, int columns);

// Columns a text takes on the terminal: one per character (UTF-8 code point).
std::size_t TextColumns(const std::string& text);

// "0 credit", "1 credit", "2 credits".
std::string FormatCredits(std::int64_t credits);

// Writes progress lines: on a terminal one line rewritten in place and kept
// within the terminal's width, elsewhere a new line at each further tenth of
// the way so that logs stay short. Without `out` (--quiet) nothing is written.
class TProgressPrinter {
public:
    // The terminal's width at the moment (0: unknown), asked for each line so
    // that a window made narrower is followed.
    using TColumns = std::function<int()>;
    TProgressPrinter(std::FILE* out, bool terminal, TColumns columns = {})
        : FOut(out),
          FTerminal(terminal),
          FColumns(std::move(columns)) {}
    void Show(TTransferManagerState state, int percent, const std::string& speed, const std::string& remaining);
    // Ends the rewritten line so that later output starts on its own line.
    void Finish();

private:
    std::FILE* FOut;
    bool FTerminal;
    TColumns FColumns;
    std::size_t FLastWidth = 0;
    int FLastTenth = -1;
    bool FOpenLine = false;
};

}  // namespace brevant::cli
