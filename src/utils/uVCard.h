#pragma once
// Contacts of vCard files (versions 2.1, 3 and 4): the formatted name and the
// first e-mail address of each card.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevant {

// Name and address pairs in file order. A later card with the same name
// replaces an earlier one's address and a card without an address removes
// an earlier one of that name, so each name appears once. A card without a
// formatted name takes its structured name, or else its address. Values
// marked QUOTED-PRINTABLE are decoded and a CHARSET other than UTF-8 is
// converted to UTF-8. Linear in the size of the text.
//
// When *cancel becomes true the parse stops early with what it has so far.
std::vector<std::pair<std::string, std::string>> ParseVCardContacts(const std::string& text,
                                                                    const std::atomic<bool>* cancel = nullptr);

// Reads and parses a file of at most MaxVCardFileSize bytes; raises
// EInOutError when it cannot be read or is larger.
std::vector<std::pair<std::string, std::string>> ReadVCardFile(const std::string& path,
                                                               const std::atomic<bool>* cancel = nullptr);

// Address books are small; anything larger is not one.
inline constexpr std::uintmax_t MaxVCardFileSize = 32u * 1024 * 1024;

}  // namespace brevant
