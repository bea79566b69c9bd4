#include "utils/uReceivedNames.h"

#include "base/uExceptions.h"
#include "base/uUnicode.h"

namespace brevant {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides and isolates: they reorder what follows them.
bool IsBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Unicode's format characters (category Cf), as of Unicode 15.
bool IsFormatCharacter(char32_t c) {
    static constexpr struct {
        char32_t First, Last;
    } ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : ranges)
        if (c >= range.First && c <= range.Last) return true;
    return false;
}

// Characters that are not format characters but show nothing all the same:
// fillers, joiners, free variation selectors of scripts, noncharacters of
// the specials block, unassigned tag-plane code points.
bool IsOtherInvisible(char32_t c) {
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
           c == 0x3164 || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || c == 0xE0000 ||
           (c >= 0xE0002 && c <= 0xE001F) || (c >= 0xE0080 && c <= 0xE00FF) || (c >= 0xE01F0 && c <= 0xE0FFF);
}

bool IsLineOrParagraphSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// Drawn like a slash or a backslash: a name holding one would read as a path.
bool IsSlashLookAlike(char32_t c) {
    switch (c) {
        case '\\':
        case 0x1735:
        case 0x2044:
        case 0x2215:
        case 0x2216:
        case 0x2571:
        case 0x2572:
        case 0x29F5:
        case 0x29F8:
        case 0x29F9:
        case 0x3033:
        case 0xFE68:
        case 0xFF0F:
        case 0xFF3C: return true;
        default: return false;
    }
}

// Space separators (category Zs).
bool IsBlank(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// How a part of a received folder differs from a single received name.
enum class TNameKind {
    Single,      // controls refuse the name; runs of blanks collapse, blanks at the ends go
    FolderPart,  // controls become "_"; blanks stay as sent
};

// The element's characters with the invisible and look-alike ones replaced
// and, for a single name, runs of blanks collapsed; raises for what cannot be
// shown honestly.
std::string CleanCharacters(const std::string& element, TNameKind kind) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(element.data());
    const auto* end = p + element.size();
    std::size_t blanks = 0;  // of the run being read
    std::string run;         // the run itself, kept when it is a single blank
    while (p < end) {
        const auto* start = p;
        const char32_t c = NextCodePoint(p, end);
        if (IsControl(c) || IsBidiControl(c)) {
            if (kind == TNameKind::Single)
                throw EUserError("The file name of this transfer holds control characters and cannot be used");
            out += '_';
            continue;
        }
        if (kind == TNameKind::Single && IsBlank(c)) {
            ++blanks;
            run.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
            continue;
        }
        // Blanks at the start go; so do those at the end, whose run never ends.
        if (blanks > 0 && !out.empty()) out += blanks == 1 ? run : std::string(" ");
        blanks = 0;
        const bool realReplacement = p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD;
        const bool malformed = c == 0xFFFD && !realReplacement;
        if (malformed || IsFormatCharacter(c) || IsOtherInvisible(c) || IsLineOrParagraphSeparator(c) ||
            IsSlashLookAlike(c)) {
            out += '_';
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Cut to MaxReceivedNameBytes, keeping a short extension and whole UTF-8 characters.
std::string ShortenName(const std::string& name) {
    if (name.size() <= MaxReceivedNameBytes) return name;
    std::string extension;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    std::size_t keep = MaxReceivedNameBytes - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + extension;
}

// Leading dots become "_": a received file is never hidden, and never a
// shell's start-up file.
void HideNoDot(std::string& name) {
    for (std::size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
}

}  // namespace

std::string SafeReceivedName(const std::string& name) {
    const auto cut = name.find_last_of("/\\");
    const std::string element = cut == std::string::npos ? name : name.substr(cut + 1);
    if (element.empty() || element == "." || element == "..")
        throw EUserError("The file name of this transfer cannot be used: \"" + name + "\"");
    std::string clean = CleanCharacters(element, TNameKind::Single);
    if (clean.empty()) throw EUserError("The file name of this transfer cannot be used: \"" + name + "\"");
    HideNoDot(clean);
    return ShortenName(clean);
}

std::string SafeReceivedPart(const std::string& part) {
    std::string clean = CleanCharacters(part, TNameKind::FolderPart);
    HideNoDot(clean);
    return clean;
}

}  // namespace brevant
