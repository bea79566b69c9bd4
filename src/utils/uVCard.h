#pragma once
// Contacts of vCard files (versions 3 and 4): the formatted name and the
// first e-mail address of each card.

#include <string>
#include <utility>
#include <vector>

namespace brevant {

// Name and address pairs in file order. A later card with the same name
// replaces an earlier one and a card without an address is left out, so each
// name appears once. A card without a formatted name takes its structured name,
// or else its address.
std::vector<std::pair<std::string, std::string>> ParseVCardContacts(const std::string& text);

// Reads and parses a file; raises EInOutError when it cannot be read.
std::vector<std::pair<std::string, std::string>> ReadVCardFile(const std::string& path);

}  // namespace brevant
