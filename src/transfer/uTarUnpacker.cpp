#include "transfer/uTarUnpacker.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "base/uExceptions.h"
#include "transfer/uTarSource.h"
#include "utils/uReceivedNames.h"

namespace brevant {

namespace {

// --- names -----------------------------------------------------------------------

// One part of a member's path, cleaned as every received name is.
std::string CleanPart(const std::string& part) { return SafeReceivedPart(part); }

// The name libarchive read, as bytes: UTF-8 where the tar says so.
std::string Text(const char* utf8, const char* raw) {
    if (utf8) return utf8;
    return raw ? raw : "";
}

std::string EntryPath(archive_entry* e) { return Text(archive_entry_pathname_utf8(e), archive_entry_pathname(e)); }
std::string EntryHardlink(archive_entry* e) { return Text(archive_entry_hardlink_utf8(e), archive_entry_hardlink(e)); }
std::string EntrySymlink(archive_entry* e) { return Text(archive_entry_symlink_utf8(e), archive_entry_symlink(e)); }

// The refusal of a tar, with its cause; Unpack names the tar around it.
struct TRefused {
    std::string Cause;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// --- the tar file ----------------------------------------------------------------

class TReader {
public:
    explicit TReader(int fd) {
        FA = archive_read_new();
        if (!FA) throw std::bad_alloc();
        try {
            // Plain tar in its forms (ustar, pax, GNU) and nothing else: no
            // other format's reader sees what a stranger sent.
            if (archive_read_support_format_tar(FA) != ARCHIVE_OK)
                throw Exception(std::string("libarchive cannot read tar: ") + archive_error_string(FA));
            if (::lseek(fd, 0, SEEK_SET) != 0)
                throw EInOutError(std::string("Cannot read the tar: ") + strerror(errno));
            if (archive_read_open_fd(FA, fd, 1 << 16) != ARCHIVE_OK) throw TRefused{Damaged()};
        } catch (...) {
            archive_read_free(FA);
            throw;
        }
    }
    ~TReader() { archive_read_free(FA); }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;

    archive* Get() const { return FA; }
    // The next entry, or nullptr at the end. A warning (a name libarchive
    // could not convert to this locale) is no failure: the bytes are kept.
    archive_entry* Next() {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(FA, &e);
        if (r == ARCHIVE_EOF) return nullptr;
        if (r < ARCHIVE_WARN) throw TRefused{Damaged()};
        return e;
    }
    std::string Damaged() const {
        const char* text = archive_error_string(FA);
        return std::string("it is damaged or not a tar (") + (text ? text : "unknown error") + ")";
    }

private:
    archive* FA = nullptr;
};

// What pass one learnt about the tar, for pass two.
struct TPlan {
    bool StripTop = false;  // every member lies in one folder named after the tar
    std::int64_t Entries = 0;
};

// The folder name from the tar's name: "Holiday.tar" gives "Holiday".
std::string FolderName(const std::string& tarName) {
    std::string name = tarName;
    const auto cut = name.find_last_of('/');
    if (cut != std::string::npos) name = name.substr(cut + 1);
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".tar") name.resize(name.size() - 4);
    }
    name = CleanPart(name);
    if (name.empty()) name = "Received files";
    return name;
}

bool Under(const std::string& clean, const std::string& top) {
    return clean == top ||
           (clean.size() > top.size() && clean.compare(0, top.size(), top) == 0 && clean[top.size()] == '/');
}

// Strips the top folder from a cleaned path when the plan says so.
std::string Placed(const std::string& clean, const std::string& top, bool strip) {
    if (!strip) return clean;
    // Pass one saw every member under the top.
    if (!Under(clean, top)) throw TRefused{"it changed while it was being unpacked"};
    if (clean == top) return "";
    return clean.substr(top.size() + 1);
}

// A link's target stays inside when it is relative and never climbs: each
// step then goes down from the link's own folder, through other such links too.
std::string CheckedSymlink(const std::string& name, const std::string& target) {
    if (target.empty() || target.front() == '/')
        throw TRefused{"it holds a link that points out of its folder: " + Quoted(name) + " -> " + Quoted(target)};
    std::string clean;
    try {
        clean = CleanTarMemberPath(target);
    } catch (const EUserError&) {
        throw TRefused{"it holds a link that points out of its folder: " + Quoted(name) + " -> " + Quoted(target)};
    }
    if (clean.empty()) throw TRefused{"it holds a link to its own folder: " + Quoted(name)};
    return clean;
}

// The process's umask without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// Removes what a failed unpack wrote, folders whose mode keeps their owner
// out included. Links are removed, never followed.
void RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0700);
    std::error_code ec;
    std::vector<std::string> children;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path().string());
    for (const auto& child : children) RemoveTree(child);
    ::rmdir(path.c_str());
}

// Set-id and sticky bits are never restored, and nobody else may write what a
// stranger sent.
mode_t SafePermissions(mode_t mode) { return mode & 0775; }

}  // namespace

std::string CleanTarMemberPath(const std::string& path) {
    if (!path.empty() && path.front() == '/') throw EUserError("it holds an absolute path: " + Quoted(path));
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") throw EUserError("it holds a path that leads out of its folder: " + Quoted(path));
        if (!out.empty()) out += '/';
        out += CleanPart(part);
    }
    return out;
}

TTarUnpacker::TTarUnpacker(TTarUnpackOptions options) : FOptions(std::move(options)) {}

TTarUnpackResult TTarUnpacker::Unpack(const std::string& tarPath) {
    const std::string tarName = std::filesystem::path(tarPath).filename().string();
    TTarNameLocale names;
    auto refuse = [&](const std::string& cause) {
        return EUserError("Cannot unpack " + Quoted(tarName) + ": " + cause + ". It is kept as it arrived, in " +
                          Quoted(tarPath) + ".");
    };

    const int fd = ::open(tarPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw refuse(std::string("it cannot be opened (") + std::strerror(errno) + ")");
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeTar{fd};
    struct stat tarStat {};
    if (::fstat(fd, &tarStat) != 0 || !S_ISREG(tarStat.st_mode)) throw refuse("it is not a file");
    const std::int64_t tarSize = static_cast<std::int64_t>(tarStat.st_size);

    // The new folder sits beside the tar, under a path free of links: the
    // secure extraction refuses to write through any link on the way.
    std::error_code ec;
    const std::filesystem::path parent =
        std::filesystem::canonical(std::filesystem::absolute(tarPath, ec).parent_path(), ec);
    if (ec) throw refuse("its folder cannot be found (" + ec.message() + ")");
    const std::string folderName = FolderName(FOptions.SentName.empty() ? tarName : FOptions.SentName);

    // --- pass one: look at every entry; write nothing ---
    TPlan plan;
    try {
        TReader reader(fd);
        std::int64_t declared = 0;
        std::set<std::string> files;  // regular files so far, which hard links may name
        bool allUnderTop = true;
        std::string top;
        while (archive_entry* e = reader.Next()) {
            if (++plan.Entries > FOptions.MaxEntries)
                throw TRefused{"it holds more than " + std::to_string(FOptions.MaxEntries) + " files and folders"};
            const std::string name = EntryPath(e);
            std::string clean;
            try {
                clean = CleanTarMemberPath(name);
            } catch (const EUserError& error) {
                throw TRefused{error.what()};
            }
            const auto type = archive_entry_filetype(e);
            const std::string hardlink = archive_entry_hardlink(e) ? EntryHardlink(e) : std::string();
            if (!hardlink.empty()) {
                std::string target;
                try {
                    target = CleanTarMemberPath(hardlink);
                } catch (const EUserError&) {
                    target.clear();
                }
                if (target.empty() || files.count(target) == 0)
                    throw TRefused{"it holds a hard link to something that is not in it: " + Quoted(name) + " -> " +
                                   Quoted(hardlink)};
            } else if (type == AE_IFLNK) {
                CheckedSymlink(name, EntrySymlink(e));
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                throw TRefused{"it holds a device, pipe or socket: " + Quoted(name)};
            }
            if (clean.empty() && type != AE_IFDIR) throw TRefused{"it holds a file without a name"};
            const std::int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            // A tar never unpacks to more than itself: anything larger claims
            // space it does not carry (a sparse member, a lying header).
            if (size < 0 || size > tarSize - declared)
                throw TRefused{"its members are larger than the tar itself (at " + Quoted(name) + ")"};
            declared += size;
            if (type == AE_IFREG && hardlink.empty()) files.insert(clean);
            if (parent.string().size() + folderName.size() + 16 + clean.size() >= PATH_MAX)
                throw TRefused{"a path in it is too long: " + Quoted(name)};
            for (std::size_t s = 0, n; s <= clean.size(); s = n + 1) {
                n = clean.find('/', s);
                if (n == std::string::npos) n = clean.size();
                if (n - s > NAME_MAX) throw TRefused{"a name in it is too long: " + Quoted(name)};
            }
            if (!clean.empty()) {
                const std::string first = clean.substr(0, clean.find('/'));
                if (top.empty()) top = first;
                // Only a folder can become the new folder itself.
                if (first != top || (first == clean && type != AE_IFDIR)) allUnderTop = false;
            }
            if (archive_read_data_skip(reader.Get()) < ARCHIVE_WARN) throw TRefused{reader.Damaged()};
            if (FOptions.Stopped && FOptions.Stopped()) throw EAbort("Operation aborted");
        }
        plan.StripTop = allUnderTop && !top.empty() && top == folderName;
    } catch (const TRefused& refused) {
        throw refuse(refused.Cause);
    }

    // --- the folder ---
    std::string folder;
    for (int n = 0;; ++n) {
        folder = (parent / (n == 0 ? folderName : folderName + " (" + std::to_string(n) + ")")).string();
        // Private while it fills: nobody can put a link into it meanwhile.
        if (::mkdir(folder.c_str(), 0700) == 0) break;
        if (errno != EEXIST) throw refuse("the folder " + Quoted(folder) + " cannot be made (" + strerror(errno) + ")");
    }
    auto removeFolder = [&] { RemoveTree(folder); };

    // --- pass two: write ---
    TTarUnpackResult result;
    result.Folder = folder;
    archive* disk = archive_write_disk_new();
    if (!disk) throw std::bad_alloc();
    struct TFreeDisk {
        archive* A;
        ~TFreeDisk() { archive_write_free(A); }
    } freeDisk{disk};
    // The secure flags refuse ".." and writing through links. Paths are made
    // absolute under the new folder (checked above to be neither absolute nor
    // climbing), so the flag against absolute paths cannot be set here.
    archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    bool haveTop = false;
    mode_t topMode = 0;
    time_t topTime = 0;
    try {
        TReader reader(fd);
        std::int64_t written = 0;
        const std::string top = folderName;
        while (archive_entry* e = reader.Next()) {
            std::string clean;
            try {
                clean = Placed(CleanTarMemberPath(EntryPath(e)), top, plan.StripTop);
            } catch (const EUserError& error) {
                throw TRefused{error.what()};
            }
            const auto type = archive_entry_filetype(e);
            if (clean.empty()) {
                // The tar's own top: its mode and time go to the new folder.
                if (type == AE_IFDIR) {
                    haveTop = true;
                    topMode = SafePermissions(archive_entry_perm(e));
                    topTime = archive_entry_mtime(e);
                }
                continue;
            }
            const std::string hardlink = archive_entry_hardlink(e) ? EntryHardlink(e) : std::string();
            if (!hardlink.empty()) {
                std::string target;
                try {
                    target = Placed(CleanTarMemberPath(hardlink), top, plan.StripTop);
                } catch (const EUserError& error) {
                    throw TRefused{error.what()};
                }
                if (target.empty()) throw TRefused{"it holds a hard link to its own folder: " + Quoted(hardlink)};
                archive_entry_copy_hardlink(e, (folder + "/" + target).c_str());
            } else if (type == AE_IFLNK) {
                archive_entry_copy_symlink(e, CheckedSymlink(EntryPath(e), EntrySymlink(e)).c_str());
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                throw TRefused{"it holds a device, pipe or socket: " + Quoted(EntryPath(e))};
            }
            archive_entry_copy_pathname(e, (folder + "/" + clean).c_str());
            archive_entry_set_perm(e, SafePermissions(archive_entry_perm(e)));
            if (archive_write_header(disk, e) < ARCHIVE_WARN)
                throw TRefused{std::string("writing failed (") + archive_error_string(disk) + ")"};
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int r = archive_read_data_block(reader.Get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) throw TRefused{reader.Damaged()};
                written += static_cast<std::int64_t>(size);
                if (written > tarSize || offset < 0 || offset > tarSize)
                    throw TRefused{"its members are larger than the tar itself"};
                if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_WARN)
                    throw TRefused{std::string("writing failed (") + archive_error_string(disk) + ")"};
                if (FOptions.Stopped && FOptions.Stopped()) throw EAbort("Operation aborted");
                if (FOptions.OnProgress) FOptions.OnProgress(archive_filter_bytes(reader.Get(), -1), tarSize);
            }
            if (archive_write_finish_entry(disk) < ARCHIVE_WARN)
                throw TRefused{std::string("writing failed (") + archive_error_string(disk) + ")"};
            ++result.Entries;
            if (FOptions.Stopped && FOptions.Stopped()) throw EAbort("Operation aborted");
        }
        // Folders get their modes and times now that nothing more goes into them.
        if (archive_write_close(disk) != ARCHIVE_OK)
            throw TRefused{std::string("writing failed (") + archive_error_string(disk) + ")"};
    } catch (const TRefused& refused) {
        // Closed first: libarchive frees what it holds only then.
        archive_write_close(disk);
        removeFolder();
        throw refuse(refused.Cause);
    } catch (...) {
        archive_write_close(disk);
        removeFolder();
        throw;
    }

    const mode_t folderMode = haveTop ? topMode : (0777 & ~CurrentUmask());
    if (::chmod(folder.c_str(), folderMode) != 0) {
        // Not worth losing the unpack over: the folder stays private.
    }
    if (haveTop) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {topTime, 0}};
        ::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (FOptions.OnProgress) FOptions.OnProgress(tarSize, tarSize);
    result.TarRemoved = ::unlink(tarPath.c_str()) == 0;
    return result;
}

}  // namespace brevant
