/*
 * Gives the core the program's own location, a way to open files, links and folders with the
 * desktop's handlers, the user's documents and download folders, and system, memory and disk
 * facts. On Windows the answers come from the shell, the environment and the memory status call,
 * and the version and disk list are empty. Elsewhere openers are started with posix_spawnp and
 * reaped on detached threads so callers return at once, and the facts are read from
 * user-dirs.dirs, /etc/os-release, uname, /proc/meminfo and /proc/mounts.
 */
#include "platform/uPlatform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <mntent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
extern char** environ;
#endif

#include "base/uStrings.h"
#include "platform/uUserFolders.h"

namespace fs = std::filesystem;

namespace brevant {

#ifdef _WIN32

namespace {
std::string Utf8(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}
}  // namespace

std::string ProgramPath() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return Utf8(fs::path(std::wstring(buffer, n)));
}

void ShellOpen(const std::string& fileOrURL, const std::string& parameters) {
    ShellExecuteW(nullptr, L"open", fs::u8path(fileOrURL).c_str(),
                  parameters.empty() ? nullptr : fs::u8path(parameters).c_str(), nullptr, SW_SHOWNORMAL);
}

void ShowFileInFileManager(const std::string& path) { ShellOpen("explorer.exe", "/select,\"" + path + "\""); }

std::string GetDocumentsFolder() {
    wchar_t buffer[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buffer) != S_OK) return {};
    return Utf8(fs::path(buffer));
}

std::string GetDownloadsFolder() {
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    if (!profile) return {};
    fs::path folder = fs::path(profile) / L"Downloads";
    std::error_code ec;
    // On Windows an absent Downloads folder gives an empty result.
    return fs::is_directory(folder, ec) ? Utf8(folder) : std::string();
}

#else

std::string ProgramPath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // The symbolic link names the running executable; an empty path is returned when it cannot be
    // read.
    return ec ? std::string() : p.string();
}

namespace {

// Starts argv[0] from PATH with an argument vector (no shell) and reaps it
// on a thread of its own, so that the caller never waits. onExit gets the
// exit status (-1 when the program did not start).
template <typename OnExit>
void SpawnDetached(std::vector<std::string> args, OnExit onExit) {
    // The pointers point into args, which this function owns by value, so they stay valid through
    // the posix_spawnp call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's chatter does not belong on our terminal or in our pipes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno; any nonzero value counts as not started.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        onExit(-1);
        return;
    }
    // onExit is copied into the thread and runs there, not on the caller's thread, so a callback
    // runs concurrently with the caller.
    std::thread([pid, onExit]() mutable {
        int status = 0;
        // A wait interrupted by a signal is retried; an exit by signal is reported as -1.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        onExit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FileURI(const std::string& path) { return "file://" + PercentEncode(path, "/-_.~"); }

}  // namespace

void ShellOpen(const std::string& fileOrURL, const std::string& parameters) {
    if (fileOrURL.empty()) return;
    // Only a program that this user may run gets the parameters as its one argument; anything else
    // goes to xdg-open, where parameters are not passed on.
    if (!parameters.empty() && IsExecutableFile(fileOrURL)) {
        SpawnDetached({fileOrURL, parameters}, [](int) {});
        return;
    }
    // "--" is not understood by every xdg-open; a leading dash is made a path instead.
    std::string target = fileOrURL;
    // Example: -notes.txt becomes ./-notes.txt, so xdg-open does not take it for an option; the
    // earlier empty check keeps target[0] in range.
    if (target[0] == '-') target = "./" + target;
    SpawnDetached({"xdg-open", target}, [](int) {});
}

void ShowFileInFileManager(const std::string& path) {
    // A bare file name has no parent, so the current folder is opened instead.
    std::string folder = fs::path(path).parent_path().string();
    // push_back: assigning a literal here trips GCC 12's -Wrestrict false positive at -O3.
    if (folder.empty()) folder.push_back('.');
    // The percent-encoded URI holds no quote or backslash, so it is safe
    // inside the GVariant text.
    std::string items = "['" + FileURI(fs::absolute(path).string()) + "']";
    // The call asks the desktop's file manager over D-Bus to show the file selected; the empty
    // last argument fills the method's string parameter after the URI list.
    SpawnDetached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                   "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", items, ""},
                  [folder](int status) {
                      // This fallback runs on the reaper thread when gdbus fails or cannot start,
                      // opening just the folder.
                      if (status != 0) ShellOpen(folder);
                  });
}

namespace {

// The value of a folder key (XDG_DOCUMENTS_DIR=) in user-dirs.dirs, with $HOME expanded.
std::string XdgUserDir(const std::string& key) {
    std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    // Only the first line that starts with the key is used; if its value is rejected the result is
    // empty without looking further. A missing file reads as no lines.
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Example: "$HOME/Docs" with home /home/u is unquoted and becomes /home/u/Docs.
        if (value.rfind("$HOME", 0) == 0) value = HomeFolder() + value.substr(5);
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        // A folder set to the home folder itself means "none".
        if (value.empty() || value[0] != '/' || value == HomeFolder()) return {};
        return value;
    }
    return {};
}

}  // namespace

std::string GetDocumentsFolder() {
    std::string folder = XdgUserDir("XDG_DOCUMENTS_DIR=");
    if (!folder.empty()) return folder;
    std::string home = HomeFolder();
    if (home.empty()) return {};
    std::error_code ec;
    std::string documents = home + "/Documents";
    if (fs::is_directory(documents, ec)) return documents;
    return {};
}

std::string GetDownloadsFolder() {
    // The home folder itself never: there a received file could be a shell's start-up file.
    std::string folder = XdgUserDir("XDG_DOWNLOAD_DIR=");
    if (!folder.empty()) return folder;
    const std::string home = HomeFolder();
    if (home.empty() || home == "/") return {};
    return home + "/Downloads";
}

#endif

std::string ProgramFolder() {
    std::string path = ProgramPath();
    auto folder = fs::path(path).parent_path().string();
    if (folder.empty()) return {};
    // Example: /usr/bin/brevant gives /usr/bin/; an empty ProgramPath gives an empty folder.
    if (folder.back() != fs::path::preferred_separator) folder += fs::path::preferred_separator;
    return folder;
}

#ifdef _WIN32

std::string GetOSName() { return "Windows"; }
std::string GetOSVersion() { return {}; }
TMemoryInfo GetMemoryInfo() {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof(ms);
    GlobalMemoryStatusEx(&ms);
    return {ms.ullTotalPhys, ms.ullAvailPhys};
}
std::vector<TDiskInfo> GetDiskInfo() { return {}; }

#else

std::string GetOSName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of PRETTY_NAME=; a value wrapped in matching single or double quotes is
        // unwrapped.
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    struct utsname u {};
    if (uname(&u) == 0) return u.sysname;
    return "Linux";
}

std::string GetOSVersion() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

TMemoryInfo GetMemoryInfo() {
    TMemoryInfo info;
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kb = 0;
    std::string unit;
    // Each line is a name and a number in kB; getline drops the unit before the next pair. Reading
    // stops at the first line that does not fit.
    while (in >> name >> kb) {
        std::getline(in, unit);
        if (name == "MemTotal:") info.TotalBytes = kb * 1024;
        if (name == "MemAvailable:") info.AvailableBytes = kb * 1024;
    }
    if (info.TotalBytes == 0) {
        struct sysinfo si {};
        if (sysinfo(&si) == 0) {
            // This fallback runs only when MemTotal was not found, and reports free rather than
            // available memory, in units of mem_unit bytes.
            info.TotalBytes = std::uint64_t(si.totalram) * si.mem_unit;
            info.AvailableBytes = std::uint64_t(si.freeram) * si.mem_unit;
        }
    }
    return info;
}

std::vector<TDiskInfo> GetDiskInfo() {
    std::vector<TDiskInfo> disks;
    FILE* mounts = setmntent("/proc/mounts", "r");
    if (!mounts) return disks;
    struct mntent entry {};
    char buffer[4096];
    while (getmntent_r(mounts, &entry, buffer, sizeof(buffer))) {
        std::string device = entry.mnt_fsname;
        // Real disks show as device files; tmpfs, proc, overlay and shares do not.
        if (device.rfind("/dev/", 0) != 0) continue;
        // A mount point mounted more than once keeps only its first entry from /proc/mounts.
        if (std::any_of(disks.begin(), disks.end(), [&](const TDiskInfo& d) { return d.MountPoint == entry.mnt_dir; }))
            continue;
        struct statvfs sv {};
        if (statvfs(entry.mnt_dir, &sv) != 0) continue;
        // Sizes are block counts times the fragment size: 1000 blocks of 4096 bytes give 4096000
        // bytes. The free figure is f_bavail, the space open to unprivileged users.
        disks.push_back({entry.mnt_dir, entry.mnt_type, std::uint64_t(sv.f_blocks) * sv.f_frsize,
                         std::uint64_t(sv.f_bavail) * sv.f_frsize});
    }
    endmntent(mounts);
    return disks;
}

#endif

}  // namespace brevant
