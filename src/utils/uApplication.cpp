/*
 * Works out the per-user data and log folders from BREVANT_HOME or the XDG bases, creates them
 * private to the user, checks that they can be written, and on a first start copies the settings
 * of an earlier install into the data folder. Folder paths are worked out again on every call and
 * end with a separator, so file names are appended directly. PrepareUserFolders runs the checks
 * and the copying; DataFolder, LogFolder and LogFilePath only compute paths and quietly create
 * missing folders.
 */
#include "utils/uApplication.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uExceptions.h"
#include "platform/uPlatform.h"
#include "utils/uIniFile.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {

const char* FolderName = "brevant";

// Empty stays empty, so callers can still test the result for "no folder".
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Made private to the user: the settings hold the account, the log pickup codes.
void CreatePrivateFolder(const std::string& folder) {
    // Errors are ignored here; PrepareUserFolders reports them through CheckWritableFolder.
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    // With mask 077 every folder created gets mode 0700; the previous mask is put back straight
    // after, since umask applies to the whole process.
    const mode_t oldMask = umask(077);
    fs::create_directories(folder, ec);
    umask(oldMask);
}

// BREVANT_HOME wins over the XDG base; with neither, the result is empty and nothing is created.
std::string UserFolder(const std::string& xdgBase) {
    const std::string home = BrevantHome();
    std::string folder;
    if (!home.empty())
        folder = home;
    else if (!xdgBase.empty())
        folder = xdgBase + "/" + FolderName;
    CreatePrivateFolder(folder);
    return WithSeparator(folder);
}

// Creates the folder when missing and proves it writable with a file that is
// removed again; the message says what for and the system's reason.
void CheckWritableFolder(const std::string& folder, const std::string& what) {
    // One trailing separator is dropped for the message, so "/home/u/.config/brevant/" shows as
    // "/home/u/.config/brevant"; a bare "/" is kept.
    const std::string shown = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    auto fail = [&](const std::string& reason) {
        throw EUserError("Brevant cannot keep its " + what + " in \"" + shown + "\": " + reason +
                         ".\nMake the folder writable, or name another one with BREVANT_HOME.");
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        const mode_t oldMask = umask(077);
        fs::create_directories(folder, ec);
        umask(oldMask);
        if (ec) fail(ec.message());
        if (!fs::is_directory(folder, ec)) fail("it is not a folder");
    }
    // Relies on the trailing separator to put the probe inside the folder; mkstemp replaces the
    // six X with a unique suffix and creates the file exclusively, so no existing file is touched.
    std::string probe = folder + ".write-check-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) fail(std::strerror(errno));
    close(fd);
    unlink(name.data());
}

// A file that only this user can have written: a regular file of theirs in a
// folder of theirs that nobody else may write.
bool OwnedByUserAlone(const std::string& path) {
    struct stat st {};
    // Needs the real user as owner and no write bit for group or others; any stat failure, such as
    // a missing path, gives false.
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
    return (st.st_mode & 022) == 0;
}

bool CopyIfPresent(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Never overwrites: an existing target, or a source that is not a regular file, gives false.
    if (!fs::is_regular_file(from, ec) || fs::exists(to, ec)) return false;
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    // A failed write throws EInOutError out of this function; the copy is then set to mode 0600.
    WriteFileAtomic(to, content);
    chmod(to.c_str(), 0600);
    return true;
}

}  // namespace

std::string DataFolder() { return UserFolder(XdgConfigHome()); }

std::string LogFolder() { return UserFolder(XdgStateHome()); }

std::string LogFilePath() {
    const std::string folder = LogFolder();
    return folder.empty() ? std::string() : folder + ApplicationTitle + ".log";
}

void AdoptEarlierSettings(const std::string& dataFolder, const std::string& earlierConfigFolder,
                          const std::string& programFolder) {
    std::error_code ec;
    // A Settings.ini already in the data folder means there is nothing to adopt.
    if (dataFolder.empty() || fs::exists(dataFolder + "Settings.ini", ec)) return;
    // equivalent keeps a folder from being copied onto itself and gives false when either folder
    // is missing, after which the copy finds no file. Deployment.ini is copied only when
    // Settings.ini came from the same folder, and that success ends the search.
    if (!earlierConfigFolder.empty() && !fs::equivalent(earlierConfigFolder, dataFolder, ec) &&
        CopyIfPresent(earlierConfigFolder + "Settings.ini", dataFolder + "Settings.ini")) {
        CopyIfPresent(earlierConfigFolder + "Deployment.ini", dataFolder + "Deployment.ini");
        return;
    }
    // Earlier versions wrote beside the program when they could (a per-user install).
    if (!programFolder.empty() && OwnedByUserAlone(programFolder) && OwnedByUserAlone(programFolder + "Settings.ini"))
        CopyIfPresent(programFolder + "Settings.ini", dataFolder + "Settings.ini");
}

void PrepareUserFolders() {
    const std::string dataFolder = DataFolder();
    const std::string logFolder = LogFolder();
    // Both are empty only when UserFolder had neither BREVANT_HOME nor an XDG base.
    if (dataFolder.empty() || logFolder.empty())
        throw EUserError(
            "Brevant cannot find your home folder: HOME is not set and the user has no home folder in the "
            "password database.\nName a folder for Brevant's files with BREVANT_HOME.");
    CheckWritableFolder(dataFolder, "settings");
    // Under BREVANT_HOME both folders are the same, so it is checked once.
    if (logFolder != dataFolder) CheckWritableFolder(logFolder, "log");
    if (BrevantHome().empty()) {
        const std::string config = XdgConfigHome();
        // The earlier folder is spelled with ApplicationTitle ("Brevant") and differs only in case
        // from the current "brevant" folder.
        AdoptEarlierSettings(dataFolder, config.empty() ? std::string() : config + "/" + ApplicationTitle + "/",
                             ProgramFolder());
    }
}

std::string ProgramVersion() {
#ifdef BREVANT_VERSION
    std::string version = BREVANT_VERSION;
#else
    std::string version = "0.0.0";
#endif
    int dots = 0;
    for (char c : version) dots += (c == '.');
    for (; dots < 3; ++dots) version += ".0";
    return version;
}

}  // namespace brevant
