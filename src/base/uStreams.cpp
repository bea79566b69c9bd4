/*
 * Byte streams over memory and over POSIX file descriptors. TStream builds the exact-count helpers
 * ReadBuffer, WriteBuffer and CopyFrom on each subclass's Read, Write, Seek and size methods.
 * TMemoryStream keeps its bytes in a vector with a position that may point past the end.
 * TFileStream opens with flags chosen by the mode, takes an exclusive non-blocking flock, and
 * raises typed errors naming the file.
 */
#include "base/uStreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brevant {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = Read(p + done, count - done);
        // Short reads loop; only a stream that returns 0 before count bytes are in raises.
        if (n == 0) throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // Count 0 means the whole source: it is rewound and its full size copied, and that size is
    // returned.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    // Piecewise writes would otherwise grow a memory stream by doubling, and a
    // chunk would hold up to twice its size.
    Reserve(Position() + count);
    // The buffer is at most 1 MiB: 3 MiB is copied in three 1 MiB pieces, while 100 bytes use a
    // 100-byte buffer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
    std::int64_t left = count;
    while (left > 0) {
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        // ReadBuffer raises if the source ends early, so the count is returned only after all of
        // it was copied.
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    auto size = static_cast<std::int64_t>(FData.size());
    // A position past the end, which Seek allows, reads as end of data.
    if (FPosition >= size || count == 0) return 0;
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size - FPosition));
    std::memcpy(buffer, FData.data() + FPosition, n);
    FPosition += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    auto end = FPosition + static_cast<std::int64_t>(count);
    // resize zero-fills any gap: size 10, position 15, writing 5 bytes gives size 20 with bytes 10
    // to 14 zero.
    if (end > static_cast<std::int64_t>(FData.size())) FData.resize(static_cast<std::size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, count);
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? FPosition
                                                           : static_cast<std::int64_t>(FData.size());
    // Only a negative position is refused; past the end is allowed and only a later Write grows
    // the data.
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::Reserve(std::int64_t size) {
    // Changes capacity only; size and position stay as they are.
    if (size > 0) FData.reserve(static_cast<std::size_t>(size));
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("Invalid stream size");
    // The shrink below applies only when under half the capacity is used: capacity 1000 shrinks at
    // size 400 but not at 600.
    FData.resize(static_cast<std::size_t>(size));
    // Codecs size their output for the worst case and then cut it down; what
    // is cut off should not stay allocated while the chunk is sent.
    if (FData.capacity() / 2 > FData.size()) FData.shrink_to_fit();
    // Keeps the position within the new size, so the next read after a cut returns end of data.
    if (FPosition > size) FPosition = size;
}

namespace {
std::string SysError(int err) { return std::strerror(err); }
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, unsigned permissions) : FFileName(fileName) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
        // No O_TRUNC: the file is emptied only after the lock is taken, so one locked by another
        // process keeps its content.
        case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_NOFOLLOW; break;
        case TFileMode::fmOpenWrite: flags |= O_RDWR | O_NOFOLLOW; break;
        case TFileMode::fmCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    // permissions apply only when O_CREAT actually creates the file.
    FHandle = ::open(fileName.c_str(), flags, static_cast<mode_t>(permissions));
    if (FHandle < 0) {
        int err = errno;
        // ELOOP here comes from O_NOFOLLOW meeting a symbolic link as the last path component.
        if (err == ELOOP && mode == TFileMode::fmCreate)
            throw EFCreateError("Cannot create file \"" + fileName + "\". It is a symbolic link");
        if (mode == TFileMode::fmCreate || mode == TFileMode::fmCreateNew)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysError(err));
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysError(err));
    }
    // Advisory, so it binds our own processes; it stands in for an unshared open.
    if (::flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(FHandle);
        FHandle = -1;
        // EWOULDBLOCK means another descriptor already holds the lock; our descriptor was closed
        // above, so nothing stays open.
        if (err == EWOULDBLOCK)
            throw EFileInUseError("Cannot open file \"" + fileName + "\". The file is in use by another process");
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysError(err));
    }
    if (mode == TFileMode::fmCreate && ::ftruncate(FHandle, 0) != 0) {
        int err = errno;
        ::close(FHandle);
        FHandle = -1;
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysError(err));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Flush() {
    if (FHandle < 0) return;
    // fsync pushes the data to the device; a closed stream does nothing.
    if (::fsync(FHandle) != 0) throw EWriteError("Write error on \"" + FFileName + "\": " + SysError(errno));
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    int handle = FHandle;
    // Cleared before close so the destructor does not close the number again, even when this
    // throws.
    FHandle = -1;
    // Once close() returns the descriptor is gone, whatever it reports.
    if (::close(handle) != 0 && errno != EINTR)
        throw EWriteError("Write error on \"" + FFileName + "\": " + SysError(errno));
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(FHandle, buffer, count);
        // 0 is end of file; ReadBuffer turns it into EReadError when more was wanted. EINTR
        // retries.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw EReadError("Read error on \"" + FFileName + "\": " + SysError(errno));
    }
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // write may take fewer bytes than asked; the loop resumes where it stopped, so the return
        // is always count or an exception.
        ssize_t n = ::write(FHandle, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Write error on \"" + FFileName + "\": " + SysError(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    // lseek accepts positions past the end; a negative result is an error.
    if (r < 0) throw EStreamError("Seek error on \"" + FFileName + "\": " + SysError(errno));
    return static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::GetSize() {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) throw EStreamError("Cannot read the size of \"" + FFileName + "\"");
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t size) {
    // Growing the file this way leaves the new bytes reading as zero.
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
        throw EWriteError("Cannot set the size of \"" + FFileName + "\": " + SysError(errno));
}

}  // namespace brevant
