/*
 * ASCII-only text helpers that work byte by byte: case folding, case-insensitive comparison,
 * strict decimal parsing and percent-encoding. LowerCase and SameTextIgnoringCase share one
 * lowering helper, so a byte outside A to Z, including any UTF-8 byte above 127, only ever matches
 * itself.
 */
#include "base/uStrings.h"

#include <charconv>

namespace brevant {

namespace {

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Only A to Z change; every other byte, including those above 127, comes back as it was.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string LowerCase(std::string text) {
    for (auto& c : text) c = LowerChar(c);
    return text;
}

std::string UpperCase(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    // Texts of different lengths can never match, and the check also keeps the loop from indexing
    // past the end of b.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    // Leading spaces and tabs are skipped first, then a single plus is dropped: " +42" gives 42,
    // "+-5" and "++5" give nothing, and "-5" reaches from_chars with its minus.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // from_chars takes a minus but no plus; a plus followed by a sign is no number.
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) return {};
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // ec rejects a text with no digits (empty, "+", "-") and a value out of the int64 range; ptr
    // != last rejects trailing text such as "12a" or "12 ".
    if (ec != std::errc() || ptr != last) return {};
    return value;
}

std::string PercentEncode(std::string_view text, std::string_view keep, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the most any byte can take ("%XX").
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // A zero byte is always encoded, even when keep happens to contain one.
        if (IsAsciiAlnum(c) || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low: byte 0xE9 gives "%E9", and a space without spaceAsPlus
            // gives "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace brevant
