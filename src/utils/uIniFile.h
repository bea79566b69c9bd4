#pragma once
// INI files with the semantics of the Windows profile-string functions:
// section and key names match without regard to case, a value read back has
// the blanks around it and one pair of surrounding quotes removed and is cut
// to 2047 characters, new keys go to the end of their section, everything
// else in the file stays as it was.
//
// Every call opens, reads and (for writes) replaces the whole file, so the
// file may be shared by threads and processes: writers take an exclusive lock
// on a lock file beside it and replace the file atomically, so readers always
// see a whole file.

#include <string>
#include <utility>
#include <vector>

namespace brevant {

inline constexpr std::size_t IniMaxValueLength = 2047;

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Raises EInOutError "Unable to write to <file>" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    // Writes value only while the key still reads as `expected` (as
    // ReadString gives it), checked under the writers' lock; true when it did.
    bool ReplaceString(const std::string& section, const std::string& key, const std::string& expected,
                       const std::string& value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // The key names of a section, in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    // The key/value pairs of a section, in file order, values as ReadString gives them.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);

private:
    std::string FFileName;
};

// Text of a file as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 files
// (with their mark) are converted. A missing file reads as empty; `exists`
// tells the two apart.
std::string ReadTextFileUtf8(const std::string& path, bool* exists = nullptr);

// Replaces the file's content atomically (temporary file and rename) under
// the same lock the INI writers take. Raises EInOutError "Unable to write to <path>".
void WriteFileAtomic(const std::string& path, const std::string& content);

// Takes group and others' access away from a file of this user's (and the
// writers' lock beside it); nothing happens to a missing file or one of
// another owner. The settings hold the account and the address book.
void RestrictToOwner(const std::string& path);

// Splits text at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace brevant
