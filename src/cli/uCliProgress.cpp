/*
 * Turns the transfer manager's state, percent, speed and time-left texts into progress output for
 * brevant-cli. GetProgressPercent derives the percent, FormatProgressLine builds the full line,
 * and FitProgressLine shortens it by columns counted per UTF-8 character. TProgressPrinter either
 * rewrites one line in place on a terminal, remembering how wide it was, or prints a new line once
 * per tenth. Finish ends the rewritten line.
 */
#include "cli/uCliProgress.h"

#include <algorithm>
#include <cmath>

namespace brevant::cli {

int GetProgressPercent(std::int64_t total, std::int64_t transferred) {
    if (total == 0) return 0;
    // std::nearbyint follows the current rounding mode; in the default mode 3 of 8 is 37.5 and
    // becomes 38, and 1 of 200 is 0.5 and becomes 0.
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

std::size_t TextColumns(const std::string& text) {
    std::size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted.
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    return columns;
}

namespace {
// The first `columns` characters, never cutting one in half.
std::string FirstColumns(const std::string& text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character start with index `columns` is where the cut goes: "UP 42%" with 3 columns
        // gives "UP ", with 0 columns the empty text.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns) return text.substr(0, i);
    }
    return text;
}
}  // namespace

std::string FitProgressLine(TTransferManagerState state, int percent, const std::string& speed,
                            const std::string& remaining, int columns) {
    std::string line = FormatProgressLine(state, percent, speed, remaining);
    if (columns <= 0) return line;
    // One column is left free. With 12 columns the room is 11, so "UP 42% @ 6.67 Mbit/sec" (22) is
    // dropped and "UP 42%" (6) is returned.
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    if (TextColumns(line) <= room) return line;
    const std::string direction = (state == tmsDwnoading ? "Down " : "UP ") + std::to_string(percent) + "%";
    for (const std::string& shorter : {direction + " @ " + speed, direction})
        if (TextColumns(shorter) <= room) return shorter;
    return FirstColumns(direction, room);
}

std::string FormatCredits(std::int64_t credits) {
    return std::to_string(credits) + " credit" + (credits > 1 ? "s" : "");
}

void TProgressPrinter::Show(TTransferManagerState state, int percent, const std::string& speed,
                            const std::string& remaining) {
    if (state == tmsIdle || !FOut) return;
    if (FTerminal) {
        const int columns = FColumns ? FColumns() : 0;
        std::string line = FitProgressLine(state, percent, speed, remaining, columns);
        // Blank out what is left of a longer earlier line, within the width.
        std::size_t width = TextColumns(line);
        // Padding covers the rest of the previous line, but never beyond the room, so the padded
        // line cannot wrap either.
        std::size_t blankTo = FLastWidth;
        if (columns > 0) blankTo = std::min(blankTo, static_cast<std::size_t>(columns - 1));
        if (width < blankTo) line.append(blankTo - width, ' ');
        std::fprintf(FOut, "\r%s", line.c_str());
        // The width without padding is kept, since padding only overwrote old characters.
        FLastWidth = width;
        FOpenLine = true;
    } else {
        std::string line = FormatProgressLine(state, percent, speed, remaining);
        // FLastTenth starts at -1, so the first call always prints; Finish does not reset it.
        int tenth = percent / 10;
        if (tenth == FLastTenth) return;
        FLastTenth = tenth;
        std::fprintf(FOut, "%s\n", line.c_str());
    }
    std::fflush(FOut);
}

void TProgressPrinter::Finish() {
    if (FOpenLine && FOut) {
        std::fputc('\n', FOut);
        std::fflush(FOut);
    }
    FOpenLine = false;
    FLastWidth = 0;
}

}  // namespace brevant::cli
