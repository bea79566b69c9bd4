#include "utils/uVCard.h"

#include <filesystem>
#include <optional>

#include "base/uExceptions.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

// Address books are small; anything this large is not one.
constexpr std::uintmax_t MaxVCardFileSize = 32u * 1024 * 1024;

std::string Upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Physical lines joined where the next one starts with a blank (folding).
std::vector<std::string> UnfoldLines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& line : SplitLines(text)) {
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

struct TProperty {
    std::string Name;  // upper case, group prefix removed
    std::string Value;
};

std::optional<TProperty> SplitProperty(const std::string& line) {
    // The value starts at the first colon outside a quoted parameter value.
    bool quoted = false;
    std::size_t colon = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return std::nullopt;
    std::string name = line.substr(0, colon);
    name = name.substr(0, name.find(';'));
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    return TProperty{Upper(Trim(name)), line.substr(colon + 1)};
}

// Text value escapes: \\ \, \; \n.
std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            out += (next == 'n' || next == 'N') ? ' ' : next;
        } else {
            out += value[i];
        }
    }
    return Trim(out);
}

// Components of a structured value, split at unescaped semicolons.
std::vector<std::string> SplitComponents(const std::string& value) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    return parts;
}

// "Given Additional Family" from N (family;given;additional;prefix;suffix).
std::string NameFromStructured(const std::string& value) {
    auto parts = SplitComponents(value);
    std::string result;
    for (std::size_t index : {1u, 2u, 0u}) {
        if (index >= parts.size()) continue;
        std::string part = Unescape(parts[index]);
        if (part.empty()) continue;
        if (!result.empty()) result += ' ';
        result += part;
    }
    return result;
}

void SetEntry(std::vector<std::pair<std::string, std::string>>& list, const std::string& name,
              const std::string& address) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first != name) continue;
        if (address.empty())
            list.erase(it);
        else
            it->second = address;
        return;
    }
    if (!address.empty()) list.emplace_back(name, address);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseVCardContacts(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> contacts;
    bool inCard = false;
    std::string fullName, structuredName, email;
    // Exports from some programs start with a byte-order mark.
    const std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (auto& line : UnfoldLines(text.substr(start))) {
        auto property = SplitProperty(line);
        if (!property) continue;
        const std::string value = Trim(property->Value);
        if (property->Name == "BEGIN" && Upper(value) == "VCARD") {
            inCard = true;
            fullName.clear();
            structuredName.clear();
            email.clear();
        } else if (!inCard) {
            continue;
        } else if (property->Name == "END" && Upper(value) == "VCARD") {
            inCard = false;
            std::string name = !fullName.empty() ? fullName : !structuredName.empty() ? structuredName : email;
            if (!name.empty()) SetEntry(contacts, name, email);
        } else if (property->Name == "FN" && fullName.empty()) {
            fullName = Unescape(value);
        } else if (property->Name == "N" && structuredName.empty()) {
            structuredName = NameFromStructured(value);
        } else if (property->Name == "EMAIL" && email.empty()) {
            email = Unescape(value);
            if (Upper(email.substr(0, 7)) == "MAILTO:") email = Trim(email.substr(7));
        }
    }
    return contacts;
}

std::vector<std::pair<std::string, std::string>> ReadVCardFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw EInOutError("Unable to read " + path);
    if (std::filesystem::file_size(path, ec) > MaxVCardFileSize || ec)
        throw EInOutError("Unable to read " + path + ": not an address book file");
    bool exists = false;
    std::string text = ReadTextFileUtf8(path, &exists);
    if (!exists) throw EInOutError("Unable to read " + path);
    return ParseVCardContacts(text);
}

}  // namespace brevant
