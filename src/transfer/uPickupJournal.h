#pragma once
// The journal of a pickup in progress: kept beside the partial file, it names
// the transfer the partial file belongs to and the chunks already on the disk,
// so that a pickup stopped for any reason goes on with the missing chunks only.
//
// Layout (little-endian): "BRVJRN01", the pickup code (16-bit length, bytes),
// the SHA-256 of the descriptor's bytes, the file size and the chunk count (64
// bits each), a CRC-32 of all that; then one 12-byte record per chunk written:
// its index (64 bits) and a CRC-32 of the index seeded with the header's CRC.
// A record is appended only after the chunk's bytes are synced, with a single
// write; a torn last record is ignored.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brevant {

// Beside the partial file: "<target>" + JournalFileSuffix.
inline constexpr const char* JournalFileSuffix = ".brevant-journal";

using TDescriptorDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the descriptor exactly as the service stores it.
TDescriptorDigest DigestOfDescriptor(const std::string& Content);

struct TPickupJournalHeader {
    std::string PickupCode;
    TDescriptorDigest Digest{};
    std::int64_t FileSize = 0;
    std::int64_t ChunksCount = 0;
};

// The most bytes a pickup code may take in a journal.
inline constexpr std::size_t MaxJournalCodeBytes = 256;
inline constexpr std::size_t JournalRecordBytes = 12;

std::string EncodeJournalHeader(const TPickupJournalHeader& Header);
std::string EncodeJournalRecord(const TPickupJournalHeader& Header, std::int64_t ChunkIndex);

// What a journal's bytes say about the pickup Expected.
struct TJournalReading {
    bool Matches = false;
    std::string Why;                   // when it does not match: the reason, for the log
    std::vector<std::int64_t> Chunks;  // the chunks recorded, in record order
    std::size_t ValidBytes = 0;        // the header and the good records; a torn tail follows
};

// Never raises; a journal of another transfer, a damaged header or record, a
// chunk outside the descriptor or listed twice do not match.
TJournalReading ReadJournal(const std::string& Bytes, const TPickupJournalHeader& Expected);

// The most bytes a journal for Expected can take (one torn record included).
std::int64_t MaxJournalBytes(const TPickupJournalHeader& Expected);

// An open journal file, appended to one record at a time.
class TPickupJournal {
public:
    // A new journal holding Header; fails when something is at the name.
    static std::unique_ptr<TPickupJournal> Create(const std::string& FileName, const TPickupJournalHeader& Header);
    // The journal at FileName when it is a regular file (never through a
    // symbolic link) of this user's that nobody else may write and that
    // records the pickup Expected; none otherwise, Why
    // then says why. A torn tail is cut off so that new records follow the
    // good ones.
    static std::unique_ptr<TPickupJournal> Resume(const std::string& FileName, const TPickupJournalHeader& Expected,
                                                  std::vector<std::int64_t>& Chunks, std::string& Why);
    ~TPickupJournal();
    TPickupJournal(const TPickupJournal&) = delete;
    TPickupJournal& operator=(const TPickupJournal&) = delete;

    // Appends the chunk's record (the chunk's bytes must be synced already);
    // raises EWriteError.
    void Record(std::int64_t ChunkIndex);
    const std::string& FileName() const { return FFileName; }

private:
    TPickupJournal(std::string FileName, int Handle, TPickupJournalHeader Header);

    std::string FFileName;
    int FHandle = -1;
    TPickupJournalHeader FHeader;
};

}  // namespace brevant
