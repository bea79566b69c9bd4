// The pickup journal: what it records, what a torn or damaged journal and a
// journal of another transfer make of a resume, and that it is read as
// outside input (bounded, never through a symbolic link).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "base/uStreams.h"
#include "transfer/uPickupJournal.h"

namespace brevant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Tests the pickup journal: an encoded header holding pickup code, descriptor digest, file size
// and chunk count, followed by records of a fixed size JournalRecordBytes, one per chunk index.
// ReadJournal is tested on crafted bytes. It must accept whole good records in the order written,
// drop a torn or zeroed last record, and report how many bytes are valid. It must refuse, with a
// reason, journals of another pickup or descriptor, damaged records or headers, bad chunk indices
// and oversized input. TPickupJournal is tested on disk: Create, Record, and Resume with its
// refusals. SampleHeader is the header every case compares against.
TPickupJournalHeader SampleHeader() {
    TPickupJournalHeader header;
    header.PickupCode = "F1234";
    header.Digest = DigestOfDescriptor("{\"Format\":\"JSON 1\"}");
    header.FileSize = 52 * 1000 - 17;
    header.ChunksCount = 52;
    return header;
}

// Builds the exact bytes of a good journal: the encoded header, then one record per index, in the
// order given.
std::string JournalOf(const TPickupJournalHeader& header, const std::vector<std::int64_t>& chunks) {
    std::string bytes = EncodeJournalHeader(header);
    for (auto k : chunks) bytes += EncodeJournalRecord(header, k);
    return bytes;
}

// "{}" and "{} " differ only in trailing whitespace, so the digest is taken over the raw bytes,
// not over the parsed JSON.
TEST(PickupJournalTest, DigestIsTheSha256OfTheDescriptorBytes) {
    const TDescriptorDigest empty = DigestOfDescriptor("");
    // SHA-256 of nothing.
    EXPECT_EQ(empty[0], 0xE3);
    EXPECT_EQ(empty[31], 0x55);
    EXPECT_NE(DigestOfDescriptor("{}"), DigestOfDescriptor("{} "));
}

// Bytes receives the expected header, so each case derives its damage from a correct encoding.
struct TReadCase {
    const char* Name;
    std::function<std::string(const TPickupJournalHeader&)> Bytes;
    bool Matches;
    std::vector<std::int64_t> Chunks;  // when it matches
    const char* Why;                   // when it does not
};

class JournalReadingTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(JournalReadingTest, ResumesOnlyFromAJournalOfThisPickup) {
    const auto& c = GetParam();
    const TPickupJournalHeader expected = SampleHeader();
    const std::string bytes = c.Bytes(expected);
    const TJournalReading reading = ReadJournal(bytes, expected);
    EXPECT_EQ(reading.Matches, c.Matches) << reading.Why;
    if (c.Matches) {
        EXPECT_EQ(reading.Chunks, c.Chunks);
        // What follows the good records is cut off before new ones are appended.
        EXPECT_EQ(reading.ValidBytes, JournalOf(expected, c.Chunks).size());
    } else {
        EXPECT_THAT(reading.Chunks, IsEmpty());
        EXPECT_THAT(reading.Why, HasSubstr(c.Why));
    }
}

// The header is taken by value, so a case changes one field without touching the shared sample.
TPickupJournalHeader With(TPickupJournalHeader header, const std::function<void(TPickupJournalHeader&)>& change) {
    change(header);
    return header;
}

// The last case adds 100 zero records to a header for 52 chunks. More bytes than header plus one
// record per chunk is refused on size, with its own reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalReadingTest,
    ::testing::Values(
        TReadCase{"HeaderOnly", [](const auto& h) { return JournalOf(h, {}); }, true, {}, ""},
        TReadCase{"RecordsInAnyOrder",
                  [](const auto& h) {
                      // Records come back in the order they were written, not sorted.
                      return JournalOf(h, {3, 0, 51, 7});
                  },
                  true,
                  {3, 0, 51, 7},
                  ""},
        TReadCase{"TornLastRecordIsIgnored",
                  [](const auto& h) {
                      // Five bytes of a fourth record stand for a write cut short; only whole
                      // records count.
                      return JournalOf(h, {0, 1, 2}) + EncodeJournalRecord(h, 3).substr(0, 5);
                  },
                  true,
                  {0, 1, 2},
                  ""},
        TReadCase{"ZeroedLastRecordIsIgnored",
                  [](const auto& h) {
                      // A whole record of zero bytes at the end is dropped like a torn one, not
                      // read as chunk 0, which would also clash with the chunk 0 already recorded.
                      return JournalOf(h, {0, 1}) + std::string(JournalRecordBytes, '\0');
                  },
                  true,
                  {0, 1},
                  ""},
        TReadCase{"DamagedRecordBeforeAGoodOne",
                  [](const auto& h) {
                      std::string bytes = JournalOf(h, {0, 1, 2});
                      // Header size plus one record, plus 2, lands inside the second record. A
                      // good record follows it, so this cannot be a torn end, and the whole
                      // journal is refused as "record 2" (records count from 1).
                      bytes[EncodeJournalHeader(h).size() + JournalRecordBytes + 2] ^= 0x10;
                      return bytes;
                  },
                  false,
                  {},
                  "record 2 of the journal is damaged"},
        TReadCase{"ChunkOutsideTheDescriptor",
                  [](const auto& h) {
                      // Valid indices run from 0 to ChunksCount-1, so 52 is one past the end.
                      return JournalOf(h, {0, 52});
                  },
                  false,
                  {},
                  "names chunk 52 of a transfer of 52 chunks"},
        TReadCase{"NegativeChunk",
                  [](const auto& h) { return JournalOf(h, {-1}); },
                  false,
                  {},
                  "names chunk -1 of a transfer of 52 chunks"},
        TReadCase{"ChunkTwice",
                  [](const auto& h) {
                      // A repeated index is refused, not merged.
                      return JournalOf(h, {4, 4});
                  },
                  false,
                  {},
                  "names chunk 4 twice"},
        TReadCase{"AnotherPickupCode",
                  [](const auto& h) { return JournalOf(With(h, [](auto& x) { x.PickupCode = "F9999"; }), {0}); },
                  false,
                  {},
                  "another pickup code"},
        TReadCase{"ChangedDescriptor",
                  [](const auto& h) {
                      // A different digest, file size or chunk count all give the same "descriptor
                      // has changed" reason; only a different pickup code has a reason of its own.
                      return JournalOf(With(h, [](auto& x) { x.Digest = DigestOfDescriptor("other"); }), {0});
                  },
                  false,
                  {},
                  "descriptor has changed"},
        TReadCase{"OtherFileSize",
                  [](const auto& h) { return JournalOf(With(h, [](auto& x) { x.FileSize += 1; }), {0}); },
                  false,
                  {},
                  "descriptor has changed"},
        TReadCase{"OtherChunkCount",
                  [](const auto& h) { return JournalOf(With(h, [](auto& x) { x.ChunksCount = 60; }), {0}); },
                  false,
                  {},
                  "descriptor has changed"},
        TReadCase{"DamagedHeader",
                  [](const auto& h) {
                      std::string bytes = JournalOf(h, {0});
                      // Byte 12 lies in the header, and a single flipped bit there must be caught.
                      bytes[12] ^= 0x01;
                      return bytes;
                  },
                  false,
                  {},
                  "header is damaged"},
        TReadCase{"Empty", [](const auto&) { return std::string(); }, false, {}, "header is damaged"},
        TReadCase{"NotAJournal", [](const auto&) { return std::string(200, 'x'); }, false, {}, "header is damaged"},
        TReadCase{"HugeCodeLength",
                  [](const auto& h) {
                      std::string bytes = JournalOf(h, {});
                      // Setting bytes 8 and 9 to 0xFF must be refused as header damage, without
                      // the reader running past the input.
                      bytes[8] = '\xFF';
                      bytes[9] = '\xFF';
                      return bytes;
                  },
                  false,
                  {},
                  "header is damaged"},
        TReadCase{"LargerThanItsChunksAllow",
                  [](const auto& h) { return JournalOf(h, {}) + std::string(100 * JournalRecordBytes, '\0'); },
                  false,
                  {},
                  "larger than the transfer's chunks allow"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each test gets its own temporary directory. Name is the journal path in it and starts out
// absent.
class PickupJournalFileTest : public ::testing::Test {
protected:
    test::TTempDir Dir;
    std::string Name = Dir.File("report.pdf.brevant-journal");
};

TEST_F(PickupJournalFileTest, RecordsAppendToWhatAResumeFinds) {
    const auto header = SampleHeader();
    {
        // The inner scope closes the journal before the file is read back.
        auto journal = TPickupJournal::Create(Name, header);
        journal->Record(5);
        journal->Record(0);
    }
    EXPECT_EQ(test::ReadWholeFile(Name), JournalOf(header, {5, 0}));
    struct stat st {};
    ASSERT_EQ(::stat(Name.c_str(), &st), 0);
    // Permission bits are exactly 0600: read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Never over something already there.
    EXPECT_THROW(TPickupJournal::Create(Name, header), EFCreateError);

    // A torn record at the end is cut off, and the next one follows the good ones.
    test::WriteWholeFile(Name, JournalOf(header, {5, 0}) + "\x07\x00\x00");
    std::vector<std::int64_t> chunks;
    std::string why;
    // On success Resume fills chunks with the recorded indices; on refusal it sets why.
    auto resumed = TPickupJournal::Resume(Name, header, chunks, why);
    ASSERT_TRUE(resumed) << why;
    EXPECT_THAT(chunks, ElementsAre(5, 0));
    resumed->Record(9);
    // Resetting closes the resumed journal, so its appended record is in the file before the file
    // is read.
    resumed.reset();
    EXPECT_EQ(test::ReadWholeFile(Name), JournalOf(header, {5, 0, 9}));
    ASSERT_TRUE(TPickupJournal::Resume(Name, header, chunks, why)) << why;
    EXPECT_THAT(chunks, ElementsAre(5, 0, 9));
}

TEST_F(PickupJournalFileTest, ResumeRefusesWhatIsNotItsJournal) {
    const auto header = SampleHeader();
    // chunks starts out non-empty to show that Resume clears it even when it refuses.
    std::vector<std::int64_t> chunks{1};
    std::string why;
    EXPECT_FALSE(TPickupJournal::Resume(Name, header, chunks, why));
    EXPECT_EQ(why, "there is no journal");
    EXPECT_THAT(chunks, IsEmpty());

    // A symbolic link at the name is never followed, even to a good journal.
    const std::string elsewhere = Dir.File("elsewhere");
    test::WriteWholeFile(elsewhere, JournalOf(header, {1, 2}));
    std::filesystem::create_symlink(elsewhere, Name);
    EXPECT_FALSE(TPickupJournal::Resume(Name, header, chunks, why));
    EXPECT_EQ(why, "the journal is a symbolic link");
    std::filesystem::remove(Name);

    // A directory at the name is also refused; its reason is not pinned here.
    std::filesystem::create_directory(Name);
    EXPECT_FALSE(TPickupJournal::Resume(Name, header, chunks, why));
    std::filesystem::remove(Name);

    // A header, one record and 1 MiB of filler is far more than 52 records allow, so size alone
    // refuses it.
    test::WriteWholeFile(Name, JournalOf(header, {1}) + std::string(1 << 20, 'x'));
    EXPECT_FALSE(TPickupJournal::Resume(Name, header, chunks, why));
    EXPECT_EQ(why, "the journal is larger than the transfer's chunks allow");
}

}  // namespace
}  // namespace brevant
