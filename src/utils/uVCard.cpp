#include "utils/uVCard.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include <iconv.h>

#include "base/uExceptions.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

using TContacts = std::vector<std::pair<std::string, std::string>>;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string_view Trimmed(std::string_view s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string Trim(std::string s) {
    std::string_view t = Trimmed(s);
    return std::string(t);
}

// Splits at `separator` outside double quotes (parameter values may quote it).
template <typename F>
void ForEachOutsideQuotes(std::string_view text, char separator, F f) {
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            f(text.substr(start, i - start));
            start = i + 1;
        }
    }
    f(text.substr(start));
}

std::size_t ColonOutsideQuotes(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

// The property name of a content line: before the parameters, without its group.
std::string_view PropertyName(std::string_view header) {
    std::string_view name = header.substr(0, header.find(';'));
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    return Trimmed(name);
}

struct TEncoding {
    bool QuotedPrintable = false;
    std::string Charset;  // empty: as it stands (UTF-8)
};

TEncoding EncodingOf(std::string_view header) {
    TEncoding encoding;
    bool first = true;
    ForEachOutsideQuotes(header, ';', [&](std::string_view parameter) {
        if (first) {  // the name
            first = false;
            return;
        }
        parameter = Trimmed(parameter);
        auto eq = parameter.find('=');
        std::string_view key = Trimmed(parameter.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : Trimmed(parameter.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Version 2.1 also writes the encoding as a bare parameter.
        if ((eq == std::string_view::npos && SameTextAscii(key, "QUOTED-PRINTABLE")) ||
            (SameTextAscii(key, "ENCODING") && SameTextAscii(value, "QUOTED-PRINTABLE")))
            encoding.QuotedPrintable = true;
        else if (SameTextAscii(key, "CHARSET"))
            encoding.Charset = std::string(value);
    });
    return encoding;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // A soft line break left at the very end is no character; a stray "=" stays.
        if (text[i] == '=' && i + 1 == text.size()) break;
        out += text[i];
    }
    return out;
}

// Converts from the charsets a card names to UTF-8; one converter per
// charset and parse.
class TCharsetConverter {
public:
    TCharsetConverter() = default;
    TCharsetConverter(const TCharsetConverter&) = delete;
    TCharsetConverter& operator=(const TCharsetConverter&) = delete;
    ~TCharsetConverter() {
        for (auto& [name, cd] : FOpen)
            if (cd != Invalid()) iconv_close(cd);
    }

    std::string ToUtf8(const std::string& bytes, const std::string& charset) {
        if (charset.empty() || SameTextAscii(charset, "UTF-8") || SameTextAscii(charset, "UTF8") ||
            SameTextAscii(charset, "US-ASCII"))
            return bytes;
        iconv_t cd = Converter(charset);
        if (cd == Invalid()) return bytes;  // unknown: kept as it came
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(bytes.size() * 2 + 16);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        std::size_t done = 0;
        while (inLeft > 0) {
            char* to = out.data() + done;
            std::size_t outLeft = out.size() - done;
            std::size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
            done = out.size() - outLeft;
            if (rc != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
            } else {
                // A byte the charset does not have, or a sequence cut short.
                if (out.size() - done < 3) out.resize(out.size() * 2);
                out.replace(done, 3, "\xEF\xBF\xBD");
                done += 3;
                if (errno == EINVAL) break;
                ++in;
                --inLeft;
            }
        }
        out.resize(done);
        return out;
    }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

    iconv_t Converter(const std::string& charset) {
        std::string key;
        for (char c : charset) key += LowerAscii(c);
        auto found = FOpen.find(key);
        if (found != FOpen.end()) return found->second;
        // A name from the file: only what charset names are made of.
        bool plain = !key.empty() && key.size() <= 40;
        for (char c : key)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                              c == ':' || c == '+');
        iconv_t cd = plain ? iconv_open("UTF-8", key.c_str()) : Invalid();
        FOpen.emplace(key, cd);
        return cd;
    }

    std::map<std::string, iconv_t> FOpen;
};

// Text value escapes: \\ \, \; \n.
std::string Unescape(std::string_view value) {
    if (value.find('\\') == std::string_view::npos) return std::string(Trimmed(value));
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            out += (next == 'n' || next == 'N') ? ' ' : next;
        } else {
            out += value[i];
        }
    }
    return Trim(std::move(out));
}

// Components of a structured value, split at unescaped semicolons.
std::vector<std::string_view> SplitComponents(std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        } else if (value[i] == ';') {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

// The contacts found so far, with an index by name: a later card of the same
// name finds its entry at once instead of searching the list. The index is
// an open-addressing table of entry numbers, which keeps lookups in a few
// cache lines even for hundreds of thousands of names.
class TContactList {
public:
    explicit TContactList(std::size_t expected) {
        FList.reserve(expected);
        FHashes.reserve(expected);
        Rehash(expected * 2);
    }

    void Set(std::string_view name, std::string_view address) {
        const std::size_t hash = std::hash<std::string_view>()(name);
        std::size_t slot = Find(name, hash);
        if (FSlots[slot] != Empty) {
            // An empty address removes it; a later card of this name comes at the end again.
            const std::uint32_t entry = FSlots[slot] - 1;
            FList[entry].second.assign(address);
            if (address.empty()) {
                FSlots[slot] = Removed;
                ++FRemoved;
            }
            return;
        }
        if (address.empty()) return;
        if ((FList.size() + FRemoved + 1) * 2 > FSlots.size()) {
            Rehash(FSlots.size() * 2);
            slot = Find(name, hash);
        }
        FList.emplace_back(std::string(name), std::string(address));
        FHashes.push_back(hash);
        FSlots[slot] = static_cast<std::uint32_t>(FList.size());
    }

    TContacts Take() {
        TContacts result;
        result.reserve(FList.size());
        for (auto& entry : FList)
            if (!entry.second.empty()) result.push_back(std::move(entry));
        FList.clear();
        return result;
    }

private:
    static constexpr std::uint32_t Empty = 0;
    static constexpr std::uint32_t Removed = UINT32_MAX;

    // The slot holding `name`, or the empty slot where it would go.
    std::size_t Find(std::string_view name, std::size_t hash) const {
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = FSlots[i];
            if (slot == Empty) return i;
            if (slot != Removed && FHashes[slot - 1] == hash && FList[slot - 1].first == name) return i;
        }
    }

    void Rehash(std::size_t wanted) {
        std::size_t size = 16;
        while (size < wanted) size *= 2;
        FSlots.assign(size, Empty);
        FRemoved = 0;
        const std::size_t mask = size - 1;
        for (std::size_t entry = 0; entry < FList.size(); ++entry) {
            if (FList[entry].second.empty()) continue;  // removed
            std::size_t i = FHashes[entry] & mask;
            while (FSlots[i] != Empty) i = (i + 1) & mask;
            FSlots[i] = static_cast<std::uint32_t>(entry + 1);
        }
    }

    TContacts FList;  // removed entries keep an empty address until Take
    std::vector<std::size_t> FHashes;
    std::vector<std::uint32_t> FSlots;  // entry number + 1; Empty or Removed
    std::size_t FRemoved = 0;
};

class TVCardParser {
public:
    explicit TVCardParser(std::size_t expectedCards) : FContacts(expectedCards) {}

    void Line(std::string_view line) {
        const std::size_t colon = ColonOutsideQuotes(line);
        if (colon == std::string_view::npos) return;
        const std::string_view header = line.substr(0, colon);
        const std::string_view raw = line.substr(colon + 1);
        const std::string_view name = PropertyName(header);
        if (SameTextAscii(name, "BEGIN")) {
            if (!SameTextAscii(Trimmed(raw), "VCARD")) return;
            FInCard = true;
            FFullName.clear();
            FStructuredName.clear();
            FEmail.clear();
        } else if (!FInCard) {
            return;
        } else if (SameTextAscii(name, "END")) {
            if (!SameTextAscii(Trimmed(raw), "VCARD")) return;
            FInCard = false;
            const std::string& shown = !FFullName.empty()         ? FFullName
                                       : !FStructuredName.empty() ? FStructuredName
                                                                  : FEmail;
            if (!shown.empty()) FContacts.Set(shown, FEmail);
        } else if (SameTextAscii(name, "FN")) {
            if (FFullName.empty()) FFullName = Text(header, raw);
        } else if (SameTextAscii(name, "N")) {
            if (FStructuredName.empty()) FStructuredName = NameFromStructured(raw, EncodingOf(header));
        } else if (SameTextAscii(name, "EMAIL")) {
            if (!FEmail.empty()) return;
            FEmail = Text(header, raw);
            if (FEmail.size() >= 7 && SameTextAscii(std::string_view(FEmail).substr(0, 7), "mailto:"))
                FEmail = Trim(FEmail.substr(7));
        }
    }

    // Whether the line starting a property asks for quoted-printable, whose
    // soft line breaks ("=" at the end) continue on the next line.
    static bool IsQuotedPrintable(std::string_view line) {
        const std::size_t colon = ColonOutsideQuotes(line);
        if (colon == std::string_view::npos) return false;
        const std::string_view header = line.substr(0, colon);
        if (header.find(';') == std::string_view::npos) return false;
        return EncodingOf(header).QuotedPrintable;
    }

    TContacts Take() { return FContacts.Take(); }

private:
    // A text value: decoded when its parameters say so, unescaped, trimmed.
    std::string Text(std::string_view header, std::string_view raw) {
        // Most values name no encoding: no parameter list to read.
        if (header.find(';') == std::string_view::npos) return Unescape(raw);
        return Unescape(Decode(raw, EncodingOf(header)));
    }

    std::string Decode(std::string_view raw, const TEncoding& encoding) {
        if (!encoding.QuotedPrintable && encoding.Charset.empty()) return std::string(raw);
        std::string bytes = encoding.QuotedPrintable ? DecodeQuotedPrintable(raw) : std::string(raw);
        return FConverter.ToUtf8(bytes, encoding.Charset);
    }

    // "Given Additional Family" from N (family;given;additional;prefix;suffix).
    std::string NameFromStructured(std::string_view raw, const TEncoding& encoding) {
        auto parts = SplitComponents(raw);
        std::string result;
        for (std::size_t index : {1u, 2u, 0u}) {
            if (index >= parts.size()) continue;
            std::string part = Unescape(Decode(parts[index], encoding));
            if (part.empty()) continue;
            if (!result.empty()) result += ' ';
            result += part;
        }
        return result;
    }

    TCharsetConverter FConverter;
    TContactList FContacts;
    bool FInCard = false;
    std::string FFullName, FStructuredName, FEmail;
};

}  // namespace

TContacts ParseVCardContacts(const std::string& text, const std::atomic<bool>* cancel) {
    // A card takes some 40 bytes at the least.
    TVCardParser parser(text.size() / 64);
    // Exports from some programs start with a byte-order mark.
    std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;

    // One logical line: a view into the text while nothing is folded, the
    // joined copy otherwise.
    std::string_view current;
    std::string joined;
    bool haveLine = false;
    bool quotedPrintable = false;
    auto flush = [&] {
        if (haveLine) parser.Line(current);
        haveLine = false;
    };
    std::size_t lines = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        std::string_view line(text.data() + pos, end - pos);
        // CR LF, LF or CR ends a line.
        pos = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
        if ((++lines & 0xFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) break;

        const bool folded = haveLine && !line.empty() && (line[0] == ' ' || line[0] == '\t');
        const bool softBreak = haveLine && !folded && quotedPrintable && !current.empty() && current.back() == '=';
        if (folded || softBreak) {
            if (current.data() != joined.data()) joined.assign(current);
            if (softBreak) joined.pop_back();
            joined.append(folded ? line.substr(1) : line);
            current = joined;
            continue;
        }
        flush();
        current = line;
        haveLine = true;
        quotedPrintable = TVCardParser::IsQuotedPrintable(line);
    }
    flush();
    return parser.Take();
}

TContacts ReadVCardFile(const std::string& path, const std::atomic<bool>* cancel) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw EInOutError("Unable to read " + path);
    if (std::filesystem::file_size(path, ec) > MaxVCardFileSize || ec)
        throw EInOutError("Unable to read " + path + ": not an address book file");
    bool exists = false;
    std::string text = ReadTextFileUtf8(path, &exists);
    if (!exists) throw EInOutError("Unable to read " + path);
    return ParseVCardContacts(text, cancel);
}

}  // namespace brevant
