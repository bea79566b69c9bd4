#pragma once
// What the core needs from the operating system: the program's own path, the
// desktop's opener and file manager, the documents folder and the facts that
// go into problem reports.

#include <cstdint>
#include <string>
#include <vector>

namespace brevant {

// Full path of the running executable.
std::string ProgramPath();
// Folder of the running executable, with a trailing separator.
std::string ProgramFolder();

// Opens a document, folder or link with the desktop's default handler. Returns
// at once; failures are not reported. `parameters` are handed to fileOrURL as
// one argument when fileOrURL is itself a program.
void ShellOpen(const std::string& fileOrURL, const std::string& parameters = "");

// Shows the folder of `path` in the file manager with the file selected where
// the file manager supports it. Returns at once.
void ShowFileInFileManager(const std::string& path);

// The user's documents folder without a trailing separator, or empty.
std::string GetDocumentsFolder();
// The user's download folder, whether it exists or not: XDG_DOWNLOAD_DIR of
// user-dirs.dirs unless that names the home folder itself, else ~/Downloads;
// empty without a home folder.
std::string GetDownloadsFolder();

// Facts for problem reports.
std::string GetOSName();     // "Debian GNU/Linux 12 (bookworm)"
std::string GetOSVersion();  // kernel name, release and machine

struct TMemoryInfo {
    std::uint64_t TotalBytes = 0;
    std::uint64_t AvailableBytes = 0;
};
TMemoryInfo GetMemoryInfo();

struct TDiskInfo {
    std::string MountPoint;
    std::string FileSystem;
    std::uint64_t TotalBytes = 0;
    std::uint64_t FreeBytes = 0;
};
// Local disks (pseudo and network file systems left out).
std::vector<TDiskInfo> GetDiskInfo();

}  // namespace brevant
