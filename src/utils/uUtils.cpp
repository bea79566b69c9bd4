/*
 * File access with user prompts, plus size texts, address checks and checksums. OpenFileWithRetry
 * loops while the answer is Yes and turns any other answer into an exception. CreateFileWithPrompt
 * first lets ConfirmOverwrite replace the path with a free name from MakeUniqueFileName.
 * FormatFileSize builds on FormatDecimal, IsValidEmail on per-part checks, and StreamCRC32 on a
 * table built on first use.
 */
#include "utils/uUtils.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "utils/uApplication.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {

std::shared_ptr<ILogger> Log() { return CreateLogger("uUtils"); }

// lstat: a dangling link also occupies the name.
bool SomethingExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<TFileStream> OpenFileWithRetry(const std::string& path, TFileMode mode) {
    // Only a Yes answer reaches the next pass, and every other answer leaves by an exception, so a
    // stream is returned or nothing is.
    for (;;) {
        std::string question;
        std::string reason;
        try {
            return std::make_unique<TFileStream>(path, mode);
        } catch (const EFileInUseError& e) {
            Log()->Print("File: %s, error: (%s) %s", path, ExceptionClassName(e), std::string(e.what()));
            reason = e.what();
            question = "It seems like file \"" + path + "\" is used by another program. Would you like to try again?";
        } catch (const std::exception& e) {
            Log()->Print("File: %s, error: (%s) %s", path, ExceptionClassName(e), std::string(e.what()));
            // Not in use: the system's own reason tells the person what to fix.
            reason = e.what();
            question = reason + ". Would you like to try again?";
        }
        const int answer = AskMessageBox(question, mbYesNo | mbIconWarning);
        // No answer at all differs from No: the system's reason travels on in EUserError.
        if (answer == idNoAnswer) throw EUserError(reason);
        if (answer != idYes) throw EAbort("Operation aborted");
    }
}

bool ConfirmOverwrite(std::string& path) {
    if (!SomethingExists(path)) return true;
    int answer =
        ShowMessageBox("File \"" + path + "\" already exists. Do you want to overwrite it?", mbYesNo | mbIconWarning);
    if (answer == idYes) return true;
    // Any answer but Yes keeps the existing file and moves path to the first free "name (n).ext".
    path = MakeUniqueFileName(path);
    return false;
}

std::unique_ptr<TFileStream> CreateFileWithPrompt(std::string& path) {
    // The result is ignored because path is final either way: the approved original or the renamed
    // one.
    ConfirmOverwrite(path);
    return OpenFileWithRetry(path, TFileMode::fmCreate);
}

std::string MakeUniqueFileName(const std::string& path) {
    if (!SomethingExists(path)) return path;
    fs::path p(path);
    std::string extension = p.extension().string();
    // Only the last extension is split off. "a/report.tar.gz" gives "a/report.tar (1).gz", then
    // "(2)" and so on. A name without an extension gets the number at its end.
    std::string stem = path.substr(0, path.size() - extension.size());
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!SomethingExists(candidate)) return candidate;
    }
}

void PreFillStream(TStream& stream, std::int64_t size) {
    constexpr std::int64_t BlockSize = 4194304;
    if (size <= 0) return;
    // The block is filled once and reused, and it is no larger than size. For 10485760 bytes, two
    // full 4194304-byte blocks are written, then a 2097152-byte rest.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(size, BlockSize)), 0xFF);
    for (std::int64_t i = 0; i < size / BlockSize; ++i) stream.WriteBuffer(block.data(), BlockSize);
    std::int64_t rest = size % BlockSize;
    if (rest > 0) stream.WriteBuffer(block.data(), static_cast<std::size_t>(rest));
}

std::int64_t FileSizeOf(const std::string& path) {
    std::error_code ec;
    // Directories and missing paths give -1 without prompting. A real file is opened, which may
    // still prompt or throw.
    if (!fs::is_regular_file(path, ec)) return -1;
    return OpenFileWithRetry(path, TFileMode::fmOpenRead)->GetSize();
}

namespace {
// The decimal pattern "#.##": at most two decimals, no trailing zeros, no
// bare point, no leading zero before the point, nothing at all for zero.
std::string FormatDecimal(double value) {
    // Traces: 0.5 gives "0.50", then "0.5", then ".5". 0.001 rounds to "0.00" and ends empty. -1.5
    // keeps its sign as "-1.5".
    std::string s = fmt::format("{:.2f}", value);
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (!s.empty() && s[0] == '0') s.erase(0, 1);
    if (s.empty()) return {};
    return negative ? "-" + s : s;
}
}  // namespace

std::string FormatFileSize(std::int64_t size) {
    // The thresholds are strict, so exactly 1024 stays "1024 bytes". 1536 gives 1.5, shown as "1.5
    // KB". 5242880 gives "5.00", trimmed to "5 MB".
    if (size > 1073741824) return FormatDecimal(size / 1073741824.0) + " GB";
    if (size > 1048576) return FormatDecimal(size / 1048576.0) + " MB";
    if (size > 1024) return FormatDecimal(size / 1024.0) + " KB";
    // The decimal format drops a lone zero; an empty file still has a size.
    if (size == 0) return "0 bytes";
    if (size == 1) return "1 byte";
    return FormatDecimal(static_cast<double>(size)) + " bytes";
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of an unquoted local part besides letters, digits and the dot.
bool IsLocalPartSymbol(char c) { return std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos; }

bool IsValidLocalPart(std::string_view local) {
    // An empty part before "@" fails here, as does one longer than 64 characters.
    if (local.empty() || local.size() > 64) return false;
    if (local.front() == '.' || local.back() == '.') return false;
    char previous = 0;
    for (char c : local) {
        if (c == '.') {
            if (previous == '.') return false;
        } else if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && !IsLocalPartSymbol(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

bool IsValidDomainLabel(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-') return false;
    return true;
}

bool IsValidTopLevelLabel(std::string_view label) {
    // A label starting with "xn--" (in this exact case) passes on its prefix when more follows.
    // Its characters were already checked as a domain label.
    if (label.size() > 4 && (label.substr(0, 4) == "xn--" || label.substr(0, 4) == "XN--")) return true;
    if (label.size() < 2) return false;
    for (char c : label)
        if (!IsAsciiLetter(c)) return false;
    return true;
}

}  // namespace

bool IsValidEmail(const std::string& address) {
    if (address.size() > 254) return false;
    const std::size_t at = address.find('@');
    // The address needs exactly one "@"; a second one anywhere after the first refuses it.
    if (at == std::string::npos || address.find('@', at + 1) != std::string::npos) return false;
    const std::string_view whole(address);
    if (!IsValidLocalPart(whole.substr(0, at))) return false;
    const std::string_view domain = whole.substr(at + 1);
    if (domain.empty() || domain.size() > 253) return false;
    std::size_t labels = 0;
    std::string_view last;
    // The loop walks the labels between dots. A leading, trailing or doubled dot yields an empty
    // label, which is refused. "mail.example.com" gives "mail", "example" and "com", and a lone
    // "localhost" fails the count of two.
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!IsValidDomainLabel(label)) return false;
        ++labels;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2 && IsValidTopLevelLabel(last);
}

std::string GetFileVersionString(const std::string& path) {
    std::error_code ec1, ec2;
    auto self = fs::weakly_canonical(ProgramPath(), ec1);
    auto other = fs::weakly_canonical(path, ec2);
    // A resolving error or a different file gives an empty string, so only this program's own path
    // yields a version.
    if (ec1 || ec2 || self.empty() || self != other) return {};
    return ProgramVersion();
}

std::uint32_t StreamCRC32(TStream& stream) {
    // The table is built once, on first use, as a function-local static. Each entry is the
    // checksum step for one byte value, so the loop below needs one lookup per byte.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint8_t buffer[2048];
    for (;;) {
        std::size_t n = stream.Read(buffer, sizeof(buffer));
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    }
    // The final inversion undoes the all-ones start, so an empty stream yields 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace brevant
