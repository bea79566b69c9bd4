/*
 * Reads and edits INI files as lists of text lines and keeps the comments and layout of every line
 * it does not change. Each read loads and parses the whole file again; section and key names match
 * regardless of ASCII case, and the first match in file order wins. An edit takes an exclusive
 * lock on a side file "<name>.lock", reloads, changes the lines in memory and, when something
 * changed, writes a temporary file and renames it over the original. UTF-8 with or without a byte
 * order mark and UTF-16 with one are read; the joined lines are written with CRLF line ends.
 */
#include "utils/uIniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uExceptions.h"

namespace brevant {

namespace {

// Only ASCII letters are folded; all other bytes, including each byte of a UTF-8 sequence, must
// match exactly.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    // Only spaces and tabs count as blank; a string of blanks gives an empty result.
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// What the system reader returns for a raw value.
std::string CookValue(const std::string& raw) {
    std::string v = Trim(raw);
    // One pair of matching quotes is removed: "\"a b\"" gives "a b", while "\"a'" stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    // Cut at IniMaxValueLength characters, never inside a UTF-8 sequence.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut lands at the start of the
        // first character past the limit.
        if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) {
            if (chars == IniMaxValueLength) {
                v.resize(i);
                break;
            }
            ++chars;
        }
    }
    return v;
}

struct TLine {
    enum Kind {
        Other,
        Section,
        Key
    } kind = Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // raw value after the first "="
};

TLine Classify(const std::string& line) {
    TLine result;
    std::string t = Trim(line);
    // Blank lines and lines whose first non-blank is ';' are Other.
    if (t.empty() || t[0] == ';') return result;
    if (t[0] == '[') {
        auto close = t.find(']');
        result.kind = TLine::Section;
        // A header without ']' takes the rest of the line as its name.
        result.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return result;
    }
    // The untrimmed line is split at the first '=', so the value may itself hold '=' signs; a line
    // without '=' is Other.
    auto eq = line.find('=');
    if (eq == std::string::npos) return result;
    result.kind = TLine::Key;
    result.name = Trim(line.substr(0, eq));
    result.value = line.substr(eq + 1);
    return result;
}

// Calls f(index, line) for each key line of the named section(s).
template <typename F>
void ForEachKey(const std::vector<std::string>& lines, const std::string& section, F f) {
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TLine l = Classify(lines[i]);
        // Every header with the section's name is entered, so a section split over several headers
        // reads as one. Key lines with an empty name are skipped, and f returning false stops the
        // walk.
        if (l.kind == TLine::Section)
            inside = SameText(l.name, section);
        else if (l.kind == TLine::Key && inside && !l.name.empty()) {
            if (!f(i, l)) return;
        }
    }
}

// A missing file reads as no lines.
std::vector<std::string> LoadLines(const std::string& fileName) { return SplitLines(ReadTextFileUtf8(fileName)); }

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (auto& l : lines) {
        text += l;
        // Every line, the last one included, ends with CRLF.
        text += "\r\n";
    }
    return text;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A trailing odd byte is dropped. A high surrogate followed by a low one forms one code point,
// e.g. D800 DC00 gives 0x10000; any unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    std::string out;
    std::size_t n = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            std::uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

// An exclusive lock on "<path>.lock", held for the life of the object.
class TWriteLock {
public:
    explicit TWriteLock(const std::string& path) {
        std::string lockName = path + ".lock";
        // The lock file stays in place after use; only the flock on it keeps writers of the same
        // file apart.
        FHandle = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FHandle < 0) throw EInOutError("Unable to write to " + path);
        // A wait cut short by a signal is retried; any other error closes the descriptor and
        // throws.
        while (flock(FHandle, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(FHandle);
                throw EInOutError("Unable to write to " + path);
            }
        }
    }
    // Closing the descriptor releases the flock.
    ~TWriteLock() { close(FHandle); }
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

private:
    int FHandle = -1;
};

void ReplaceFileContent(const std::string& path, const std::string& content) {
    // The temporary file sits beside the target so that rename replaces it in one step on the same
    // file system; readers see either the old content or the new.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) throw EInOutError("Unable to write to " + path);
    struct stat st {};
    // The owner's bits only: an earlier version may have left the file readable to all.
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 0700) : 0600);
    const char* p = content.data();
    std::size_t left = content.size();
    bool ok = true;
    // write may store fewer bytes than asked; the loop goes on from where it stopped and retries
    // on EINTR.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // fsync comes before rename so that the renamed file already holds the whole content.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    // On any failure the temporary file is removed and the original is left as it was.
    if (!ok || rename(temp.data(), path.c_str()) != 0) {
        unlink(temp.data());
        throw EInOutError("Unable to write to " + path);
    }
}

void CheckName(const std::string& what, const std::string& name, const std::string& forbidden) {
    // Such a name would be read back as something else, or write extra lines.
    if (Trim(name).empty() || name.find_first_of(forbidden) != std::string::npos || Trim(name) != name)
        throw EConvertError("Invalid INI " + what + " name \"" + name + "\"");
}

template <typename Edit>
void EditFile(const std::string& fileName, Edit edit) {
    // The lock is taken before the file is read, so two edits of one file cannot interleave and
    // lose each other's change.
    TWriteLock lock(fileName);
    // A file the user made read-only is not replaced behind their back.
    if (access(fileName.c_str(), F_OK) == 0 && access(fileName.c_str(), W_OK) != 0)
        throw EInOutError("Unable to write to " + fileName);
    std::vector<std::string> lines = LoadLines(fileName);
    // An edit that returns false leaves the file untouched, so a missing file is not created.
    if (edit(lines)) ReplaceFileContent(fileName, JoinLines(lines));
}

}  // namespace

// CR, LF and CRLF each end a line: "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "" and
// "b". Text after the last break forms the last line; a final break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string ReadTextFileUtf8(const std::string& path, bool* exists) {
    std::ifstream in(path, std::ios::binary);
    // exists reports only whether the file could be opened; a file that cannot be opened gives
    // empty text.
    if (exists) *exists = static_cast<bool>(in);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EInOutError("Unable to read " + path);
    // compare against a shorter string simply does not match, so files under three bytes come back
    // as they are.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16ToUtf8(bytes.substr(2), true);
    return bytes;
}

void RestrictToOwner(const std::string& path) {
    for (const std::string& name : {path, path + ".lock"}) {
        // By descriptor, so that the file checked is the file changed.
        int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
            fchmod(fd, st.st_mode & 0700);
        close(fd);
    }
}

void WriteFileAtomic(const std::string& path, const std::string& content) {
    // Takes the same lock as EditFile, so whole-file writes and INI edits of one path do not
    // overlap.
    TWriteLock lock(path);
    ReplaceFileContent(path, content);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::optional<std::string> found;
    // The key is trimmed but the section is not; a key present with an empty value returns "", not
    // the default.
    std::string k = Trim(key);
    ForEachKey(LoadLines(FFileName), section, [&](std::size_t, const TLine& l) {
        if (!SameText(l.name, k)) return true;
        found = l.value;
        return false;
    });
    return found ? CookValue(*found) : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Names are checked before the lock is taken, so an invalid name throws without touching the
    // file.
    CheckName("section", section, "[]\r\n");
    CheckName("key", key, "=\r\n[;");
    // A line break would end the value and start lines of its own.
    std::string v = value;
    for (auto& c : v)
        if (c == '\r' || c == '\n') c = ' ';

    EditFile(FFileName, [&](std::vector<std::string>& lines) {
        std::optional<std::size_t> keyLine;
        ForEachKey(lines, section, [&](std::size_t i, const TLine& l) {
            if (!SameText(l.name, key)) return true;
            keyLine = i;
            return false;
        });
        if (keyLine) {
            // Keeps the file's spelling of the key and drops blanks around "="; only the first
            // occurrence changes.
            lines[*keyLine] = Classify(lines[*keyLine]).name + "=" + v;
            return true;
        }
        // New key: after the last non-blank line of the first such section.
        std::optional<std::size_t> insertAt;
        bool inside = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            TLine l = Classify(lines[i]);
            if (l.kind == TLine::Section) {
                // The search ends at the header after the first matching one, so later headers of
                // the same name are not used.
                if (inside) break;
                inside = SameText(l.name, section);
                if (inside) insertAt = i + 1;
            } else if (inside && !Trim(lines[i]).empty()) {
                insertAt = i + 1;
            }
        }
        if (insertAt) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), key + "=" + v);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + v);
        }
        return true;
    });
}

bool TIniFile::ReplaceString(const std::string& section, const std::string& key, const std::string& expected,
                             const std::string& value) {
    CheckName("section", section, "[]\r\n");
    CheckName("key", key, "=\r\n[;");
    std::string v = value;
    for (auto& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    bool replaced = false;
    EditFile(FFileName, [&](std::vector<std::string>& lines) {
        ForEachKey(lines, section, [&](std::size_t i, const TLine& l) {
            if (!SameText(l.name, key)) return true;
            // The stored value is compared after CookValue (trimmed, unquoted, cut) and with case;
            // only the first occurrence of the key counts, and a missing key never matches, even
            // when expected is empty.
            if (CookValue(l.value) == expected) {
                lines[i] = l.name + "=" + v;
                replaced = true;
            }
            return false;
        });
        // Without a match nothing is written.
        return replaced;
    });
    return replaced;
}

bool TIniFile::SectionExists(const std::string& section) const {
    for (auto& line : LoadLines(FFileName)) {
        TLine l = Classify(line);
        if (l.kind == TLine::Section && SameText(l.name, section)) return true;
    }
    return false;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    bool found = false;
    ForEachKey(LoadLines(FFileName), section, [&](std::size_t, const TLine& l) {
        // Stops at the first key of that name.
        found = SameText(l.name, Trim(key));
        return !found;
    });
    return found;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> names;
    ForEachKey(LoadLines(FFileName), section, [&](std::size_t, const TLine& l) {
        // A name repeated in any case is listed once, with the spelling seen first.
        for (auto& n : names)
            if (SameText(n, l.name)) return true;
        names.push_back(l.name);
        return true;
    });
    return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> values;
    ForEachKey(LoadLines(FFileName), section, [&](std::size_t, const TLine& l) {
        // The first value of a repeated key wins, as in ReadString.
        for (auto& v : values)
            if (SameText(v.first, l.name)) return true;
        values.emplace_back(l.name, CookValue(l.value));
        return true;
    });
    return values;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    // Only the first occurrence is removed; the key name is not checked, and a missing key leaves
    // the file unwritten.
    EditFile(FFileName, [&](std::vector<std::string>& lines) {
        std::optional<std::size_t> keyLine;
        ForEachKey(lines, section, [&](std::size_t i, const TLine& l) {
            if (!SameText(l.name, Trim(key))) return true;
            keyLine = i;
            return false;
        });
        if (!keyLine) return false;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*keyLine));
        return true;
    });
}

void TIniFile::EraseSection(const std::string& section) {
    EditFile(FFileName, [&](std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        bool inside = false;
        bool changed = false;
        for (auto& line : lines) {
            TLine l = Classify(line);
            // Every header of that name starts a run that lasts until a header of another name;
            // each such run, with its comments and blank lines, is dropped.
            if (l.kind == TLine::Section) inside = SameText(l.name, section);
            if (inside)
                changed = true;
            else
                kept.push_back(line);
        }
        if (changed) lines = std::move(kept);
        return changed;
    });
}

}  // namespace brevant
