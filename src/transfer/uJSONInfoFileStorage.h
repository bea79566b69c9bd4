#pragma once
// The descriptor as JSON: parsed with any member order and whitespace, rendered
// in one fixed layout (sorted members, CR LF, one-space indent, ASCII escapes).

#include "transfer/uQzoInfoFile.h"

namespace brevant {

class TJSONInfoFileStorage : public IInfoFileStorage {
public:
    bool TryParse(const std::string& Content, TQzoInfoFile& InfoFile) override;
    std::string Save(const TQzoInfoFile& InfoFile) override;
};

// A UTF-8 string as a JSON string literal, quotes included: every character
// outside printable ASCII escaped, those beyond the 16-bit range as surrogate
// pairs. A byte that is not part of valid UTF-8 becomes \ufffd.
std::string JSONQuote(const std::string& text);

}  // namespace brevant
