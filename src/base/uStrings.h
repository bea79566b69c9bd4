#pragma once
// Text helpers that several layers share. ASCII only: the texts they work on
// (keys, header names, URLs, numbers) are ASCII by protocol, and a byte above
// 127 is left as it is.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace brevant {

std::string LowerCase(std::string text);
std::string UpperCase(std::string text);
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// A decimal integer: optional leading blanks (space, tab), one optional sign,
// at least one digit, nothing after. Empty when the text is anything else or
// the value does not fit T.
std::optional<std::int64_t> ParseInt64(std::string_view text);

template <typename T>
std::optional<T> ParseInteger(std::string_view text) {
    auto value = ParseInt64(text);
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max()) return {};
    return static_cast<T>(*value);
}

// Percent-encoding with upper-case hex digits. ASCII letters and digits and
// the characters of `keep` stay as they are; with spaceAsPlus a space becomes
// "+" (HTML form encoding).
std::string PercentEncode(std::string_view text, std::string_view keep, bool spaceAsPlus = false);

}  // namespace brevant
