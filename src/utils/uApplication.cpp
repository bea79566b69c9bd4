#include "utils/uApplication.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/uPlatform.h"

namespace fs = std::filesystem;

namespace brevant {

namespace {
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}
}  // namespace

std::string DataFolder() {
    const char* home = std::getenv(DataFolderVariable);
    if (home && *home) {
        std::error_code ec;
        fs::create_directories(home, ec);
        return WithSeparator(home);
    }

    std::string programFolder = ProgramFolder();
    if (!programFolder.empty() && access(programFolder.c_str(), W_OK) == 0) return programFolder;

    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (configHome && *configHome == '/') {
        base = configHome;
    } else {
        const char* userHome = std::getenv("HOME");
        base = std::string(userHome ? userHome : "") + "/.config";
    }
    std::string folder = base + "/" + ApplicationTitle;
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        chmod(folder.c_str(), 0700);
    }
    return WithSeparator(folder);
}

std::string LogFilePath() { return DataFolder() + ApplicationTitle + ".log"; }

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
