/*
 * Turns version text into four integers and orders two such versions. ParseVersion splits the text
 * into pieces at dots and at runs of blanks and control bytes, then reads the first four pieces
 * with PieceValue. CompareVersions ranks the fields in order from Major to Build. NeedsUpdate
 * combines the two: it parses both texts only after the cheap checks for an empty or identical
 * remote text.
 */
#include "support/uVersion.h"

#include <array>
#include <charconv>
#include <vector>

namespace brevant {

namespace {

// Bytes up to and including space cover blanks and control characters, and 0x7F is DEL. Because c
// is unsigned, bytes above 0x7F are not separators and stay inside a piece.
bool IsSeparator(unsigned char c) { return c == '.' || c <= ' ' || c == 0x7F; }

int PieceValue(const std::string& piece) {
    int value = 0;
    // An empty piece fails with invalid_argument and reads as 0. A leading minus is accepted, so
    // "-1" reads as -1, but a plus sign or a leading blank is not.
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // "12abc" or a number beyond int is not a number.
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

}  // namespace

TFileVersion ParseVersion(const std::string& text) {
    std::vector<std::string> pieces;
    std::string current;
    bool inBlanks = false;
    for (unsigned char c : text) {
        if (c == '.') {
            pieces.push_back(current);
            current.clear();
            inBlanks = false;
        } else if (IsSeparator(c)) {
            // A run of blanks is one separator, and one that ends the text separates nothing.
            if (!inBlanks) {
                pieces.push_back(current);
                current.clear();
            }
            inBlanks = true;
        } else {
            current += static_cast<char>(c);
            inBlanks = false;
        }
    }
    // A trailing dot keeps an empty last piece, so "1." gives "1" and "". Trailing blanks add no
    // piece. Empty text yields one empty piece, which reads as 0.
    if (!current.empty() || !inBlanks) pieces.push_back(current);

    std::array<int, 4> numbers{};
    // Fields with no piece keep the array's zero, so "1.2" gives 1.2.0.0. In "1.2.3.4.5" the 5 is
    // never read.
    for (std::size_t i = 0; i < numbers.size() && i < pieces.size(); ++i) numbers[i] = PieceValue(pieces[i]);
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::string FormatVersion(const TFileVersion& version) {
    return std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." + std::to_string(version.Release) +
           "." + std::to_string(version.Build);
}

int CompareVersions(const TFileVersion& a, const TFileVersion& b) {
    const std::array<int, 4> x{a.Major, a.Minor, a.Release, a.Build};
    const std::array<int, 4> y{b.Major, b.Minor, b.Release, b.Build};
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

bool NeedsUpdate(const std::string& local, const std::string& remote) {
    // Text equality is only a shortcut. "1.0" and "1.0.0" differ as text but parse equal, so the
    // compare returns 0 and no update is needed.
    if (remote.empty() || remote == local) return false;
    return CompareVersions(ParseVersion(local), ParseVersion(remote)) < 0;
}

}  // namespace brevant
