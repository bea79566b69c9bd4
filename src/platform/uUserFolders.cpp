/*
 * Finds the home folder and the XDG base folders, each without trailing slashes. An absolute
 * environment variable wins; otherwise the XDG folders fall back to a default under HomeFolder,
 * which itself falls back to the password database entry of the real user ID.
 */
#include "platform/uUserFolders.h"

#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace brevant {

namespace {

std::string WithoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return WithoutTrailingSeparators(value);
}

std::string XdgFolder(const char* variable, const char* underHome) {
    std::string folder = AbsoluteVariable(variable);
    if (!folder.empty()) return folder;
    std::string home = HomeFolder();
    if (home.empty()) return {};
    // A home of "/" is not doubled: the config folder becomes "/.config", not "//.config".
    return (home == "/" ? std::string() : home) + underHome;
}

}  // namespace

std::string HomeFolder() {
    std::string home = AbsoluteVariable("HOME");
    if (!home.empty()) return home;
#ifndef _WIN32
    // Services, cron jobs and "env -i" start programs without HOME.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no limit, so 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return WithoutTrailingSeparators(found->pw_dir);
#endif
    return {};
}

std::string XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string XdgStateHome() { return XdgFolder("XDG_STATE_HOME", "/.local/state"); }
std::string XdgDataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string BrevantHome() {
    const char* value = std::getenv(BrevantHomeVariable);
    // The value is returned as set, relative or not, with nothing trimmed.
    return value ? std::string(value) : std::string();
}

}  // namespace brevant
