/*
 * Tests a history of transfers kept as one JSON object per line in a file. The line codec must
 * round-trip every field and refuse malformed lines, and an outcome must map to an entry. Appends
 * through the file must keep their order, owner-only permissions and a cap on the entry count.
 * They must also survive damaged lines, take turns between concurrent writers and refuse a
 * symbolic link at the path. SendEntry and PickupEntry build fixed entries that the tests compare
 * against after a write and a read. The fixture gives each test a fresh temporary directory and a
 * path in it that nothing has created yet.
 */
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/uTransferHistory.h"
#include "base/uExceptions.h"

using namespace brevant;
using namespace brevant::test;
using namespace std::chrono;

namespace {

// Builds a time point a whole number of seconds after the clock's epoch, so every call gives the
// same fixed value to compare against.
system_clock::time_point At(std::int64_t seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); }

// A send entry with every send field set; the code parameter lets tests tell entries apart by code
// or leave the code empty.
TTransferHistoryEntry SendEntry(const std::string& code = "ab12cd") {
    TTransferHistoryEntry e;
    e.Kind = TTransferKind::Send;
    e.PickupCode = code;
    e.FileName = "report.pdf";
    e.FilePath = "/home/ann/report.pdf";
    e.Size = 5242880;
    e.Recipients = {"bob@example.org", "name+tag@example.com"};
    e.Subject = "The report";
    e.Started = At(1700000000);
    e.Ended = At(1700000042);
    return e;
}

// A failed pickup entry with a folder, both failure texts and a size of 12345678901, which is
// above 4294967295, so a round trip must keep a 64-bit size.
TTransferHistoryEntry PickupEntry() {
    TTransferHistoryEntry e;
    e.Kind = TTransferKind::Pickup;
    e.PickupCode = "zz99";
    e.FileName = "film.mkv";
    e.FilePath = "/home/bob/Downloads/film.mkv";
    e.Folder = "/home/bob/Downloads";
    e.Size = 12345678901LL;
    e.Started = At(1700001000);
    e.Ended = At(1700002000);
    e.Result = TTransferResult::Failed;
    e.ErrorText = "The connection to the storage server broke: Connection reset by peer";
    e.Notice = "kept 37 of 52 chunks; pick up the same code again to continue";
    return e;
}

// The path names a file that does not exist until a test or the history creates it, which
// AMissingFileIsAnEmptyHistory relies on.
class TransferHistoryTest : public ::testing::Test {
protected:
    TTempDir dir;
    std::string path = dir.File("History.jsonl");
};

// Each entry must fit on one line and read back equal. The last one has quotes, a tab and a
// newline in its names, which must be escaped because a raw newline would split the entry across
// two lines of the file.
TEST(TransferHistoryLineTest, RoundTrips) {
    // An empty code and a Cancelled result must survive the round trip as well.
    TTransferHistoryEntry cancelled = SendEntry("");
    cancelled.Result = TTransferResult::Cancelled;
    TTransferHistoryEntry names = PickupEntry();
    names.FileName = "Jörg's \"Q3\"\tplan\n.xlsx";
    names.FilePath = "/tmp/Jörg's \"Q3\"\tplan\n.xlsx";
    for (const auto& entry : {SendEntry(), PickupEntry(), cancelled, names}) {
        const std::string line = TTransferHistory::ToJsonLine(entry);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto back = TTransferHistory::FromJsonLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, entry) << line;
    }
}

// Each line is empty, not JSON, an array, cut off, has an unknown kind or result, an unparseable
// time, a size that is a string or negative, recipients that are not an array of strings, or a
// numeric code; every one must give no entry at all.
TEST(TransferHistoryLineTest, RefusesWhatIsNotAnEntry) {
    const char* lines[] = {
        "",
        "not json",
        "[1,2]",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z")",  // cut off
        R"({"kind":"upload","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z"})",
        R"({"kind":"send","result":"maybe","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z"})",
        R"({"kind":"send","result":"done","started":"yesterday","ended":"2023-11-14T22:13:20Z"})",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z","size":"big"})",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z","size":-5})",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z","recipients":"a@b.cd"})",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z","recipients":[1]})",
        R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z","ended":"2023-11-14T22:13:20Z","code":7})",
    };
    for (const char* line : lines) EXPECT_FALSE(TTransferHistory::FromJsonLine(line)) << line;
    // Well-formed JSON whose subject alone is MaxLineLength characters long, so the whole line
    // goes over the limit and is refused even though it parses.
    const std::string huge = R"({"kind":"send","result":"done","started":"2023-11-14T22:13:20Z",)"
                             R"("ended":"2023-11-14T22:13:20Z","subject":")" +
                             std::string(TTransferHistory::MaxLineLength, 'x') + "\"}";
    EXPECT_FALSE(TTransferHistory::FromJsonLine(huge));
}

// A send outcome's fields are copied with Folder left empty; a pickup with only FilePath set gets
// FileName and Folder derived from that path and keeps its failure texts and result.
TEST(TransferHistoryOutcomeTest, EntryFromOutcome) {
    TTransferOutcome send;
    send.Kind = TTransferKind::Send;
    send.PickupCode = "c0de";
    send.FileName = "a.bin";
    send.FilePath = "/data/a.bin";
    send.Size = 10;
    send.Recipients = {"x@example.org"};
    send.Subject = "S";
    send.Result = TTransferResult::Done;
    const auto s = TTransferHistory::EntryOf(send);
    EXPECT_EQ(s.PickupCode, "c0de");
    EXPECT_EQ(s.Recipients, send.Recipients);
    EXPECT_EQ(s.Subject, "S");
    EXPECT_TRUE(s.Folder.empty());

    TTransferOutcome pickup;
    pickup.Kind = TTransferKind::Pickup;
    pickup.PickupCode = "c0de";
    pickup.FilePath = "/home/bob/Downloads/a.bin";
    pickup.Result = TTransferResult::Failed;
    pickup.ErrorText = "broken";
    pickup.Notice = "kept 1 of 2 chunks";
    const auto p = TTransferHistory::EntryOf(pickup);
    EXPECT_EQ(p.FileName, "a.bin");
    EXPECT_EQ(p.Folder, "/home/bob/Downloads");
    EXPECT_EQ(p.ErrorText, "broken");
    EXPECT_EQ(p.Notice, "kept 1 of 2 chunks");
    EXPECT_EQ(p.Result, TTransferResult::Failed);
}

// No file at the path reads as an empty history, not as an error.
TEST_F(TransferHistoryTest, AMissingFileIsAnEmptyHistory) { EXPECT_TRUE(TTransferHistory(path).Read().empty()); }

// Two appends read back in the order written, and the file created by the first append is readable
// and writable by its owner only (0600).
TEST_F(TransferHistoryTest, AppendsInOrderForTheOwnerOnly) {
    TTransferHistory history(path);
    history.Append(SendEntry());
    history.Append(PickupEntry());
    const auto entries = history.Read();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], SendEntry());
    EXPECT_EQ(entries[1], PickupEntry());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file left at mode 0644 before the history opens it is narrowed to 0600 by the next append, and
// its existing line is kept alongside the new one.
TEST_F(TransferHistoryTest, AFileMadeReadableByOthersIsMadePrivate) {
    WriteWholeFile(path, TTransferHistory::ToJsonLine(SendEntry()) + "\n");
    chmod(path.c_str(), 0644);
    TTransferHistory(path).Append(PickupEntry());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TTransferHistory(path).Read().size(), 2u);
}

// With a cap of 3, five appends leave code2, code3 and code4, so the two oldest are dropped. No
// file with the .new suffix may be left behind, and the file left in place keeps mode 0600.
TEST_F(TransferHistoryTest, TheOldestEntriesGoPastTheCap) {
    TTransferHistory history(path, 3);
    for (int i = 0; i < 5; ++i) history.Append(SendEntry("code" + std::to_string(i)));
    const auto entries = history.Read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].PickupCode, "code2");
    EXPECT_EQ(entries[2].PickupCode, "code4");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Another process's half-written line, a foreign line and a line cut off by a
// crash cost only themselves.
TEST_F(TransferHistoryTest, DamagedLinesAreSkipped) {
    const std::string good = TTransferHistory::ToJsonLine(SendEntry());
    const std::string cut = TTransferHistory::ToJsonLine(PickupEntry()).substr(0, 40);
    // The file holds a good line, a truncated object, an empty line, control bytes before text, a
    // second good line, and then 40 characters of a line with no final newline; only the two good
    // lines count.
    WriteWholeFile(path, good + "\n{\"kind\":\n\n\x01\x02garbage\n" + good + "\n" + cut);
    TTransferHistory history(path);
    EXPECT_EQ(history.Read().size(), 2u);
    // The next entry does not join the cut-off line.
    history.Append(PickupEntry());
    // Three entries show that the append started a fresh line after the cut-off fragment; had it
    // joined the fragment, both would fail to parse and the count would stay at 2.
    const auto entries = history.Read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.back(), PickupEntry());
}

// Two threads each append 40 entries through their own history object on the same file, with a cap
// of 1000 so nothing is dropped. All 80 must be read back, exactly 40 of them with codes starting
// with 'a', so no append lost or merged with another.
TEST_F(TransferHistoryTest, WritersTakeTurns) {
    constexpr int PerWriter = 40;
    auto writer = [this](const std::string& prefix) {
        TTransferHistory history(path, 1000);
        for (int i = 0; i < PerWriter; ++i) history.Append(SendEntry(prefix + std::to_string(i)));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    const auto entries = TTransferHistory(path).Read();
    ASSERT_EQ(entries.size(), 2u * PerWriter);
    int fromA = 0;
    for (const auto& e : entries) fromA += e.PickupCode[0] == 'a';
    EXPECT_EQ(fromA, PerWriter);
}

// The path is a symbolic link to another file; Append must throw EInOutError and leave the link's
// target empty.
TEST_F(TransferHistoryTest, ALinkInItsPlaceIsNotFollowed) {
    const std::string elsewhere = dir.File("elsewhere");
    WriteWholeFile(elsewhere, "");
    std::filesystem::create_symlink(elsewhere, path);
    EXPECT_THROW(TTransferHistory(path).Append(SendEntry()), EInOutError);
    EXPECT_EQ(ReadWholeFile(elsewhere), "");
}

}  // namespace
