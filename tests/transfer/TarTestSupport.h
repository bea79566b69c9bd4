#pragma once
// Trees of files made for the tar tests, and what a tree looks like when it
// is compared with another: paths, kinds, sizes, contents, modes and times.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brevant::test {

// Writes size bytes that depend on seed and the offset, so that two files
// differ and a moved byte shows.
void WriteSample(const std::string& path, std::int64_t size, unsigned seed = 1);
void MakeFolder(const std::string& path);
// Sets the modification time (whole seconds) of a file or folder, not following a link.
void SetModified(const std::string& path, std::int64_t seconds);

struct TTreeEntry {
    char Kind = '?';  // 'f' file, 'd' folder, 'l' link
    std::int64_t Size = 0;
    std::uint32_t Mode = 0;  // permission bits
    std::int64_t Modified = 0;
    std::string Content;  // a file's bytes; a link's target
    bool operator==(const TTreeEntry&) const = default;
};

// Everything under root by relative path (root itself not included). Folder
// times are left out when withFolderTimes is false.
std::map<std::string, TTreeEntry> ReadTree(const std::string& root, bool withFolderTimes = true);

// What differs between two trees, one line per path; empty when they match.
std::string TreeDifferences(const std::map<std::string, TTreeEntry>& expected,
                            const std::map<std::string, TTreeEntry>& actual);

// Writes the tar of paths as this program sends it into dest; returns dest.
std::string MakeTarFile(const std::vector<std::string>& paths, const std::string& dest);

// Runs a shell command; its exit status.
int RunCommand(const std::string& command);

// Runs body as an ordinary user (nobody) in a child process when this test
// runs as root, who reads anything; returns what body returned, or "crashed".
std::string AsOrdinaryUser(const std::function<std::string()>& body);

}  // namespace brevant::test
