#include "transfer/uTarSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <archive.h>
#include <archive_entry.h>

namespace brevant {

namespace {

// Bytes of a file handed to libarchive at once: the stream's memory beyond
// the caller's buffer.
constexpr std::size_t ReadPiece = 1 << 20;

constexpr std::int64_t Block = 512;
// Two zero blocks end a tar.
constexpr std::int64_t Trailer = 2 * Block;

std::int64_t Padded(std::int64_t size) { return (size + Block - 1) / Block * Block; }

std::string SystemReason(int err) { return std::strerror(err); }

EUserError Unreadable(const std::string& path, int err) {
    return EUserError("Cannot read \"" + path + "\": " + SystemReason(err) +
                      ". Nothing was sent; please make it readable or leave it out.");
}

std::string LastPart(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto cut = trimmed.find_last_of('/');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// The name a path is known by in the tar: its last part, or for "." and ".."
// the folder's own name; "folder" for the root.
std::string BaseName(const std::string& path) {
    std::string name = LastPart(path);
    if (name == "." || name == "..") {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
        if (!ec) name = LastPart(absolute);
    }
    if (name.empty() || name == "/" || name == "." || name == "..") name = "folder";
    return name;
}

struct TStamp {
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

TStamp StampOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Still the file that was measured, and still there under its name: one
// that was deleted, or saved over by renaming a new file onto its name, has
// no name left (its link count is 0), and the user now has another version.
bool SameFile(const TTarMember& member, const struct stat& st) {
    const TStamp now = StampOf(st);
    return S_ISREG(st.st_mode) && st.st_nlink > 0 && now.Size == member.Size && now.ModifiedNs == member.ModifiedNs &&
           now.Device == member.Device && now.Inode == member.Inode;
}

// Opens a regular file for reading without blocking on a pipe put in its place
// and, inside a folder, without following a link there.
int OpenFile(const std::string& path, bool followLink) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!followLink) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }

private:
    int FFd;
};

// The same writer settings for measuring and for writing: what libarchive
// writes for an entry then depends on the entry alone.
void ConfigureWriter(archive* a) {
    // Restricted pax: plain ustar headers, with a pax header only where ustar
    // cannot hold the entry (long or non-ASCII names, sizes of 8 GiB and more).
    if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK || archive_write_add_filter_none(a) != ARCHIVE_OK ||
        // Unblocked: every byte goes to the callback at once and nothing pads
        // the end beyond the two zero blocks, so the length is the sum of the entries.
        archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK)
        throw Exception(std::string("libarchive refused the tar settings: ") + archive_error_string(a));
}

// The entry of a member as both the measuring and the writing pass make it.
struct TEntry {
    archive_entry* E;
    explicit TEntry(const TTarMember& member) : E(archive_entry_new()) {
        if (!E) throw std::bad_alloc();
        // The bytes as they are; under TTarNameLocale libarchive reads them as
        // UTF-8 and writes a pax header for the name when it is not ASCII (one
        // that is not UTF-8 goes as binary, which tar readers take as it is).
        archive_entry_copy_pathname(E, member.Name.c_str());
        archive_entry_set_filetype(E, member.IsFolder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(E, member.Permissions);
        archive_entry_set_size(E, member.Size);
        // Whole seconds, as ustar holds them: a fraction would need a pax header per file.
        archive_entry_set_mtime(E, static_cast<time_t>(member.ModifiedSeconds), 0);
        // Owner and group are the sender's business: none are sent.
        archive_entry_set_uid(E, 0);
        archive_entry_set_gid(E, 0);
    }
    ~TEntry() { archive_entry_free(E); }
    TEntry(const TEntry&) = delete;
    TEntry& operator=(const TEntry&) = delete;
};

la_ssize_t CountBytes(archive*, void* client, const void*, size_t length) {
    *static_cast<std::int64_t*>(client) += static_cast<std::int64_t>(length);
    return static_cast<la_ssize_t>(length);
}

int OpenNothing(archive*, void*) { return ARCHIVE_OK; }

// The header bytes libarchive writes for each member, counted in a tar that
// goes nowhere: the same writer settings, the same entries in the same order.
class THeaderMeter {
public:
    THeaderMeter() {
        FA = archive_write_new();
        if (!FA) throw std::bad_alloc();
        ConfigureWriter(FA);
        if (archive_write_open(FA, &FCount, OpenNothing, CountBytes, nullptr) != ARCHIVE_OK) {
            archive_write_free(FA);
            throw Exception("libarchive cannot open a tar");
        }
    }
    ~THeaderMeter() {
        // Closed, not failed: libarchive frees its output state only on close.
        archive_write_close(FA);
        archive_write_free(FA);
    }
    THeaderMeter(const THeaderMeter&) = delete;
    THeaderMeter& operator=(const THeaderMeter&) = delete;

    std::int64_t Measure(const TTarMember& member) {
        const std::int64_t before = FCount;
        TEntry entry(member);
        if (archive_write_header(FA, entry.E) < ARCHIVE_WARN)
            throw EUserError("Cannot put \"" + member.SourcePath + "\" into the tar: " + archive_error_string(FA));
        const std::int64_t header = FCount - before;
        // libarchive fills the data with zeros itself, in large writes.
        if (archive_write_finish_entry(FA) < ARCHIVE_WARN)
            throw Exception(std::string("libarchive cannot measure a tar: ") + archive_error_string(FA));
        return header;
    }

private:
    archive* FA = nullptr;
    std::int64_t FCount = 0;
};

class TLister {
public:
    std::vector<TTarMember>& Members;
    std::vector<std::string>& Skipped;

    void AddPath(const std::string& path, const std::string& name) {
        struct stat st {};
        // A path the user named is followed, even when it is a link.
        if (::stat(path.c_str(), &st) != 0) throw Unreadable(path, errno);
        if (S_ISDIR(st.st_mode)) {
            AddFolder(path, name, st);
        } else if (S_ISREG(st.st_mode)) {
            AddFile(path, name);
        } else {
            throw EUserError("\"" + path + "\" is neither a file nor a folder and cannot be sent.");
        }
    }

private:
    // A file the user named: opened once, so that a file nobody may read
    // fails before anything is sent.
    void AddFile(const std::string& path, const std::string& name) {
        TFd fd(OpenFile(path, /*followLink=*/true));
        if (fd.Get() < 0) throw Unreadable(path, errno);
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) throw Unreadable(path, errno);
        if (!S_ISREG(st.st_mode))
            throw EUserError("\"" + path + "\" is neither a file nor a folder and cannot be sent.");
        AddMember(path, name, st);
    }

    void AddMember(const std::string& path, const std::string& name, const struct stat& st) {
        TTarMember member;
        member.SourcePath = path;
        member.Name = name;
        member.Permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
        const TStamp stamp = StampOf(st);
        member.Size = stamp.Size;
        member.ModifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        member.ModifiedNs = stamp.ModifiedNs;
        member.Device = stamp.Device;
        member.Inode = stamp.Inode;
        Members.push_back(std::move(member));
    }

    void AddFolder(const std::string& path, const std::string& name, const struct stat& st) {
        TTarMember member;
        member.SourcePath = path;
        member.Name = name;
        member.IsFolder = true;
        member.Permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
        member.ModifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        Members.push_back(std::move(member));

        // The folder is read whole and closed before going deeper: a deep tree
        // does not hold a handle per level.
        struct TChild {
            std::string Name;
            struct stat St;
        };
        std::vector<TChild> children;
        {
            DIR* dir = ::opendir(path.c_str());
            if (!dir) throw Unreadable(path, errno);
            struct TClose {
                DIR* D;
                ~TClose() { ::closedir(D); }
            } close{dir};
            // Looked at through the folder's handle: no walk of the whole path per file.
            const int at = ::dirfd(dir);
            for (;;) {
                errno = 0;
                const dirent* e = ::readdir(dir);
                if (!e) {
                    if (errno != 0) throw Unreadable(path, errno);
                    break;
                }
                TChild child{e->d_name, {}};
                if (child.Name == "." || child.Name == "..") continue;
                if (::fstatat(at, child.Name.c_str(), &child.St, AT_SYMLINK_NOFOLLOW) != 0)
                    throw Unreadable(Join(path, child.Name), errno);
                // Checked now, so that a file nobody may read fails before
                // anything is sent; it is opened when its turn comes.
                if (S_ISREG(child.St.st_mode) && ::faccessat(at, child.Name.c_str(), R_OK, AT_SYMLINK_NOFOLLOW) != 0)
                    throw Unreadable(Join(path, child.Name), errno);
                children.push_back(std::move(child));
            }
        }
        // A stable order: the same folder gives the same tar.
        std::sort(children.begin(), children.end(), [](const TChild& a, const TChild& b) { return a.Name < b.Name; });
        for (const auto& child : children) {
            const std::string childPath = Join(path, child.Name);
            if (S_ISDIR(child.St.st_mode)) {
                AddFolder(childPath, name + "/" + child.Name, child.St);
            } else if (S_ISREG(child.St.st_mode)) {
                AddMember(childPath, name + "/" + child.Name, child.St);
            } else {
                // Links (never followed: one to elsewhere must not pull that
                // file in), pipes, sockets and devices stay behind.
                Skipped.push_back(childPath);
            }
        }
    }

    static std::string Join(const std::string& folder, const std::string& name) {
        return folder.back() == '/' ? folder + name : folder + "/" + name;
    }
};

// "name (n)" for a folder, "stem (n).ext" for a file, the first one not taken.
std::string FreeName(const std::string& name, bool isFolder, std::set<std::string>& taken) {
    std::string candidate = name;
    std::string stem = name, extension;
    const auto dot = name.rfind('.');
    if (!isFolder && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (int n = 1; taken.count(candidate) != 0; ++n) candidate = stem + " (" + std::to_string(n) + ")" + extension;
    taken.insert(candidate);
    return candidate;
}

}  // namespace

TTarNameLocale::TTarNameLocale() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) FPrevious = ::uselocale(utf8);
}

TTarNameLocale::~TTarNameLocale() {
    if (FPrevious) ::uselocale(static_cast<locale_t>(FPrevious));
}

EUserError SourceChangedError(const std::string& shownName) {
    return EUserError("The file \"" + shownName +
                      "\" changed while it was being sent, so the recipients would not get it whole. "
                      "Please send it again once no other program writes to it.");
}

std::string TarStreamName(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return BaseName(paths.front()) + ".tar";
    }
    return std::to_string(paths.size()) + " files.tar";
}

// --- the writing pass ----------------------------------------------------------

// libarchive pushes bytes into the callback; Read pulls them. Each step hands
// libarchive one header, one piece of a file or the trailer, and what it
// writes goes straight into the caller's buffer, the rest into Pending.
struct TTarSource::TWriter {
    const std::vector<TTarMember>& Members;
    archive* A = nullptr;
    std::vector<std::uint8_t> Pending;
    std::size_t PendingRead = 0;
    std::uint8_t* Dest = nullptr;
    std::size_t DestRoom = 0;
    std::size_t DestWritten = 0;

    std::size_t Next = 0;  // the member whose header comes next
    TFd File;              // the member whose data is being written
    const TTarMember* Current = nullptr;
    std::int64_t Left = 0;
    std::vector<std::uint8_t> Piece;
    bool Closed = false;
    bool Failed = false;
    bool Discard = false;

    explicit TWriter(const std::vector<TTarMember>& members) : Members(members) {
        TTarNameLocale names;
        A = archive_write_new();
        if (!A) throw std::bad_alloc();
        ConfigureWriter(A);
        if (archive_write_open(A, this, OpenNothing, &TWriter::OnWrite, nullptr) != ARCHIVE_OK)
            throw Exception(std::string("libarchive cannot open a tar: ") + archive_error_string(A));
    }

    ~TWriter() {
        TTarNameLocale names;
        // Closed, not failed: libarchive frees its output state only on close.
        // What it still writes (the rest of a member, in zeros, and the end)
        // goes nowhere.
        Discard = true;
        archive_write_close(A);
        archive_write_free(A);
    }

    static la_ssize_t OnWrite(archive*, void* client, const void* buffer, size_t length) {
        // Nothing here may raise into libarchive's C code.
        try {
            auto* self = static_cast<TWriter*>(client);
            if (self->Discard) return static_cast<la_ssize_t>(length);
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            const std::size_t direct = std::min(length, self->DestRoom - self->DestWritten);
            if (direct > 0) {
                std::memcpy(self->Dest + self->DestWritten, bytes, direct);
                self->DestWritten += direct;
            }
            self->Pending.insert(self->Pending.end(), bytes + direct, bytes + length);
            return static_cast<la_ssize_t>(length);
        } catch (...) {
            return -1;
        }
    }

    bool Done() const { return Closed && PendingRead == Pending.size(); }

    std::string Failure() const {
        const char* text = archive_error_string(A);
        return text ? text : "unknown error";
    }

    void Step() {
        if (Current) {
            WritePiece();
        } else if (Next < Members.size()) {
            StartMember(Members[Next++]);
        } else {
            if (archive_write_close(A) != ARCHIVE_OK) throw EReadError("Cannot end the tar: " + Failure());
            Closed = true;
        }
    }

    void StartMember(const TTarMember& member) {
        if (!member.IsFolder) {
            File.Reset(OpenFile(member.SourcePath, /*followLink=*/member.Name.find('/') == std::string::npos));
            if (File.Get() < 0) {
                if (errno == ENOENT) throw SourceChangedError(member.Name);
                throw EUserError("Cannot read \"" + member.SourcePath + "\": " + SystemReason(errno));
            }
            struct stat st {};
            if (::fstat(File.Get(), &st) != 0 || !SameFile(member, st)) throw SourceChangedError(member.Name);
            // A call per small file costs more than it saves.
            if (member.Size > static_cast<std::int64_t>(ReadPiece))
                ::posix_fadvise(File.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        TEntry entry(member);
        if (archive_write_header(A, entry.E) < ARCHIVE_WARN)
            throw EReadError("Cannot put \"" + member.SourcePath + "\" into the tar: " + Failure());
        if (member.Size > 0) {
            Current = &member;
            Left = member.Size;
        } else {
            FinishMember(member);
        }
    }

    void WritePiece() {
        const auto& member = *Current;
        if (Piece.empty()) Piece.resize(ReadPiece);
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(Left, ReadPiece));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(File.Get(), Piece.data() + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EReadError("Cannot read \"" + member.SourcePath + "\": " + SystemReason(errno));
            }
            // Shorter than when it was measured.
            if (n == 0) throw SourceChangedError(member.Name);
            got += static_cast<std::size_t>(n);
        }
        if (archive_write_data(A, Piece.data(), got) != static_cast<la_ssize_t>(got))
            throw EReadError("Cannot put \"" + member.SourcePath + "\" into the tar: " + Failure());
        Left -= static_cast<std::int64_t>(got);
        if (Left == 0) {
            // Grown, rewritten or replaced while it was read.
            struct stat st {};
            if (::fstat(File.Get(), &st) != 0 || !SameFile(member, st)) throw SourceChangedError(member.Name);
            File.Reset();
            Current = nullptr;
            FinishMember(member);
        }
    }

    void FinishMember(const TTarMember& member) {
        if (archive_write_finish_entry(A) < ARCHIVE_WARN)
            throw EReadError("Cannot put \"" + member.SourcePath + "\" into the tar: " + Failure());
    }
};

// --- TTarSource ----------------------------------------------------------------

TTarSource::TTarSource(const std::vector<std::string>& paths) : FName(TarStreamName(paths)) {
    if (paths.empty()) throw Exception("A tar of no files");
    std::set<std::string> taken;
    TLister lister{FMembers, FSkipped};
    for (const auto& path : paths) {
        struct stat st {};
        const bool isFolder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        lister.AddPath(path, FreeName(BaseName(path), isFolder, taken));
    }
    FSize = Trailer;
    TTarNameLocale names;
    THeaderMeter meter;
    for (auto& member : FMembers) {
        member.HeaderSize = meter.Measure(member);
        FSize += member.HeaderSize + Padded(member.Size);
    }
}

TTarSource::~TTarSource() = default;

std::int64_t TTarSource::FileCount() const {
    return std::count_if(FMembers.begin(), FMembers.end(), [](const TTarMember& m) { return !m.IsFolder; });
}

std::size_t TTarSource::Read(void* buffer, std::size_t count) {
    if (!FWriter) FWriter = std::make_unique<TWriter>(FMembers);
    TWriter& w = *FWriter;
    if (w.Failed) throw EReadError("The tar of \"" + FName + "\" failed earlier");
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    TTarNameLocale names;
    try {
        while (done < count && !w.Done()) {
            if (w.PendingRead < w.Pending.size()) {
                const std::size_t n = std::min(count - done, w.Pending.size() - w.PendingRead);
                std::memcpy(out + done, w.Pending.data() + w.PendingRead, n);
                w.PendingRead += n;
                done += n;
                if (w.PendingRead == w.Pending.size()) {
                    w.Pending.clear();
                    w.PendingRead = 0;
                }
                continue;
            }
            w.Dest = out + done;
            w.DestRoom = count - done;
            w.DestWritten = 0;
            w.Step();
            done += w.DestWritten;
            w.Dest = nullptr;
            w.DestRoom = 0;
            w.DestWritten = 0;
        }
    } catch (...) {
        w.Failed = true;
        w.Dest = nullptr;
        w.DestRoom = 0;
        throw;
    }
    FPosition += static_cast<std::int64_t>(done);
    if (FPosition > FSize || (w.Done() && FPosition != FSize))
        throw Exception("The tar of \"" + FName + "\" came to " + std::to_string(FPosition) + " bytes, not the " +
                        std::to_string(FSize) + " measured");
    return done;
}

std::size_t TTarSource::Write(const void*, std::size_t) { throw EWriteError("The tar stream cannot be written"); }

std::int64_t TTarSource::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target = FPosition + offset;
    if (origin == TSeekOrigin::soEnd) target = FSize + offset;
    if (target != FPosition) throw EReadError("The tar stream is read once, from its start to its end");
    return FPosition;
}

void TTarSource::SetSize(std::int64_t) { throw EWriteError("The tar stream cannot be written"); }

}  // namespace brevant
