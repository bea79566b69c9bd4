// The transfer manager: one transfer at a time, each ending in one outcome,
// the frame both coordinators run in, cancelling and going away.

#include "TransferFixture.h"

#include <future>
#include <thread>

#include "net/uNetErrors.h"
#include "transfer/uQzCoordinator.h"
#include "transfer/uTransferErrors.h"

namespace brevant {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

class ManagerTest : public TransferTest {
public:
    // For the cases' preparations.
    using TransferTest::Ftp;
    using TransferTest::TM;
    using TransferTest::Web;
};

TEST_F(ManagerTest, FreshManagerIsIdleWithZeroCounters) {
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_EQ(TM->GetTotalBytes(), 0);
    EXPECT_EQ(TM->GetTransferred(), 0);
    EXPECT_FALSE(TM->Canceled());
}

TEST_F(ManagerTest, ClosingLineAddsOneMillisecond) {
    EXPECT_EQ(TransferDoneText("Uploaded", 2000, 999), "Done. Uploaded 2000 bytes in 1000 ms @ 2.00 Kb/sec");
    EXPECT_EQ(TransferDoneText("Downloaded", 0, 0), "Done. Downloaded 0 bytes in 1 ms @ 0.00 Kb/sec");
    EXPECT_EQ(TransferDoneText("Uploaded", 6000000000, 2999),
              "Done. Uploaded 6000000000 bytes in 3000 ms @ 2000000.00 Kb/sec");
}

// The frame: statistics reset first, group 6 around the work, its time + 1 in
// the closing line.
class TScriptedTimeCounter : public ITimeCounter {
public:
    void Start(std::uint32_t groupID, TTimePart& part) override {
        std::lock_guard<std::mutex> lock(FLock);
        part.GroupID = groupID;
        Events.push_back("start " + std::to_string(groupID));
    }
    void Stop(const TTimePart& part) override {
        std::lock_guard<std::mutex> lock(FLock);
        Events.push_back("stop " + std::to_string(part.GroupID));
    }
    void ResetAll() override {
        std::lock_guard<std::mutex> lock(FLock);
        Events.push_back("reset");
    }
    std::uint32_t GetTime(std::uint32_t groupID) override { return groupID == tgAll ? 999 : 0; }
    std::vector<std::string> Events;

private:
    std::mutex FLock;
};

TEST_F(ManagerTest, FrameTimesTheWholeTransferAndLogsTheClosingLine) {
    auto counter = std::make_shared<TScriptedTimeCounter>();
    Services.TimeCounter = counter;
    StartUpload(SourceFile(std::string(2000, 'a')));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    ASSERT_GE(counter->Events.size(), 3u);
    EXPECT_EQ(counter->Events.front(), "reset");
    EXPECT_EQ(counter->Events[1], "start 6");
    EXPECT_EQ(counter->Events.back(), "stop 6");
    EXPECT_GE(Env.Log->Find("[TQzUploader] Done. Uploaded 2000 bytes in 1000 ms @ 2.00 Kb/sec"), 0);
}

// Every group is timed once per piece of work, on upload and download alike:
// decoding a chunk counts in "Compressing" by the codec alone, not again by
// the chunk thread around it.
class TCountingTimeCounter : public ITimeCounter {
public:
    void Start(std::uint32_t groupID, TTimePart& part) override {
        part.GroupID = groupID;
        std::lock_guard<std::mutex> lock(FLock);
        ++FOpen[groupID];
        FMostOpen[groupID] = std::max(FMostOpen[groupID], FOpen[groupID]);
        ++FStarts[groupID];
    }
    void Stop(const TTimePart& part) override {
        std::lock_guard<std::mutex> lock(FLock);
        --FOpen[part.GroupID];
    }
    void ResetAll() override {
        std::lock_guard<std::mutex> lock(FLock);
        FStarts.clear();
        FOpen.clear();
        FMostOpen.clear();
    }
    std::uint32_t GetTime(std::uint32_t) override { return 0; }
    int Starts(std::uint32_t group) {
        std::lock_guard<std::mutex> lock(FLock);
        return FStarts[group];
    }
    int Open(std::uint32_t group) {
        std::lock_guard<std::mutex> lock(FLock);
        return FOpen[group];
    }
    // With one chunk thread, more than one open interval of a group means it nests in itself.
    int MostOpen(std::uint32_t group) {
        std::lock_guard<std::mutex> lock(FLock);
        return FMostOpen[group];
    }

private:
    std::mutex FLock;
    std::map<std::uint32_t, int> FStarts, FOpen, FMostOpen;
};

TEST_F(ManagerTest, EachTimingGroupIsRecordedOncePerPieceOfWork) {
    auto counter = std::make_shared<TCountingTimeCounter>();
    Services.TimeCounter = counter;
    Services.ChunkProcessors = std::make_shared<TChunkProcessors>();
    Services.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(counter), true);
    Services.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(TCipherServices{counter, nullptr, nullptr}),
                                  false);
    SetSlots(1, 1000);
    const std::string content = MakeContent(2500, true);
    for (const std::string codec : {LZipProcessorName, LZipAES256ProcessorName}) {
        SCOPED_TRACE(codec);
        const bool encrypted = codec == LZipAES256ProcessorName;
        UI->Password = "pw";
        StartUpload(SourceFile(content, codec, encrypted ? "pw" : ""));
        TM->WaitForIdle();
        ASSERT_TRUE(Errors.Entries().empty());
        // Three chunks: read, compressed (and encrypted) once each.
        EXPECT_EQ(counter->Starts(tgDiskIO), 3);
        EXPECT_EQ(counter->Starts(tgCompressing), 3);
        EXPECT_EQ(counter->Starts(tgEncrypting), encrypted ? 3 : 0);
        EXPECT_EQ(counter->Starts(tgAll), 1);

        Web->Download.FileName = "report.pdf";
        Web->Download.FileSize = 2500;
        Web->Download.FTPAccount = {"ftp.fake", "", "pw"};
        StartDownload("F" + codec);
        TM->WaitForIdle();
        ASSERT_TRUE(Errors.Entries().empty());
        EXPECT_EQ(counter->Starts(tgCompressing), 3);
        EXPECT_EQ(counter->Starts(tgEncrypting), encrypted ? 3 : 0);
        EXPECT_EQ(counter->Starts(tgAll), 1);
        // Pre-fill and three chunk writes.
        EXPECT_EQ(counter->Starts(tgDiskIO), 4);
        for (std::uint32_t group : {tgCompressing, tgNetwork, tgDiskIO, tgEncrypting, tgAll}) {
            EXPECT_EQ(counter->Open(group), 0) << group;
            EXPECT_LE(counter->MostOpen(group), 1) << group;
        }
        std::filesystem::remove(Dir.Path() / "in" / "report.pdf");
    }
}

// Destroying the manager mid-upload cancels it and waits for every thread.
TEST_F(ManagerTest, DestroyingTheManagerStopsARunningUpload) {
    SetSlots(3, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    StartUpload(SourceFile(MakeContent(10000, true)));
    gate.WaitArrived(3);
    TM.reset();
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ManagerTest, CancelWhileIdleIsClearedByTheNextStart) {
    SetSlots(2, 1000);
    TM->Cancel();
    EXPECT_TRUE(TM->Canceled());
    StartUpload(SourceFile(MakeContent(1500, true)));
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(Sent().size(), 1u);
}

// The manager going away while its download waits for a password: the
// request is declined and every thread ends.
TEST_F(ManagerTest, DestroyingTheManagerDeclinesAPendingPasswordRequest) {
    StoreForDownload("abc", 1000, LZipAES256ProcessorName);
    auto handOff = std::make_shared<TUnansweredInteractions>();
    Services.UserInteractions = handOff;
    StartDownload("F10");
    while (!handOff->HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TM.reset();
    EXPECT_FALSE(handOff->HasPendingRequest());
    // The pickup ends as cancelled, and the sender's transfer stays.
    EXPECT_TRUE(Web->UploadNotices().empty());
    ASSERT_EQ(Errors.Entries().size(), 1u);
    EXPECT_TRUE(Errors.Entries()[0].Abort);
}

// The manager itself refuses a second start while a transfer runs, from the
// moment the first start returns, whichever kind either is.
TEST_F(ManagerTest, SecondStartIsRefusedWhileATransferRuns) {
    SetSlots(1, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    // The refused start names the same file: writing another source file now
    // would change the running upload's file under it.
    const TUploadFileInfo source = SourceFile(MakeContent(3000, true));
    StartUpload(source);
    EXPECT_EQ(TM->GetState(), tmsUploading);
    EXPECT_THROW(StartUpload(source), ETransferBusy);
    EXPECT_THROW(StartDownload("F2"), ETransferBusy);
    gate.WaitArrived(1);
    EXPECT_THROW(StartDownload("F2"), ETransferBusy);
    TM->Cancel();
    TM->WaitForIdle();
    EXPECT_EQ(TM->GetState(), tmsIdle);
    // Only the first one ran, and ended once.
    ASSERT_EQ(Errors.Outcomes().size(), 1u);
    EXPECT_EQ(Errors.Outcomes()[0].Result, TTransferResult::Cancelled);
    Ftp->BeforePut = nullptr;
    StartUpload(SourceFile(MakeContent(10, true)));
    TM->WaitForIdle();
    EXPECT_EQ(Sent().size(), 1u);
}

// Done, failed or cancelled: one outcome per transfer, with the times, the
// code once the service gave one, and the error's class only for a failure.
TEST_F(ManagerTest, EveryTransferEndsInOneOutcome) {
    struct {
        const char* Name;
        std::function<void(ManagerTest&)> Prepare;
        TTransferResult Result;
        const char* ErrorClass;
        const char* PickupCode;
    } cases[] = {
        {"done", [](ManagerTest&) {}, TTransferResult::Done, "", "F1000"},
        {"refused", [](ManagerTest& t) { t.Web->DuringGetUploadInfo = [] { throw EUserError("Not enough credits"); }; },
         TTransferResult::Failed, "EUserError", ""},
        {"failed chunk",
         [](ManagerTest& t) {
             t.Ftp->BeforePut = [](const std::string&, const TProgressProc&) {
                 throw EFtpError("552 Disk quota exceeded", 552);
             };
         },
         TTransferResult::Failed, "EFtpError", "F1000"},
        {"cancelled", [](ManagerTest& t) { t.Web->DuringGetUploadInfo = [&t] { t.TM->Cancel(); }; },
         TTransferResult::Cancelled, "", "F1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Errors.Clear();
        Web->DuringGetUploadInfo = nullptr;
        Ftp->BeforePut = nullptr;
        c.Prepare(*this);
        const auto before = std::chrono::system_clock::now();
        StartUpload(SourceFile(MakeContent(2500, true)));
        TM->WaitForIdle();
        const auto outcomes = Errors.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        const TTransferOutcome& o = outcomes[0];
        EXPECT_EQ(o.Kind, TTransferKind::Send);
        EXPECT_EQ(o.Result, c.Result);
        EXPECT_EQ(o.ErrorClass, c.ErrorClass);
        EXPECT_EQ(o.Error != nullptr, c.Result == TTransferResult::Failed);
        EXPECT_EQ(o.PickupCode, c.PickupCode);
        EXPECT_EQ(o.FileName, "source.bin");
        EXPECT_EQ(o.Size, 2500);
        EXPECT_TRUE(o.ErrorText.empty());  // the app's table fills it
        EXPECT_LE(before, o.Started);
        EXPECT_LE(o.Started, o.Ended);
    }
}

// The timed wait is woken by the end of the transfer's last thread, and says
// whether everything has ended.
TEST_F(ManagerTest, TimedWaitForIdleTellsWhetherTheTransferHasEnded) {
    SetSlots(1, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    EXPECT_TRUE(TM->WaitForIdle(std::chrono::milliseconds(0)));
    StartUpload(SourceFile(MakeContent(3000, true)));
    gate.WaitArrived(1);
    EXPECT_FALSE(TM->WaitForIdle(std::chrono::milliseconds(20)));
    TM->Cancel();
    EXPECT_TRUE(TM->WaitForIdle(std::chrono::minutes(5)));
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(Errors.Outcomes().size(), 1u);
}

// A question for the waiting thread ends its timed wait at once, whether the
// wake comes during the wait or just before it; the transfer runs on.
TEST_F(ManagerTest, WakeWaiterEndsTheTimedWaitWhileTheTransferRuns) {
    SetSlots(1, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    StartUpload(SourceFile(MakeContent(3000, true)));
    gate.WaitArrived(1);
    // Only the wake can end these waits before the test's own time limit.
    constexpr auto forever = std::chrono::hours(24);
    TM->WakeWaiter();
    EXPECT_FALSE(TM->WaitForIdle(forever));
    auto waiting = std::async(std::launch::async, [&] { return TM->WaitForIdle(forever); });
    while (waiting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) TM->WakeWaiter();
    EXPECT_FALSE(waiting.get());
    // A wake sent after that wait had ended ends the next one: take it.
    TM->WaitForIdle(std::chrono::milliseconds(0));
    EXPECT_EQ(stopped.load(), 0);
    TM->Cancel();
    EXPECT_TRUE(TM->WaitForIdle(std::chrono::minutes(5)));
    EXPECT_EQ(Errors.Outcomes().size(), 1u);
}

}  // namespace
}  // namespace brevant
