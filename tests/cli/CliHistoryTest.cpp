/*
 * Tests the "history" command end to end. Each test writes entries into History.jsonl inside a
 * fresh temporary home through TTransferHistory. It then runs the CLI program as a child process
 * with that home and checks the plain-text listing or the JSON array it prints. Entry builds a
 * send or pickup record with fixed field values, so the expected output can be matched exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "TestSupport.h"
#include "app/uTransferHistory.h"

using namespace brevant;
using namespace brevant::test;

namespace {

// Sends get two recipients and a subject; pickups get a download folder and an empty subject. Only
// a Failed result fills ErrorText and Notice. Size 2048 is what the listing shows as "(2 KB)".
TTransferHistoryEntry Entry(TTransferKind kind, const std::string& code, TTransferResult result) {
    TTransferHistoryEntry e;
    e.Kind = kind;
    e.PickupCode = code;
    e.FileName = "plan.pdf";
    e.FilePath = kind == TTransferKind::Send ? "/home/ann/plan.pdf" : "/home/bob/Downloads/plan.pdf";
    if (kind == TTransferKind::Pickup) e.Folder = "/home/bob/Downloads";
    e.Size = 2048;
    if (kind == TTransferKind::Send) e.Recipients = {"bob@example.org", "cy@example.org"};
    e.Subject = kind == TTransferKind::Send ? "Plan" : "";
    // A fixed time point keeps every entry identical between runs; Ended is always five seconds
    // after Started.
    e.Started = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    e.Ended = e.Started + std::chrono::seconds(5);
    e.Result = result;
    if (result == TTransferResult::Failed) {
        e.ErrorText = "The storage server did not answer";
        e.Notice = "kept 3 of 4 chunks; pick up the same code again to continue";
    }
    return e;
}

class CliHistoryTest : public ::testing::Test {
protected:
    // A new folder for each test: it holds the history file and is handed to the child as its
    // home, so no test sees another's history.
    TTempDir home;
};

TEST_F(CliHistoryTest, ListsEveryTransferOldestFirst) {
    TTransferHistory history(home.File("History.jsonl"));
    history.Append(Entry(TTransferKind::Send, "s3nd", TTransferResult::Done));
    history.Append(Entry(TTransferKind::Pickup, "p1ck", TTransferResult::Failed));
    // The child reads the history appended above, because its home is the same folder the history
    // file was written into.
    const TCliResult r = RunCliProgram(BREVANT_CLI_PROGRAM, {"history"}, home.Path().string());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::size_t send =
        r.Out.find("send  done  s3nd  /home/ann/plan.pdf (2 KB) to bob@example.org, cy@example.org");
    const std::size_t pickup = r.Out.find("pickup  failed  p1ck  /home/bob/Downloads/plan.pdf");
    EXPECT_NE(send, std::string::npos) << r.Out;
    EXPECT_NE(pickup, std::string::npos) << r.Out;
    // Comparing the find offsets checks order: the send was appended first, so its line must come
    // before the pickup's.
    EXPECT_LT(send, pickup);
    // A failed entry's error text and notice each get their own line, indented by four spaces.
    EXPECT_NE(r.Out.find("    The storage server did not answer\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("    kept 3 of 4 chunks"), std::string::npos) << r.Out;
}

TEST_F(CliHistoryTest, JsonIsAnArrayOfTheEntries) {
    TTransferHistory history(home.File("History.jsonl"));
    const auto first = Entry(TTransferKind::Send, "s3nd", TTransferResult::Cancelled);
    const auto second = Entry(TTransferKind::Pickup, "p1ck", TTransferResult::Done);
    history.Append(first);
    history.Append(second);
    // A damaged line between them costs only itself.
    WriteWholeFile(home.File("History.jsonl"), ReadWholeFile(home.File("History.jsonl")) + "{oops\n");
    const TCliResult r = RunCliProgram(BREVANT_CLI_PROGRAM, {"history", "--json"}, home.Path().string());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto array = nlohmann::json::parse(r.Out);
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), 2u);
    // Each array element, serialised again, is accepted by FromJsonLine and compares equal to the
    // appended entry, so no field is lost in the JSON output.
    EXPECT_EQ(TTransferHistory::FromJsonLine(array[0].dump()), first);
    EXPECT_EQ(TTransferHistory::FromJsonLine(array[1].dump()), second);
    // The result is written as a lowercase word.
    EXPECT_EQ(array[0]["result"], "cancelled");
}

TEST_F(CliHistoryTest, EmptyHistory) {
    const TCliResult none = RunCliProgram(BREVANT_CLI_PROGRAM, {"history"}, home.Path().string());
    EXPECT_EQ(none.ExitCode, 0) << none.Err;
    // With no history file, standard output stays empty and the notice goes to standard error, so
    // piped output holds nothing; the JSON form still prints "[]" and a newline.
    EXPECT_EQ(none.Out, "");
    EXPECT_NE(none.Err.find("No transfers yet."), std::string::npos);
    const TCliResult json = RunCliProgram(BREVANT_CLI_PROGRAM, {"history", "--json"}, home.Path().string());
    EXPECT_EQ(json.Out, "[]\n");
}

}  // namespace
