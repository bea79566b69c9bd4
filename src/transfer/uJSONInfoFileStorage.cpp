#include "transfer/uJSONInfoFileStorage.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/uUnicode.h"

namespace brevant {

namespace {

using json = nlohmann::json;

void AppendUnit(std::string& out, unsigned unit) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Member values: absent or of another type take the default; a number that is
// not a whole signed 64-bit value makes the descriptor unusable (nullopt).
std::optional<std::int64_t> Int64Member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    double value = it->get<double>();
    // An integer literal beyond the 64-bit range arrives here rounded, possibly to
    // exactly -2^63: both bounds are exclusive so that it is never taken.
    if (!std::isfinite(value) || value != std::trunc(value) || value <= -9223372036854775808.0 ||
        value >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string StringMember(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

}  // namespace

std::string JSONQuote(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t cp = NextCodePoint(p, end);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (cp >= 0x10000) {
                    AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
                    AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else if (cp < 32 || cp > 127) {
                    AppendUnit(out, static_cast<unsigned>(cp));
                } else {
                    out += static_cast<char>(cp);
                }
        }
    }
    out += '"';
    return out;
}

bool TJSONInfoFileStorage::TryParse(const std::string& Content, TQzoInfoFile& InfoFile) {
    try {
        json root = json::parse(Content, nullptr, /*allow_exceptions=*/false);
        if (!root.is_object()) return false;
        if (StringMember(root, "Format") != "JSON 1") return false;
        TQzoInfoFile parsed;
        parsed.FileName = StringMember(root, "FileName");
        parsed.Processor = StringMember(root, "Processor");
        // Unknown values are kept: IsTar() is false for them, so the file is
        // handed over as it came.
        parsed.Content = StringMember(root, "Content");
        auto fileSize = Int64Member(root, "FileSize");
        auto chunkSize = Int64Member(root, "ChunkSize");
        if (!fileSize || !chunkSize) return false;
        parsed.FileSize = *fileSize;
        parsed.ChunkSize = *chunkSize;

        auto chunks = root.find("Chunks");
        if (chunks != root.end()) {
            // A chunk list that cannot be read would leave holes in the file.
            if (!chunks->is_array()) return false;
            for (const auto& element : *chunks) {
                if (!element.is_object()) return false;
                auto offset = Int64Member(element, "Offset");
                if (!offset) return false;
                auto& chunk = parsed.AddChunk();
                chunk.Name = StringMember(element, "Name");
                chunk.Offset = *offset;
            }
        }

        // Older descriptors name the compression codec "LZip" or not at all.
        if (parsed.Processor.empty() || parsed.Processor == "LZip") parsed.Processor = "LZip (default)";
        InfoFile = std::move(parsed);
        return true;
    } catch (...) {
        // Nothing in here is meant to raise; whatever does is bad content.
        return false;
    }
}

std::string TJSONInfoFileStorage::Save(const TQzoInfoFile& InfoFile) {
    const std::string nl = "\r\n";
    std::string out = "{" + nl;
    out += " \"ChunkSize\": " + std::to_string(InfoFile.ChunkSize) + "," + nl;
    out += " \"Chunks\": [";
    if (InfoFile.ChunksCount() == 0) {
        out += "]";
    } else {
        for (std::int64_t i = 0; i < InfoFile.ChunksCount(); ++i) {
            const auto& chunk = InfoFile.Chunk(i);
            out += i == 0 ? nl + "  {" + nl : "},{" + nl;
            out += "   \"Name\": " + JSONQuote(chunk.Name) + "," + nl;
            out += "   \"Offset\": " + std::to_string(chunk.Offset) + nl;
            out += "  ";
        }
        out += "}]";
    }
    out += "," + nl;
    if (!InfoFile.Content.empty()) out += " \"Content\": " + JSONQuote(InfoFile.Content) + "," + nl;
    out += " \"FileName\": " + JSONQuote(InfoFile.FileName) + "," + nl;
    out += " \"FileSize\": " + std::to_string(InfoFile.FileSize) + "," + nl;
    out += " \"Format\": \"JSON 1\"," + nl;
    out += " \"Processor\": " + JSONQuote(InfoFile.Processor) + nl;
    out += "}";
    return out;
}

}  // namespace brevant
