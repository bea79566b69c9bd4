// Trying a chunk's network step again, alone and in both pipelines.

#include "TransferFixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/printf.h>

#include "net/uIndyFtpClient.h"
#include "net/uIndyHttpClient.h"
#include "net/uNetErrors.h"
#include "net/uQzWebServie.h"
#include "transfer/uChunkRetry.h"
#include "transfer/uQzCoordinator.h"
#include "transfer/uTransferErrors.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A fixture of its own, so the pause test gets its own suite name on the TransferTest set-up.
class ChunkRetryPauseTest : public TransferTest {};

TEST(ChunkRetryTest, OnlyNetworkFailuresAreTriedAgain) {
    struct TCase {
        const char* Name;
        std::exception_ptr Error;
        bool Retried;
    };
    // Tried again: ENetworkError and the FTP replies 421 and 425. Not tried again: other FTP
    // replies, a cancel, damaged data, local I/O errors, generic exceptions and an empty exception
    // pointer.
    const TCase cases[] = {
        {"ConnectionDropped", std::make_exception_ptr(ENetworkError("Connection reset by peer")), true},
        {"ServiceNotAvailable", std::make_exception_ptr(EFtpError("421 Too many connections", 421)), true},
        {"DataConnectionFailed", std::make_exception_ptr(EFtpError("425 Can't open data connection", 425)), true},
        {"LoginRefused", std::make_exception_ptr(EFtpError("530 Login incorrect", 530)), false},
        {"NoSuchFile", std::make_exception_ptr(EFtpError("550 No such file", 550)), false},
        {"NoRoomAtTheServer", std::make_exception_ptr(EFtpError("452 Insufficient storage", 452)), false},
        {"QuotaExceeded", std::make_exception_ptr(EFtpError("552 Exceeded storage allocation", 552)), false},
        {"Cancelled", std::make_exception_ptr(EAbort("Operation aborted")), false},
        {"DamagedData", std::make_exception_ptr(EUserError("The transfer's info file is damaged")), false},
        {"DiskFull", std::make_exception_ptr(EInOutError("No space left on device")), false},
        {"CodecFailure", std::make_exception_ptr(Exception("Invalid file format")), false},
        {"None", std::exception_ptr(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRetryableChunkError(c.Error), c.Retried) << c.Name;
}

TEST(ChunkRetryTest, ThreeMoreTriesAfterGrowingPauses) {
    // The default policy has three pauses of 1, 2 and 4 seconds. Tries counts the first try plus
    // one per pause, which is 4.
    const TChunkRetryPolicy policy;
    EXPECT_EQ(policy.Tries(), 4);
    EXPECT_EQ(policy.Pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                     std::chrono::seconds(4)}));
    EXPECT_EQ(ChunkRetryText(3, 2, 4), "retrying chunk 3 (try 2 of 4)");

    std::vector<std::chrono::milliseconds> paused;
    std::vector<int> announced;
    int calls = 0;
    // A step that always fails runs 4 times. The announcer hears of tries 2, 3 and 4. Each pause
    // is taken once, in order. After the last try the step's own ENetworkError is thrown.
    EXPECT_THROW(RunChunkStepWithRetries(
                     policy,
                     [&] {
                         ++calls;
                         throw ENetworkError("down");
                     },
                     [&](int attempt, int tries, const std::exception_ptr&) {
                         EXPECT_EQ(tries, 4);
                         announced.push_back(attempt);
                     },
                     [&](std::chrono::milliseconds pause) {
                         paused.push_back(pause);
                         return true;
                     }),
                 ENetworkError);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(announced, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(paused, policy.Pauses);

    // A pause ended by a stop request ends the chunk silently, without another try.
    calls = 0;
    // The announcer may be null. A pause that returns false ends things after the first call with
    // EAbort, not the network error.
    EXPECT_THROW(RunChunkStepWithRetries(
                     policy,
                     [&] {
                         ++calls;
                         throw ENetworkError("down");
                     },
                     nullptr, [](std::chrono::milliseconds) { return false; }),
                 EAbort);
    EXPECT_EQ(calls, 1);
}

// A chunk whose store or fetch fails: tried again on a fresh login while the
// failure is the network's, each further try told to the front end; every
// other failure ends the transfer at once.
struct TChunkRetryCase {
    const char* Name;
    bool Upload;
    // With 99, every try fails, since no row allows that many tries.
    int Failures;  // failing tries before the chunk's store or fetch works
    std::function<void()> Fail;
    bool Succeeds;
    // How many times the CHUNK0 hook runs, which is the number of store or fetch tries.
    int Tries;
};

class ChunkRetryEngineTest : public TransferTest, public ::testing::WithParamInterface<TChunkRetryCase> {};

TEST_P(ChunkRetryEngineTest, RetriesNetworkFailuresOnly) {
    const auto& c = GetParam();
    SetSlots(1, 1000);
    // Millisecond pauses keep the case quick while keeping the same four tries.
    Services.ChunkRetry.Pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                  std::chrono::milliseconds(4)};
    const std::string content = MakeContent(600, false);
    std::atomic<int> tries{0};
    // Only CHUNK0 is counted and failed. The count is atomic because the hook runs on a chunk
    // thread while the test reads it later.
    auto hook = [&](const std::string& name, const TProgressProc&) {
        if (name != "CHUNK0") return;
        if (++tries <= c.Failures) c.Fail();
    };
    if (c.Upload) {
        Ftp->BeforePut = hook;
        StartUpload(SourceFile(content));
    } else {
        StoreForDownload(content, 1000, LZipProcessorName);
        Ftp->BeforeGet = hook;
        StartDownload("F42");
    }
    TM->WaitForIdle();
    EXPECT_EQ(tries.load(), c.Tries);
    std::vector<std::string> expected;
    // The notices name the chunk from 1 while its file is CHUNK0. With Tries of 3 the expected
    // notices are "try 2 of 4" and "try 3 of 4".
    for (int t = 2; t <= c.Tries; ++t) expected.push_back("retrying chunk 1 (try " + std::to_string(t) + " of 4)");
    EXPECT_EQ(TM->TakeNotices(), expected);
    EXPECT_TRUE(TM->TakeNotices().empty());  // each is given once
    // Each further try is logged with its notice text, the chunk's file name and the failure.
    for (const auto& text : expected) EXPECT_GE(Env.Log->Find(text + ": CHUNK0 failed: "), 0) << text;
    if (c.Succeeds) {
        EXPECT_TRUE(Errors.Entries().empty());
        if (c.Upload) {
            EXPECT_EQ(Ftp->File("CHUNK0").empty(), false);
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
        } else {
            EXPECT_EQ(ReadWholeFile((Dir.Path() / "in" / "report.pdf").string()) == content, true);
            EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
        }
        // Every further try logs in afresh.
        EXPECT_EQ(Ftp->Logins(), c.Tries);
    } else {
        ASSERT_EQ(Errors.Entries().size(), 1u);
        // The chunk's own failure ends the transfer as an error, not as a cancel.
        EXPECT_FALSE(Errors.Entries()[0].Abort);
        if (c.Upload) {
            // A failed upload still tells the service it was cancelled, while a failed pickup
            // sends no download notice.
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
        } else {
            EXPECT_TRUE(Web->DownloadNotices().empty());
        }
    }
}

// Each instance is named after its row's Name. A retryable failure on every try stops at 4, while
// 452, 553, 550 or damaged data stop after the first try.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkRetryEngineTest,
    ::testing::Values(
        TChunkRetryCase{"UploadDroppedOnce", true, 1, [] { throw ENetworkError("Connection reset by peer"); }, true, 2},
        TChunkRetryCase{"UploadDroppedThreeTimes", true, 3, [] { throw ENetworkError("Connection reset by peer"); },
                        true, 4},
        TChunkRetryCase{"UploadDroppedEveryTry", true, 99, [] { throw ENetworkError("Connection reset by peer"); },
                        false, 4},
        TChunkRetryCase{"UploadServerBusy", true, 1, [] { throw EFtpError("421 Too many users", 421); }, true, 2},
        TChunkRetryCase{"UploadNoRoomAtTheServer", true, 99, [] { throw EFtpError("452 Insufficient storage", 452); },
                        false, 1},
        TChunkRetryCase{"UploadRefusedForGood", true, 99, [] { throw EFtpError("553 Not allowed", 553); }, false, 1},
        TChunkRetryCase{"DownloadDroppedTwice", false, 2, [] { throw ENetworkError("Operation timed out"); }, true, 3},
        TChunkRetryCase{"DownloadDroppedEveryTry", false, 99, [] { throw ENetworkError("Operation timed out"); }, false,
                        4},
        TChunkRetryCase{"DownloadMissingChunk", false, 99, [] { throw EFtpError("550 No such file", 550); }, false, 1},
        TChunkRetryCase{"DownloadDamagedChunk", false, 99,
                        [] { throw EUserError("The transfer's info file is damaged"); }, false, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Ctrl-C while a chunk waits for its next try stops the transfer at once,
// not after the pause.
TEST_F(ChunkRetryPauseTest, CancelDuringARetryPauseStopsAtOnce) {
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        SetSlots(1, 1000);
        // Hour-long pauses mean only the cancel can end the wait in time.
        Services.ChunkRetry.Pauses = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)};
        auto fail = [](const std::string& name, const TProgressProc&) {
            if (name == "CHUNK0") throw ENetworkError("Connection reset by peer");
        };
        const std::string content = MakeContent(600, false);
        if (upload) {
            Ftp->BeforePut = fail;
            StartUpload(SourceFile(content));
        } else {
            StoreForDownload(content, 1000, LZipProcessorName);
            Ftp->BeforeGet = fail;
            StartDownload("F42");
        }
        std::vector<std::string> notices;
        // Polls until the first retry notice, which shows CHUNK0 has failed once and is going into
        // its first pause.
        while (notices.empty()) {
            notices = TM->TakeNotices();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(notices, std::vector<std::string>{"retrying chunk 1 (try 2 of 4)"});
        TM->Cancel();
        // Hangs for the pause's hour when the pause does not end.
        TM->WaitForIdle();
        ASSERT_FALSE(Errors.Entries().empty());
        // The last error entry is marked as an abort, since the cancel, not the network failure,
        // ended the transfer.
        EXPECT_TRUE(Errors.Entries().back().Abort);
        if (upload) {
            // A cancelled upload still sends its cancel notice.
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
        }
        // Clears both hooks so the next round's other direction is not failed by this round's
        // hook.
        Ftp->BeforePut = nullptr;
        Ftp->BeforeGet = nullptr;
    }
}

}  // namespace
}  // namespace brevant
