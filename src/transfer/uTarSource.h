#pragma once
// Several files and folders sent as one file: a tar stream (pax/ustar,
// uncompressed) written by libarchive while it is read, with no copy on disk.
// Its exact length is known before the first byte, so the service can be asked
// for an account of that size and the descriptor can describe it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uExceptions.h"
#include "base/uStreams.h"

namespace brevant {

// While it lives, libarchive on this thread takes names as UTF-8, as file
// names are here, whatever the process's locale: in the "C" locale it cannot
// turn a non-ASCII name into the UTF-8 that pax headers hold. Only this
// thread's locale changes.
class TTarNameLocale {
public:
    TTarNameLocale();
    ~TTarNameLocale();
    TTarNameLocale(const TTarNameLocale&) = delete;
    TTarNameLocale& operator=(const TTarNameLocale&) = delete;

private:
    void* FPrevious = nullptr;  // the thread's locale_t before
};

// What the tar holds for one file or folder, as it was when the list was made.
struct TTarMember {
    std::string SourcePath;  // on this machine
    std::string Name;        // in the tar: relative, '/'-separated, no trailing '/'
    bool IsFolder = false;
    std::uint32_t Permissions = 0;  // the mode's permission bits, set-id and sticky bits dropped
    std::int64_t Size = 0;          // bytes of a regular file; 0 for a folder
    // What says that the file is still the one measured.
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNs = 0;  // the whole stamp, in nanoseconds
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t HeaderSize = 0;  // the bytes libarchive writes before the data
};

// The error of a file that changed, grew, shrank or went away while it was
// being sent; the same words as for a single file.
EUserError SourceChangedError(const std::string& shownName);

// The name of the tar the user sees and the recipient receives: "Holiday.tar"
// for one folder, "report.pdf.tar" for one file, "3 files.tar" for several.
std::string TarStreamName(const std::vector<std::string>& paths);

// A sequential, read-only stream of the tar of paths (files and folders,
// folders walked recursively). Symbolic links and special files inside a
// folder are neither followed nor stored: a link to elsewhere never pulls that
// file in; Skipped() names them. A path given directly is followed, as the user
// chose it. Two given paths with the same name are stored as "name (1)".
//
// The constructor walks the list and opens every file once, so that an
// unreadable file or folder fails before anything is sent (EUserError naming
// it). Reading then opens each file in turn; a file that changed since, or
// went away, fails with SourceChangedError naming it.
//
// Read() only moves forward; Seek() accepts the current position (and asks
// for the size), nothing else. Memory stays within about one read piece (1 MiB)
// beyond the caller's buffer.
//
// Made and read by one thread at a time (the upload's coordinator, then its
// reader): it holds no lock.
class TTarSource : public TStream {
public:
    explicit TTarSource(const std::vector<std::string>& paths);
    ~TTarSource() override;
    TTarSource(const TTarSource&) = delete;
    TTarSource& operator=(const TTarSource&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EWriteError: the stream is read-only.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Raises EReadError for any position but the current one.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FSize; }
    // Raises EWriteError.
    void SetSize(std::int64_t size) override;

    // TarStreamName of the paths.
    const std::string& Name() const { return FName; }
    const std::vector<TTarMember>& Members() const { return FMembers; }
    // Regular files in the tar.
    std::int64_t FileCount() const;
    // Links and special files met inside folders and left out, as the user
    // knows them (their path on this machine).
    const std::vector<std::string>& Skipped() const { return FSkipped; }

private:
    struct TWriter;

    std::string FName;
    std::vector<TTarMember> FMembers;
    std::vector<std::string> FSkipped;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
    std::unique_ptr<TWriter> FWriter;
};

}  // namespace brevant
