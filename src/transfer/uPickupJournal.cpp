/*
 * Keeps an append-only journal of the chunks of a pickup that are on disk, so that an interrupted
 * pickup can resume. The file holds a header followed by records. The header carries a magic
 * string, the pickup code, a SHA-256 digest of the descriptor, the file size, the chunk count and
 * a CRC-32. Each record is an 8-byte chunk index and a CRC seeded with the header's CRC. Create
 * writes a header into a new file. Resume checks an existing file's ownership, size and contents
 * through ReadJournal, cuts off a torn tail and turns on appending. Record then adds one record
 * per chunk.
 */
#include "transfer/uPickupJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/printf.h>

#include "base/uExceptions.h"
#include "base/uStreams.h"

namespace brevant {

namespace {

// MagicBytes copies the eight letters without the literal's terminating NUL. With it, the fixed
// part of the header comes to 62 bytes.
constexpr char Magic[] = "BRVJRN01";
constexpr std::size_t MagicBytes = 8;
// Magic, code length, digest, file size, chunk count, CRC.
constexpr std::size_t FixedHeaderBytes = MagicBytes + 2 + 32 + 8 + 8 + 4;

// Appends the lowest byte first: PutLE(out, 0x0102, 2) appends 0x02 and then 0x01.
void PutLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller must make sure that in holds bytes from at to at+bytes.
std::uint64_t GetLE(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

// Continues zlib's CRC-32 from seed; a seed of 0 starts a fresh CRC.
std::uint32_t Crc(std::uint32_t seed, const char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32(seed, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// Re-encodes the header and reads back its last four bytes. Records are seeded with this CRC, so a
// record only checks out under the header it was written for.
std::uint32_t HeaderCrc(const TPickupJournalHeader& header) {
    const std::string bytes = EncodeJournalHeader(header);
    return static_cast<std::uint32_t>(GetLE(bytes, bytes.size() - 4, 4));
}

std::string SysError(int err) { return std::strerror(err); }

// Loops over partial writes and retries after EINTR; any other error throws EWriteError.
void WriteAll(int handle, const std::string& name, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(handle, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Write error on \"" + name + "\": " + SysError(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Throws when OpenSSL fails or returns a digest of a different length, so a short digest never
// reaches a header.
TDescriptorDigest DigestOfDescriptor(const std::string& Content) {
    TDescriptorDigest digest{};
    unsigned int size = 0;
    if (EVP_Digest(Content.data(), Content.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        throw Exception("SHA-256 is not available");
    return digest;
}

std::string EncodeJournalHeader(const TPickupJournalHeader& Header) {
    std::string out(Magic, MagicBytes);
    // Codes longer than MaxJournalCodeBytes are cut, and the length field records the cut length.
    const std::size_t codeBytes = std::min(Header.PickupCode.size(), MaxJournalCodeBytes);
    PutLE(out, codeBytes, 2);
    out.append(Header.PickupCode, 0, codeBytes);
    out.append(reinterpret_cast<const char*>(Header.Digest.data()), Header.Digest.size());
    PutLE(out, static_cast<std::uint64_t>(Header.FileSize), 8);
    PutLE(out, static_cast<std::uint64_t>(Header.ChunksCount), 8);
    // The CRC covers everything before it, from the magic string on.
    PutLE(out, Crc(0, out.data(), out.size()), 4);
    return out;
}

std::string EncodeJournalRecord(const TPickupJournalHeader& Header, std::int64_t ChunkIndex) {
    std::string out;
    PutLE(out, static_cast<std::uint64_t>(ChunkIndex), 8);
    PutLE(out, Crc(HeaderCrc(Header), out.data(), out.size()), 4);
    return out;
}

// The largest header, plus room for one record more than the chunk count. A negative count counts
// as zero.
std::int64_t MaxJournalBytes(const TPickupJournalHeader& Expected) {
    return static_cast<std::int64_t>(FixedHeaderBytes + MaxJournalCodeBytes) +
           (std::max<std::int64_t>(Expected.ChunksCount, 0) + 1) * static_cast<std::int64_t>(JournalRecordBytes);
}

TJournalReading ReadJournal(const std::string& Bytes, const TPickupJournalHeader& Expected) {
    TJournalReading reading;
    // Every refusal returns an empty, non-matching reading, so callers never resume from part of a
    // rejected file.
    auto refuse = [&](const std::string& why) {
        reading.Matches = false;
        reading.Why = why;
        reading.Chunks.clear();
        reading.ValidBytes = 0;
        return reading;
    };
    // The size cap is checked before any parsing.
    if (static_cast<std::int64_t>(Bytes.size()) > MaxJournalBytes(Expected))
        return refuse("the journal is larger than the transfer's chunks allow");
    if (Bytes.size() < FixedHeaderBytes || Bytes.compare(0, MagicBytes, Magic, MagicBytes) != 0)
        return refuse("the journal's header is damaged");
    const std::size_t codeBytes = static_cast<std::size_t>(GetLE(Bytes, MagicBytes, 2));
    const std::size_t headerBytes = FixedHeaderBytes + codeBytes;
    // The code length field is bounded before it is used to place the CRC, and the whole header
    // must be present.
    if (codeBytes > MaxJournalCodeBytes || Bytes.size() < headerBytes) return refuse("the journal's header is damaged");
    const std::uint32_t crc = static_cast<std::uint32_t>(GetLE(Bytes, headerBytes - 4, 4));
    if (Crc(0, Bytes.data(), headerBytes - 4) != crc) return refuse("the journal's header is damaged");
    // The header is sound: it must be this pickup's, to the byte.
    if (Bytes.compare(0, headerBytes, EncodeJournalHeader(Expected)) != 0) {
        const std::string code = Bytes.substr(MagicBytes + 2, codeBytes);
        if (code != Expected.PickupCode) return refuse("the journal belongs to another pickup code");
        return refuse("the transfer's descriptor has changed since");
    }

    // Integer division drops a trailing partial record, which then falls outside ValidBytes.
    const std::size_t records = (Bytes.size() - headerBytes) / JournalRecordBytes;
    std::set<std::int64_t> seen;
    std::size_t good = 0;
    bool torn = false;
    for (std::size_t i = 0; i < records; ++i) {
        const std::size_t at = headerBytes + i * JournalRecordBytes;
        const std::uint32_t recordCrc = static_cast<std::uint32_t>(GetLE(Bytes, at + 8, 4));
        // A bad CRC marks the tail as torn, and reading goes on. Records good, good, bad yield two
        // chunks; good, bad, good is refused as "record 3 is damaged".
        if (Crc(crc, Bytes.data() + at, 8) != recordCrc) {
            torn = true;
            continue;
        }
        // A bad record followed by a good one is damage, not a torn write.
        if (torn) return refuse(fmt::sprintf("record %d of the journal is damaged", good + 1));
        const auto chunk = static_cast<std::int64_t>(GetLE(Bytes, at, 8));
        // Indexes out of range and repeated indexes make the whole journal unusable.
        if (chunk < 0 || chunk >= Expected.ChunksCount)
            return refuse(
                fmt::sprintf("the journal names chunk %d of a transfer of %d chunks", chunk, Expected.ChunksCount));
        if (!seen.insert(chunk).second) return refuse(fmt::sprintf("the journal names chunk %d twice", chunk));
        reading.Chunks.push_back(chunk);
        ++good;
    }
    reading.Matches = true;
    // Covers the header and the good records only, so Resume cuts off whatever lies past them.
    reading.ValidBytes = headerBytes + good * JournalRecordBytes;
    return reading;
}

// --- TPickupJournal --------------------------------------------------------------

TPickupJournal::TPickupJournal(std::string FileName, int Handle, TPickupJournalHeader Header)
    : FFileName(std::move(FileName)),
      FHandle(Handle),
      FHeader(std::move(Header)) {}

TPickupJournal::~TPickupJournal() {
    if (FHandle >= 0) ::close(FHandle);
}

std::unique_ptr<TPickupJournal> TPickupJournal::Create(const std::string& FileName,
                                                       const TPickupJournalHeader& Header) {
    // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symbolic link. The file is readable
    // and writable by its owner only, and every write goes to the end.
    int handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    if (handle < 0) throw EFCreateError("Cannot create file \"" + FileName + "\". " + SysError(errno));
    // The journal owns the handle before the header is written, so the handle is closed if
    // WriteAll throws.
    std::unique_ptr<TPickupJournal> journal(new TPickupJournal(FileName, handle, Header));
    WriteAll(handle, FileName, EncodeJournalHeader(Header));
    return journal;
}

std::unique_ptr<TPickupJournal> TPickupJournal::Resume(const std::string& FileName,
                                                       const TPickupJournalHeader& Expected,
                                                       std::vector<std::int64_t>& Chunks, std::string& Why) {
    Chunks.clear();
    // Opened for reading and writing without O_APPEND, so that the file can be read and truncated
    // first. Appending is turned on and O_NONBLOCK cleared once the checks pass.
    int handle = ::open(FileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        const int err = errno;
        Why = err == ENOENT ? "there is no journal" : err == ELOOP ? "the journal is a symbolic link" : SysError(err);
        return nullptr;
    }
    // Wrapping the handle first makes every early return close it.
    std::unique_ptr<TPickupJournal> journal(new TPickupJournal(FileName, handle, Expected));
    struct stat st {};
    // The checks use fstat on the open handle, not the path, so they judge the file that will
    // actually be read and written.
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        Why = "the journal is not a regular file";
        return nullptr;
    }
    // Another user could list chunks the partial file never received.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Why = "the journal is another user's, or others may write it";
        return nullptr;
    }
    // The size is checked before the file is read into memory.
    if (st.st_size > MaxJournalBytes(Expected)) {
        Why = "the journal is larger than the transfer's chunks allow";
        return nullptr;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // EINTR is retried; end of file or any other error stops the loop, and ReadJournal judges the
    // shorter buffer.
    while (done < bytes.size()) {
        ssize_t n = ::pread(handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    TJournalReading reading = ReadJournal(bytes, Expected);
    if (!reading.Matches) {
        Why = reading.Why;
        return nullptr;
    }
    // Truncates only when a torn tail exists.
    if (reading.ValidBytes < bytes.size() && ::ftruncate(handle, static_cast<off_t>(reading.ValidBytes)) != 0) {
        Why = "its torn tail cannot be cut off: " + SysError(errno);
        return nullptr;
    }
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, (flags | O_APPEND) & ~O_NONBLOCK) != 0) {
        Why = SysError(errno);
        return nullptr;
    }
    // Chunks is cleared on entry, so every failure leaves it empty.
    Chunks = std::move(reading.Chunks);
    return journal;
}

// Records are CRC-seeded from FHeader, which is the header Create wrote or the one Resume matched.
// Nothing here forces the record to disk.
void TPickupJournal::Record(std::int64_t ChunkIndex) {
    // One write, so that a crash leaves at most one torn record at the end.
    WriteAll(FHandle, FFileName, EncodeJournalRecord(FHeader, ChunkIndex));
}

}  // namespace brevant
