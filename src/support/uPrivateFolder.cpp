#include "support/uPrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uExceptions.h"

namespace brevant {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw EInOutError("The folder " + path + " cannot be used: " + why);
}

// A parent that others may change could have our folder renamed away and
// another put in its place; a sticky one (/tmp) lets nobody touch ours.
void CheckParent(const std::string& path) {
    const std::string parent = ParentOf(path);
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0) Refuse(path, std::strerror(errno));
    if (st.st_uid != geteuid() && st.st_uid != 0) Refuse(path, "its parent folder belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        Refuse(path, "others may change its parent folder");
}

void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
    if (errno != ENOENT) Refuse(path, std::strerror(errno));
    // Missing parents are ours alone too, like the folders of the XDG base directory rules.
    const std::string parent = ParentOf(path);
    if (parent == path || parent == "/" || parent == ".") Refuse(path, std::strerror(ENOENT));
    MakeFolder(parent);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Refuse(path, std::strerror(errno));
}

}  // namespace

std::string UserHomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string UserCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // The base directory rules: a relative value is invalid and ignored.
    if (cache && cache[0] == '/') return WithoutTrailingSlashes(cache);
    std::string home = UserHomeFolder();
    if (home.empty()) return {};
    return WithoutTrailingSlashes(home) + "/.cache";
}

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

void EnsurePrivateFolder(const std::string& folder) {
    const std::string path = WithoutTrailingSlashes(folder);
    if (path.empty() || path[0] != '/') Refuse(folder, "it is not an absolute path");
    // Nothing is made where others could swap it; missing parents are made private below.
    if (access(ParentOf(path).c_str(), F_OK) == 0) CheckParent(path);
    MakeFolder(path);
    // By descriptor, so that the folder checked is the folder narrowed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Refuse(path, errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : std::strerror(errno));
    struct stat st {};
    int rc = fstat(fd, &st);
    if (rc == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) rc = fchmod(fd, st.st_mode & 0700);
    int error = errno;
    close(fd);
    if (rc != 0) Refuse(path, std::strerror(error));
    if (st.st_uid != geteuid()) Refuse(path, "it belongs to another user");
    CheckParent(path);
}

std::string PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) return WithoutTrailingSlashes(runtime);
    // su, sudo and ssh without a login manager leave none: never fall back to a shared folder.
    const std::string cache = UserCacheFolder();
    if (cache.empty()) throw EInOutError("There is no private folder for the program's lock: no home folder");
    const std::string folder = cache + "/brevant/run";
    EnsurePrivateFolder(folder);
    return folder;
}

}  // namespace brevant
