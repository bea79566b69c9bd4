// The transfer manager and both pipelines against an in-memory FTP account and
// a recording web service: chunking, slots and logins, progress, the cancel
// and failure paths, the descriptor checks on download.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/printf.h>

#include "TransferFakes.h"
#include "base/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "net/uIndyFtpClient.h"
#include "net/uIndyHttpClient.h"
#include "net/uNetErrors.h"
#include "net/uQzWebServie.h"
#include "transfer/uChunkRetry.h"
#include "transfer/uJSONInfoFileStorage.h"
#include "transfer/uPickupJournal.h"
#include "transfer/uQzDownloader.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uQzUploader.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A gate a chunk thread waits at until the test opens it.
class TGate {
public:
    // Opens the gate for good: every thread in WaitOpen wakes and later ones pass at once; nothing
    // closes it again.
    void Open() {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    // Counts one more thread that reached the gate and wakes anyone in WaitArrived.
    void Arrive() {
        std::lock_guard<std::mutex> lock(FLock);
        ++FArrived;
        FChanged.notify_all();
    }
    // Returns once at least count threads have arrived, those that arrived before the call
    // included; the predicate also covers spurious wakeups.
    void WaitArrived(int count) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FArrived >= count; });
    }
    // Blocks until Open; a gate opened earlier lets the caller straight through.
    void WaitOpen() {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FOpen; });
    }

private:
    std::mutex FLock;
    // One condition variable serves both waits, which is why both notifying methods wake every
    // waiter.
    std::condition_variable FChanged;
    bool FOpen = false;
    int FArrived = 0;
};

class TransferEngineTest : public test::ProcessTest {
protected:
    // Each test gets a manager over fakes: an FTP account held in memory, a web service that
    // records its calls, a user-interaction stub, and the real codecs and descriptor storage.
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        auto& r = Services;
        r.AppSettings = Env.Settings;
        r.TimeCounter = std::make_shared<TThreadTimeCounter>();
        r.InfoFileStorage = std::make_shared<TJSONInfoFileStorage>();
        r.ChunkProcessors = std::make_shared<TChunkProcessors>();
        // The true argument marks LZip as the default processor, the one GetDefaultProcessor
        // returns and SourceFile picks.
        r.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(), true);
        r.ChunkProcessors->Reg(std::make_shared<TAES256Encryptor>(), false);
        r.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(), false);
        Web = std::make_shared<test::TFakeWebService>();
        Ftp = std::make_shared<test::TFakeFtpClient>();
        UI = std::make_shared<test::TFixedUserInteractions>();
        r.WebService = Web;
        r.FtpClient = Ftp;
        r.UserInteractions = UI;
        // Retries as the application makes them, without its seconds of waiting.
        r.ChunkRetry.Pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                               std::chrono::milliseconds(4)};
        // Downloads go to Dir/in, made here because tests check that it is empty after a refused
        // pickup.
        Env.Settings->SetString(keys::DownloadDir, (Dir.Path() / "in").string());
        std::filesystem::create_directories(Dir.Path() / "in");
        // Taken at each start, as the application's source does: a test may
        // change a service before it starts a transfer.
        TM = std::make_unique<TQzTransferManager>([this] { return Services; }, Errors.Sink());
        // Called from the manager's threads, hence the lock; the sender must be this very manager.
        TM->SetOnFinishUpload([this](ITransferManager* sender, const TUploadFileInfo& info) {
            EXPECT_EQ(sender, TM.get());
            std::lock_guard<std::mutex> lock(FLock);
            Uploaded.push_back(info);
        });
        TM->SetOnFinishDownload([this](ITransferManager* sender, const std::string& fileName) {
            EXPECT_EQ(sender, TM.get());
            std::lock_guard<std::mutex> lock(FLock);
            Downloaded.push_back(fileName);
        });
    }

    // Destroying the manager first cancels any transfer and waits for its threads, so none still
    // runs when the fixture's fakes and folders go.
    void TearDown() override {
        TM.reset();
        ProcessTest::TearDown();
    }

    // Keeps reporting progress until the chunk's thread is told to stop, which it counts.
    static void ReportUntilStopped(const TProgressProc& proc, std::atomic<int>& stopped) {
        try {
            for (;;) {
                proc(1000, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const EAbort&) {
            // Counted, then thrown on, so the pipeline sees its abort as usual.
            ++stopped;
            throw;
        }
    }

    // Each chunk store arrives at the gate and is then held until it is stopped.
    void HoldEveryChunkStore(TGate& gate, std::atomic<int>& stopped) {
        Ftp->BeforePut = [&gate, &stopped](const std::string& name, const TProgressProc& proc) {
            if (name == InfoFileName) return;
            gate.Arrive();
            ReportUntilStopped(proc, stopped);
        };
    }

    // The upload ended with the changed-file message, told the service it is
    // cancelled, and stored no descriptor.
    void ExpectSourceChangedUpload() {
        auto errors = Errors.Entries();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].ClassName, "EUserError");
        EXPECT_THAT(errors[0].Message, HasSubstr("\"source.bin\" changed while it was being sent"));
        EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
        EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    }

    // Written to settings, which are read at the next start.
    void SetSlots(std::int64_t threads, std::int64_t chunkSize) {
        Env.Settings->SetInt(keys::ThreadsCount, threads);
        Env.Settings->SetInt(keys::ChunkSize, chunkSize);
    }

    // Always writes Dir/source.bin, so a second call replaces the first file; UsePassword follows
    // whether a password was given.
    TUploadFileInfo SourceFile(const std::string& content, const std::string& codec = LZipProcessorName,
                               const std::string& password = "") {
        const std::string path = Dir.File("source.bin");
        test::WriteWholeFile(path, content);
        TUploadFileInfo info;
        info.FileName = path;
        info.FileSize = static_cast<std::int64_t>(content.size());
        info.Recipients = "ann@example.test";
        info.Subject = "subject";
        info.ChunkProcessorName = codec;
        info.Password = password;
        info.UsePassword = !password.empty();
        return info;
    }

    // EXPECT rather than ASSERT: a descriptor that fails to parse comes back default-built and the
    // caller goes on.
    TQzoInfoFile StoredDescriptor() {
        TQzoInfoFile descriptor;
        EXPECT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), descriptor));
        return descriptor;
    }

    // Puts a descriptor and its chunks into the FTP account, encoded with codec.
    void StoreForDownload(const std::string& content, std::int64_t chunkSize, const std::string& codec,
                          const std::string& name = "report.pdf") {
        // Tests using a password-protected codec set its password before calling this.
        auto processor = Services.ChunkProcessors->GetProcessor(codec);
        TQzoInfoFile descriptor;
        descriptor.FileName = name;
        descriptor.FileSize = static_cast<std::int64_t>(content.size());
        descriptor.ChunkSize = chunkSize;
        descriptor.Processor = processor->GetName();
        for (std::int64_t offset = 0, k = 0; offset < descriptor.FileSize; offset += chunkSize, ++k) {
            auto& chunk = descriptor.AddChunk();
            chunk.Name = ChunkFileName(k);
            chunk.Offset = offset;
            const std::int64_t size = std::min<std::int64_t>(chunkSize, descriptor.FileSize - offset);
            TMemoryStream in(std::vector<std::uint8_t>(content.begin() + offset, content.begin() + offset + size));
            TMemoryStream out;
            processor->Encode(in, out, size);
            Ftp->SetFile(chunk.Name, out.AsString());
        }
        // The descriptor is stored after its chunks, under InfoFileName, as the uploader stores
        // it.
        Ftp->SetFile(InfoFileName, Services.InfoFileStorage->Save(descriptor));
        // The service's answer for any pickup code is set to match: name, size and an account on
        // the fake server.
        Web->Download.FileName = name;
        Web->Download.FileSize = descriptor.FileSize;
        Web->Download.FTPAccount = {"ftp.fake", "", "pw"};
    }

    std::vector<TUploadFileInfo> UploadedInfos() {
        std::lock_guard<std::mutex> lock(FLock);
        return Uploaded;
    }
    std::vector<std::string> DownloadedFiles() {
        std::lock_guard<std::mutex> lock(FLock);
        return Downloaded;
    }

    test::TTempDir Dir;
    test::TNetEnvironment Env;
    test::TErrorRecorder Errors;
    test::TScriptedMessageBoxes Boxes;
    std::shared_ptr<test::TFakeWebService> Web;
    std::shared_ptr<test::TFakeFtpClient> Ftp;
    std::shared_ptr<test::TFixedUserInteractions> UI;
    TTransferServices Services;
    std::unique_ptr<TQzTransferManager> TM;
    std::mutex FLock;
    std::vector<TUploadFileInfo> Uploaded;
    std::vector<std::string> Downloaded;
};

// A new manager has done nothing: idle, both counters 0, no cancel pending.
TEST_F(TransferEngineTest, FreshManagerIsIdleWithZeroCounters) {
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_EQ(TM->GetTotalBytes(), 0);
    EXPECT_EQ(TM->GetTransferred(), 0);
    EXPECT_FALSE(TM->Canceled());
}

// 1 ms is added before the rate is worked out: 999 ms becomes 1000, and 2000 bytes in 1000 ms read
// 2.00; 0 ms becomes 1 so the rate stays finite; 6000000000 bytes show the count is not cut to 32
// bits.
TEST_F(TransferEngineTest, ClosingLineAddsOneMillisecond) {
    EXPECT_EQ(TransferDoneText("Uploaded", 2000, 999), "Done. Uploaded 2000 bytes in 1000 ms @ 2.00 Kb/sec");
    EXPECT_EQ(TransferDoneText("Downloaded", 0, 0), "Done. Downloaded 0 bytes in 1 ms @ 0.00 Kb/sec");
    EXPECT_EQ(TransferDoneText("Uploaded", 6000000000, 2999),
              "Done. Uploaded 6000000000 bytes in 3000 ms @ 2000000.00 Kb/sec");
}

// The frame: statistics reset first, group 6 around the work, its time + 1 in
// the closing line.
class TScriptedTimeCounter : public ITimeCounter {
public:
    // The group is stored in the part so that Stop, given only the part, logs the same group.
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
    // 999 for the whole-transfer group and 0 for every other, so a closing line of 1000 ms can
    // only come from tgAll.
    std::uint32_t GetTime(std::uint32_t groupID) override { return groupID == tgAll ? 999 : 0; }
    // Read by the test after WaitForIdle, when no thread writes it any more.
    std::vector<std::string> Events;

private:
    std::mutex FLock;
};

// The frame resets the counter, starts group 6 and stops it last; the closing line shows 999 + 1 =
// 1000 ms and 2000 bytes at 2.00 Kb/sec.
TEST_F(TransferEngineTest, FrameTimesTheWholeTransferAndLogsTheClosingLine) {
    auto counter = std::make_shared<TScriptedTimeCounter>();
    Services.TimeCounter = counter;
    TM->StartUpload(SourceFile(std::string(2000, 'a')));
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
    // Counts starts per group and how many intervals of a group are open at once, keeping the
    // largest such number.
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
    // The manager resets at every start, so each count covers one transfer only.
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

// The processors are built again with this counter so the codecs time their own work into it; they
// replace the fixture's set before any transfer starts.
TEST_F(TransferEngineTest, EachTimingGroupIsRecordedOncePerPieceOfWork) {
    auto counter = std::make_shared<TCountingTimeCounter>();
    Services.TimeCounter = counter;
    Services.ChunkProcessors = std::make_shared<TChunkProcessors>();
    Services.ChunkProcessors->Reg(std::make_shared<TLZipChunkProcessor>(counter), true);
    Services.ChunkProcessors->Reg(std::make_shared<TLZipAES256Processor>(TCipherServices{counter, nullptr, nullptr}),
                                  false);
    // One slot and 1000-byte chunks cut the 2500 bytes into three chunks of 1000, 1000 and 500.
    SetSlots(1, 1000);
    const std::string content = test::MakeContent(2500, true);
    for (const std::string codec : {LZipProcessorName, LZipAES256ProcessorName}) {
        SCOPED_TRACE(codec);
        const bool encrypted = codec == LZipAES256ProcessorName;
        // The download of the encrypted round asks for this password.
        UI->Password = "pw";
        TM->StartUpload(SourceFile(content, codec, encrypted ? "pw" : ""));
        TM->WaitForIdle();
        ASSERT_TRUE(Errors.Entries().empty());
        // Three chunks: read, compressed (and encrypted) once each.
        EXPECT_EQ(counter->Starts(tgDiskIO), 3);
        EXPECT_EQ(counter->Starts(tgCompressing), 3);
        EXPECT_EQ(counter->Starts(tgEncrypting), encrypted ? 3 : 0);
        EXPECT_EQ(counter->Starts(tgAll), 1);

        // The download fetches the chunks this round's upload just stored in the fake account; the
        // code itself is free.
        Web->Download.FileName = "report.pdf";
        Web->Download.FileSize = 2500;
        Web->Download.FTPAccount = {"ftp.fake", "", "pw"};
        TM->StartDownload("F" + codec);
        TM->WaitForIdle();
        ASSERT_TRUE(Errors.Entries().empty());
        // The counts start again at the download's start, so these cover the download alone.
        EXPECT_EQ(counter->Starts(tgCompressing), 3);
        EXPECT_EQ(counter->Starts(tgEncrypting), encrypted ? 3 : 0);
        EXPECT_EQ(counter->Starts(tgAll), 1);
        // Pre-fill and three chunk writes.
        EXPECT_EQ(counter->Starts(tgDiskIO), 4);
        // Every group is closed at the end, and none was ever open twice at once, so no group
        // nests inside itself.
        for (std::uint32_t group : {tgCompressing, tgNetwork, tgDiskIO, tgEncrypting, tgAll}) {
            EXPECT_EQ(counter->Open(group), 0) << group;
            EXPECT_LE(counter->MostOpen(group), 1) << group;
        }
        // Removed so the next round's download finds the name free instead of numbering it.
        std::filesystem::remove(Dir.Path() / "in" / "report.pdf");
    }
}

// Chunk names, offsets and sizes in the descriptor, and how many logins the
// slots make: never more than the slots that got a chunk.
struct TChunkingCase {
    const char* Name;
    std::int64_t Size;
    std::int64_t ChunkSize;
    std::int64_t Threads;
    // The decoded size each chunk must have, in order; empty for an empty file.
    std::vector<std::int64_t> ChunkSizes;
};

class UploadChunkingTest : public TransferEngineTest, public ::testing::WithParamInterface<TChunkingCase> {};

TEST_P(UploadChunkingTest, DescriptorListsChunksInOrderAndSlotsLogInOnce) {
    const auto& c = GetParam();
    SetSlots(c.Threads, c.ChunkSize);
    const std::string content = test::MakeContent(c.Size, true);
    const auto info = SourceFile(content);
    TM->StartUpload(info);
    TM->WaitForIdle();

    EXPECT_TRUE(Errors.Entries().empty());
    const TQzoInfoFile descriptor = StoredDescriptor();
    EXPECT_EQ(descriptor.FileName, "source.bin");
    EXPECT_EQ(descriptor.FileSize, c.Size);
    EXPECT_EQ(descriptor.ChunkSize, c.ChunkSize);
    EXPECT_EQ(descriptor.Processor, LZipProcessorName);
    // One chunk per expected size, no more.
    ASSERT_EQ(descriptor.ChunksCount(), static_cast<std::int64_t>(c.ChunkSizes.size()));
    std::int64_t offset = 0;
    std::string joined;
    for (std::int64_t k = 0; k < descriptor.ChunksCount(); ++k) {
        // Chunks are named CHUNK0, CHUNK1 and so on in file order, each starting where the one
        // before ended.
        EXPECT_EQ(descriptor.Chunk(k).Name, "CHUNK" + std::to_string(k));
        EXPECT_EQ(descriptor.Chunk(k).Offset, offset);
        const std::string stored = Ftp->File(descriptor.Chunk(k).Name);
        TMemoryStream encoded(std::vector<std::uint8_t>(stored.begin(), stored.end()));
        TMemoryStream decoded;
        // Decoded with the default processor, since SourceFile picks LZip unless told otherwise.
        Services.ChunkProcessors->GetDefaultProcessor()->Decode(encoded, decoded, encoded.GetSize());
        EXPECT_EQ(decoded.GetSize(), c.ChunkSizes[static_cast<std::size_t>(k)]);
        joined += decoded.AsString();
        offset += c.ChunkSizes[static_cast<std::size_t>(k)];
    }
    // Compared as a bool, so a failure prints no megabytes of content.
    EXPECT_EQ(joined == content, true);
    // The descriptor goes last, after every chunk.
    EXPECT_EQ(Ftp->StoredNames().back(), InfoFileName);
    // At most one login per slot that got a chunk: 4 slots and 3 chunks allow 3; an empty file
    // still allows 1, the login that stores the descriptor.
    const int slotsUsed =
        static_cast<int>(std::min<std::int64_t>(c.Threads, std::max<std::size_t>(1, c.ChunkSizes.size())));
    EXPECT_LE(Ftp->Logins(), slotsUsed);
    EXPECT_GE(Ftp->Logins(), 1);
    // One completion notice for F1000, false meaning not cancelled.
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
    ASSERT_EQ(UploadedInfos().size(), 1u);
    EXPECT_EQ(UploadedInfos()[0].FileName, info.FileName);
    EXPECT_EQ(UploadedInfos()[0].Recipients, info.Recipients);
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_EQ(TM->GetTotalBytes(), c.Size);
}

// 12000000 bytes make two chunks of 5242880 and a last of 12000000 - 10485760 = 1514240; 3001
// bytes in 16 slots leave 12 slots with no chunk and so no login.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadChunkingTest,
    ::testing::Values(TChunkingCase{"TwelveMillionBytes", 12000000, 5242880, 4, {5242880, 5242880, 1514240}},
                      TChunkingCase{"ExactlyTwoChunks", 2 * 65536, 65536, 4, {65536, 65536}},
                      TChunkingCase{"SurplusSlotsStayEmpty", 3 * 1000 + 1, 1000, 16, {1000, 1000, 1000, 1}},
                      TChunkingCase{"OneSlotOneLogin", 10 * 1000, 1000, 1, std::vector<std::int64_t>(10, 1000)},
                      TChunkingCase{"EmptyFileStillStoresDescriptor", 0, 1000, 4, {}},
                      TChunkingCase{"OneByte", 1, 1000, 8, {1}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The size the service charges for is the one the descriptor describes,
// measured when the file is opened, not what the caller measured before.
TEST_F(TransferEngineTest, UploadMeasuresTheSizeOnceForServiceAndDescriptor) {
    SetSlots(2, 1000);
    auto info = SourceFile(test::MakeContent(2500, true));
    // The caller's size says 10 while the file holds 2500; both service and descriptor must show
    // the 2500 measured at opening.
    info.FileSize = 10;
    TM->StartUpload(info);
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(Web->ChargedSize(), 2500);
    EXPECT_EQ(StoredDescriptor().FileSize, 2500);
}

// Another program writes to the source while it is read chunk by chunk: the
// upload is cancelled with a message saying so, never completed.
struct TSourceChange {
    const char* Name;
    // Changes the source file, given its path, while the upload runs.
    std::function<void(const std::string& path)> Change;
};

class UploadSourceChangeTest : public TransferEngineTest, public ::testing::WithParamInterface<TSourceChange> {};

// The change happens inside CHUNK0's store; with one slot the later chunks are read only
// afterwards and meet the changed file.
TEST_P(UploadSourceChangeTest, CancelsTheUploadAndSaysTheFileChanged) {
    SetSlots(1, 1000);  // one slot: the next chunk is read after CHUNK0 is stored
    const auto info = SourceFile(test::MakeContent(3000, false));
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK0") GetParam().Change(info.FileName);
    };
    TM->StartUpload(info);
    TM->WaitForIdle();
    ExpectSourceChangedUpload();
    EXPECT_TRUE(UploadedInfos().empty());
}

// Cutting to 1500 ends inside CHUNK1; 2000 leaves CHUNK1 whole and CHUNK2 empty; appending grows
// the file past 3000; the rewrite keeps the size at 3000 and alters bytes from 2500, inside
// CHUNK2.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadSourceChangeTest,
    ::testing::Values(TSourceChange{"Truncated",
                                    [](const std::string& path) { std::filesystem::resize_file(path, 1500); }},
                      TSourceChange{"CutToTheChunkBoundary",
                                    [](const std::string& path) { std::filesystem::resize_file(path, 2000); }},
                      TSourceChange{"AppendedTo",
                                    [](const std::string& path) {
                                        std::ofstream(path, std::ios::binary | std::ios::app) << "more bytes";
                                    }},
                      TSourceChange{"RewrittenInPlace",
                                    [](const std::string& path) {
                                        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                                        // Offset 2500 lies in CHUNK2, not yet read when the change
                                        // is made.
                                        file.seekp(2500);
                                        file << "changed";
                                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The service refusing the completion notice: the upload failed, whatever
// was stored, and the service is told it is cancelled.
TEST_F(TransferEngineTest, RefusedCompletionNoticeFailsTheUpload) {
    SetSlots(2, 1000);
    // The service's refusal text must come back word for word as the upload's error.
    Web->RefuseCompletion = "Oh oh. Nerdy stuff not working properly.";
    TM->StartUpload(SourceFile(test::MakeContent(2500, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "Oh oh. Nerdy stuff not working properly.");
    // First the completion notice, refused, then a cancel notice for the same code.
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false), Pair("F1000", true)));
    EXPECT_TRUE(UploadedInfos().empty());
}

TEST_F(TransferEngineTest, UploadLogsItsStepsAndClosingLine) {
    SetSlots(2, 1000);
    TM->StartUpload(SourceFile(test::MakeContent(2500, true)));
    TM->WaitForIdle();
    const auto& log = *Env.Log;
    // The values from SetSlots(2, 1000) appear in the opening line.
    int at = log.Find("[TQzUploader] START UPLOAD. Using 2 threads, chunk size = 1000");
    ASSERT_GE(at, 0);
    for (const char* line : {"Chunklets processor: LZip (default)", "Reading file...", "Getting upload information...",
                             "Pushing next chunk", "Uploading info-file...", "Notifying we are done...",
                             "Done. Uploaded 2500 bytes in "}) {
        // Each line is searched from where the one before was found, so order is checked as well
        // as presence.
        int next = log.Find(line, at);
        EXPECT_GE(next, at) << line;
        // On a miss at keeps its value, so one missing line does not hide the order of the rest.
        if (next >= 0) at = next;
    }
}

TEST_F(TransferEngineTest, PasswordReachesTheCodecAndNeverTheLog) {
    SetSlots(2, 1000);
    const std::string content = test::MakeContent(3000, false);
    TM->StartUpload(SourceFile(content, LZipAES256ProcessorName, "s3cret-pw"));
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(StoredDescriptor().Processor, LZipAES256ProcessorName);
    // The password appears nowhere in the log.
    EXPECT_EQ(Env.Log->Find("s3cret-pw"), -1);

    // Back again with the right password; the download asks once.
    UI->Password = "s3cret-pw";
    // Account, file name and size the service gives for the pickup.
    Web->Download = {{"ftp.fake", "", "pw"}, "source.bin", 3000};
    TM->StartDownload("F1000");
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    // 3000 bytes make three chunks, yet the user is asked once for the whole download.
    EXPECT_EQ(UI->Asked.load(), 1);
    EXPECT_EQ(test::ReadWholeFile((Dir.Path() / "in" / "source.bin").string()) == content, true);
}

// Every failure after the service handed out the account tells it the upload
// is cancelled, so that the credits come back and the chunks go.
TEST_F(TransferEngineTest, FailedChunkStoreEndsUploadWithItsErrorAndACancelNotice) {
    SetSlots(3, 1000);
    Ftp->BeforePut = [](const std::string& name, const TProgressProc&) {
        // 8000 bytes in three slots: CHUNK2 fails with 552, which is not tried again, so its error
        // ends the upload as thrown.
        if (name == "CHUNK2") throw EFtpError("552 Disk quota exceeded", 552);
    };
    TM->StartUpload(SourceFile(test::MakeContent(8000, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Where, "TQzUploader");
    EXPECT_EQ(errors[0].ClassName, "EFtpError");
    EXPECT_EQ(errors[0].Message, "552 Disk quota exceeded");
    // Only a cancel notice: no completion was sent and no descriptor stored.
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(UploadedInfos().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
    // The log line names the error's class and message, tagged with the uploader.
    EXPECT_GE(Env.Log->Find("[TQzUploader] EFtpError: 552 Disk quota exceeded"), 0);
}

TEST_F(TransferEngineTest, CancelStopsEveryChunkThreadAndSendsCancelNotice) {
    SetSlots(4, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    TM->StartUpload(SourceFile(test::MakeContent(10000, true)));
    // Ten chunks and four slots: all four slots sit inside a held store before the cancel.
    gate.WaitArrived(4);
    EXPECT_EQ(TM->GetState(), tmsUploading);
    TM->Cancel();
    TM->WaitForIdle();
    // Exactly the four held stores saw the stop; the other six chunks never began.
    EXPECT_EQ(stopped.load(), 4);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    // A cancel is recorded as an abort, not a failure.
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(UploadedInfos().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_TRUE(TM->Canceled());
    EXPECT_GE(Env.Log->Find("[TQzUploader] Upload is cancelled by user"), 0);
}

// Destroying the manager mid-upload cancels it and waits for every thread.
TEST_F(TransferEngineTest, DestroyingTheManagerStopsARunningUpload) {
    SetSlots(3, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    TM->StartUpload(SourceFile(test::MakeContent(10000, true)));
    gate.WaitArrived(3);
    // The destructor returns only after the chunk threads have stopped, so all three have counted
    // by the next line.
    TM.reset();
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    EXPECT_TRUE(UploadedInfos().empty());
}

// Encoding needs no account: the first chunks are encoded while the service
// is asked for one, and no slot logs in before it has answered.
TEST_F(TransferEngineTest, ChunksAreEncodedWhileTheServiceIsAskedForTheAccount) {
    SetSlots(2, 1000);
    bool encodedMeanwhile = false;
    int loginsMeanwhile = -1;
    // Runs while the service is asked for the account: waits up to 30 s for the codec's log line,
    // then records whether it appeared and how many logins had happened by then.
    Web->DuringGetUploadInfo = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Env.Log->Find("[TLZipChunkProcessor] Compressed") < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        encodedMeanwhile = Env.Log->Find("[TLZipChunkProcessor] Compressed") >= 0;
        loginsMeanwhile = Ftp->Logins();
    };
    // 4500 bytes give five chunks for two slots, so encoding has work to do before any account
    // exists.
    const std::string content = test::MakeContent(4500, true);
    TM->StartUpload(SourceFile(content));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_TRUE(encodedMeanwhile);
    // No slot logged in before the service answered.
    EXPECT_EQ(loginsMeanwhile, 0);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
    ASSERT_EQ(UploadedInfos().size(), 1u);
}

// A refusal ends the upload with the service's own words: the chunks encoded
// meanwhile are never stored, and there is nothing to cancel.
TEST_F(TransferEngineTest, RefusedUploadInfoEndsTheUploadBeforeAnyLogin) {
    SetSlots(3, 1000);
    // The refusal is an EUserError thrown by the service; its text becomes the upload's error.
    Web->DuringGetUploadInfo = [] { throw EUserError("Not enough credits"); };
    TM->StartUpload(SourceFile(test::MakeContent(8000, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "Not enough credits");
    EXPECT_EQ(Ftp->Logins(), 0);
    // No account was handed out, so there is nothing to cancel and no notice.
    EXPECT_TRUE(Web->UploadNotices().empty());
    EXPECT_TRUE(UploadedInfos().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
}

// Also for an empty file, which has no chunk to wait for the answer.
TEST_F(TransferEngineTest, CancelDuringUploadInfoRequestStillSendsCancelNotice) {
    SetSlots(2, 1000);
    // The cancel arrives while the service is being asked for the account.
    Web->DuringGetUploadInfo = [this] { TM->Cancel(); };
    std::size_t notices = 0;
    // 5000 bytes, then an empty file; notices add up over both runs, so the count is checked
    // against 1 and then 2.
    for (const std::size_t size : {5000, 0}) {
        SCOPED_TRACE(size);
        TM->StartUpload(SourceFile(test::MakeContent(size, true)));
        TM->WaitForIdle();
        const auto sent = Web->UploadNotices();
        ASSERT_EQ(sent.size(), ++notices);
        EXPECT_EQ(sent.back(), std::make_pair(std::string("F1000"), true));
        EXPECT_EQ(Ftp->Logins(), 0);
        EXPECT_FALSE(Ftp->HasFile(InfoFileName));
        // This run's last error is the cancel, recorded as an abort.
        EXPECT_TRUE(Errors.Entries().back().Abort);
    }
}

TEST_F(TransferEngineTest, CancelWhileIdleIsClearedByTheNextStart) {
    SetSlots(2, 1000);
    // A cancel with nothing running only sets the flag.
    TM->Cancel();
    EXPECT_TRUE(TM->Canceled());
    // Starting clears the flag, so this upload completes.
    TM->StartUpload(SourceFile(test::MakeContent(1500, true)));
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(UploadedInfos().size(), 1u);
}

TEST_F(TransferEngineTest, UnknownCodecOnUploadFailsBeforeAskingTheService) {
    // Zip9 is no registered processor; the message is checked as the code spells it.
    TM->StartUpload(SourceFile("abc", "Zip9"));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "Can't understant chunk processor \"Zip9\"");
    // The codec is looked up before the service is asked, so it is never called.
    EXPECT_EQ(Web->UploadInfoCalls(), 0);
    EXPECT_TRUE(UploadedInfos().empty());
}

TEST_F(TransferEngineTest, SourceInUseAndDeclinedEndsSilently) {
    const auto info = SourceFile("abc");
    // Kept open through the whole test, so the upload finds the source in use.
    TFileStream holder(info.FileName, TFileMode::fmOpenRead);  // held exclusively
    // A message box shown meanwhile is answered No, declining to go on with the file in use.
    test::TScriptedMessageBoxes no({idNo});
    TM->StartUpload(info);
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    // Declining ends as an abort, recorded in the list but without a failure.
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_EQ(Web->UploadInfoCalls(), 0);
}

TEST_F(TransferEngineTest, ProgressCountsSourceBytesAndEndsAtTheFileSize) {
    SetSlots(1, 1000);
    // Filled from the chunk thread and read after WaitForIdle; the lock guards each push.
    std::vector<std::int64_t> seen;
    std::mutex seenLock;
    // Records the transferred count as each chunk store begins, before that chunk is counted.
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == InfoFileName) return;
        std::lock_guard<std::mutex> lock(seenLock);
        seen.push_back(TM->GetTransferred());
    };
    TM->StartUpload(SourceFile(test::MakeContent(3000, false)));
    TM->WaitForIdle();
    // Stored one after the other: each store sees at most the chunks before it.
    ASSERT_EQ(seen.size(), 3u);
    // One slot stores chunks one after another, so before chunk k at most k times 1000 bytes are
    // done: 0, 1000 and 2000.
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_LE(seen[k], static_cast<std::int64_t>(k) * 1000);
    EXPECT_EQ(TM->GetTotalBytes(), 3000);
    // The count never passes the file's 3000 bytes.
    EXPECT_LE(TM->GetTransferred(), 3000);
}

// The reader runs ahead of the slots: whatever the size against the chunk
// size, the chunks are listed in order and the file comes back whole.
struct TReadAheadCase {
    const char* Name;
    std::int64_t Size;
    std::int64_t Threads;
};

class UploadReadAheadTest : public TransferEngineTest, public ::testing::WithParamInterface<TReadAheadCase> {};

TEST_P(UploadReadAheadTest, RoundTripKeepsOrderAndContent) {
    constexpr std::int64_t C = 4096;
    const auto& c = GetParam();
    SetSlots(c.Threads, C);
    // A seed taken from the size gives each case different bytes.
    const std::string content = test::MakeContent(c.Size, false, static_cast<unsigned>(c.Size) + 7);
    TM->StartUpload(SourceFile(content));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    const TQzoInfoFile descriptor = StoredDescriptor();
    // Rounded up: 3*4096+17 bytes give 4 chunks, 4096 give 1, 0 give none.
    ASSERT_EQ(descriptor.ChunksCount(), (c.Size + C - 1) / C);
    for (std::int64_t k = 0; k < descriptor.ChunksCount(); ++k) {
        EXPECT_EQ(descriptor.Chunk(k).Name, ChunkFileName(k));
        EXPECT_EQ(descriptor.Chunk(k).Offset, k * C);
    }
    // Transferred counts source bytes, so it ends at the file size.
    EXPECT_EQ(TM->GetTransferred(), c.Size);

    // The same file is picked up again into in/source.bin and compared whole.
    Web->Download = {{"ftp.fake", "", "pw"}, "source.bin", c.Size};
    TM->StartDownload("F1000");
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(test::ReadWholeFile((Dir.Path() / "in" / "source.bin").string()) == content, true);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadReadAheadTest,
                         ::testing::Values(TReadAheadCase{"Empty", 0, 3}, TReadAheadCase{"OneByte", 1, 3},
                                           TReadAheadCase{"OneShortOfAChunk", 4095, 3},
                                           TReadAheadCase{"OneChunk", 4096, 3},
                                           TReadAheadCase{"OneOverAChunk", 4097, 3},
                                           TReadAheadCase{"ThreeChunksAndABit", 3 * 4096 + 17, 3},
                                           TReadAheadCase{"ThreeChunksAndABitOneSlot", 3 * 4096 + 17, 1},
                                           TReadAheadCase{"ManyChunksFewSlots", 40 * 4096 + 5, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The file is cut short while the slots are busy: a read ahead of them fails,
// and the upload ends as it does when a slot's own read fails.
TEST_F(TransferEngineTest, ReadAheadFailureEndsTheUploadWithTheChangedFileMessage) {
    SetSlots(3, 1000);
    // 10000 bytes give ten chunks for three slots.
    const auto info = SourceFile(test::MakeContent(10000, false));
    TGate cut;
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        // CHUNK0's store cuts the file to 4500 bytes and only then opens the gate; every other
        // store waits at it, so the cut happens while the reader is ahead of the slots.
        if (name == "CHUNK0") {
            std::filesystem::resize_file(info.FileName, 4500);
            cut.Open();
        }
        cut.WaitOpen();
    };
    TM->StartUpload(info);
    TM->WaitForIdle();
    ExpectSourceChangedUpload();
    // CHUNK4 spans bytes 4000 to 4999, which the cut file no longer holds whole, so it is never
    // stored.
    EXPECT_FALSE(Ftp->HasFile("CHUNK4"));
}

// Holds the read of the second chunk inside its disk time, as a slow disk would.
class TSlowDiskTimeCounter : public ITimeCounter {
public:
    explicit TSlowDiskTimeCounter(TGate& gate) : FGate(gate) {}
    void Start(std::uint32_t groupID, TTimePart&) override {
        // Only the second disk interval is held; with one slot that is the read of the second
        // chunk. FReads is atomic because Start may run on several threads.
        if (groupID != tgDiskIO || ++FReads != 2) return;
        FGate.Arrive();
        FGate.WaitOpen();
    }
    void Stop(const TTimePart&) override {}
    void ResetAll() override {}
    std::uint32_t GetTime(std::uint32_t) override { return 0; }

private:
    TGate& FGate;
    std::atomic<int> FReads{0};
};

TEST_F(TransferEngineTest, CancelDuringAReadAheadEndsTheUploadAtOnce) {
    SetSlots(1, 1000);
    TGate disk;
    // Installed before the start, so the manager takes it up through the Services lambda.
    Services.TimeCounter = std::make_shared<TSlowDiskTimeCounter>(disk);
    TM->StartUpload(SourceFile(test::MakeContent(3000, true)));
    // The second read is now held inside its disk time.
    disk.WaitArrived(1);
    TM->Cancel();
    // The upload ends while the read still waits for the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 s for the upload's error while the read is still held, so the upload must end
    // without that read.
    while (Errors.Entries().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto errors = Errors.Entries();
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    // The held read is let go only now, so its thread can end and WaitForIdle can return.
    disk.Open();
    TM->WaitForIdle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_EQ(TM->GetState(), tmsIdle);
    // The chunk whose read was held is never stored.
    EXPECT_FALSE(Ftp->HasFile("CHUNK1"));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(UploadedInfos().empty());
}

// --- download ------------------------------------------------------------------

TEST_F(TransferEngineTest, ChunksFinishingOutOfOrderLandAtTheirOffsets) {
    // Eight slots for three chunks: each chunk gets a slot and all three start together.
    SetSlots(8, 1000);
    const std::string content = test::MakeContent(2500, false);
    StoreForDownload(content, 1000, LZipProcessorName);
    TGate gate;
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc&) {
        if (name == InfoFileName) return;
        gate.Arrive();
        // CHUNK0 waits until the others are through.
        if (name == "CHUNK0") gate.WaitOpen();
    };
    TM->StartDownload("F42");
    gate.WaitArrived(3);  // three chunks, all started together
    // The gate shows only that the fetches began; the pause gives CHUNK1 and CHUNK2 time to finish
    // before CHUNK0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    const std::string target = (Dir.Path() / "in" / "report.pdf").string();
    EXPECT_EQ(test::ReadWholeFile(target) == content, true);
    EXPECT_THAT(DownloadedFiles(), ElementsAre(target));
    // The partial file became the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path() / "in"), {}), 1);
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
    // Three chunks allow at most three logins.
    EXPECT_LE(Ftp->Logins(), 3);
    EXPECT_EQ(TM->GetTotalBytes(), 2500);
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Downloading into " + target), 0);
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Done. Downloaded 2500 bytes in "), 0);
}

TEST_F(TransferEngineTest, EmptyFileArrivesEmpty) {
    // No chunk to fetch; the file is still made, empty, and the service told.
    StoreForDownload("", 1000, LZipProcessorName);
    TM->StartDownload("F7");
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(test::ReadWholeFile((Dir.Path() / "in" / "report.pdf").string()), "");
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F7"));
}

// A received file never lands in the data folder, where a sender's
// "Deployment.ini" or "Settings.ini" would replace the recipient's own.
struct TFolderCase {
    const char* Name;
    bool DownloadDirIsDataFolder;  // else empty
    bool UserDownloadFolder;       // XDG_DOWNLOAD_DIR names an existing folder
    const char* Expected;          // "downloads" or "home"
};

class DownloadFolderTest : public TransferEngineTest, public ::testing::WithParamInterface<TFolderCase> {};

TEST_P(DownloadFolderTest, FallsBackPastTheDataFolder) {
    const auto& c = GetParam();
    test::TTempDir root;
    // A data folder holding the recipient's own Deployment.ini, a home with a Downloads folder,
    // and a config folder for the user's folder settings.
    const auto data = root.Path() / "data", home = root.Path() / "home", config = root.Path() / "config";
    for (const auto& folder : {data, home / "Downloads", config}) std::filesystem::create_directories(folder);
    test::WriteWholeFile((data / "Deployment.ini").string(), "[Deployment]\nServiceURL=https://mine.test\n");
    // user-dirs.dirs names the download folder only in the cases that want one.
    if (c.UserDownloadFolder)
        test::WriteWholeFile((config / "user-dirs.dirs").string(), "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    // Sets environment variables and, at scope end, gives each back its earlier value or removes
    // it when it had none.
    struct TEnv {
        std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
        void Set(const char* name, const std::string& value) {
            const char* old = std::getenv(name);
            Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
        ~TEnv() {
            for (auto& [name, value] : Saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    } env;
    env.Set(DataFolderVariable, data.string());
    env.Set("HOME", home.string());
    env.Set("XDG_CONFIG_HOME", config.string());
    // The setting names the data folder itself or is empty; either way the received file must land
    // elsewhere.
    Env.Settings->SetString(keys::DownloadDir, c.DownloadDirIsDataFolder ? data.string() : "");

    // The received file bears the name of the recipient's own file, with other contents.
    StoreForDownload("[Deployment]\nServiceURL=http://127.0.0.1:9\n", 1000, LZipProcessorName, "Deployment.ini");
    TM->StartDownload("F11");
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    // Without a user download folder the file lands in home itself.
    const auto expected = (std::string(c.Expected) == "home" ? home : home / "Downloads") / "Deployment.ini";
    EXPECT_THAT(DownloadedFiles(), ElementsAre(expected.string()));
    // The recipient's file keeps its bytes in every case.
    EXPECT_EQ(test::ReadWholeFile((data / "Deployment.ini").string()), "[Deployment]\nServiceURL=https://mine.test\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFolderTest,
                         ::testing::Values(TFolderCase{"EmptyGoesToTheUsersDownloads", false, true, "downloads"},
                                           TFolderCase{"EmptyWithoutDownloadsGoesHome", false, false, "home"},
                                           TFolderCase{"DataFolderIsPassedOver", true, true, "downloads"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A symbolic link at the target's name is replaced as a name, never written
// through: the file it points to keeps its bytes.
TEST_F(TransferEngineTest, SymlinkAtTheTargetIsNeverWrittenThrough) {
    // Answers are the scripted replies to the replace question; Received is the name the new file
    // gets.
    struct {
        std::vector<int> Answers;
        const char* Received;
    } cases[] = {
        {{idYes}, "report.pdf"},  // replace: the link itself goes
        {{}, "report (1).pdf"},   // nobody to answer: the link stays
    };
    for (const auto& c : cases) {
        test::TScriptedMessageBoxes answers(c.Answers);
        const auto in = Dir.Path() / "in";
        // Each case starts from an empty download folder.
        std::filesystem::remove_all(in);
        std::filesystem::create_directories(in);
        const std::string victim = Dir.File("victim.txt");
        test::WriteWholeFile(victim, "not yours");
        // The target's name is taken by a link to victim.txt, outside the download folder.
        std::filesystem::create_symlink(victim, in / "report.pdf");
        StoreForDownload("new bytes", 1000, LZipProcessorName);
        TM->StartDownload("F12");
        TM->WaitForIdle();
        EXPECT_TRUE(Errors.Entries().empty());
        // The file behind the link keeps its bytes whichever way the question was answered.
        EXPECT_EQ(test::ReadWholeFile(victim), "not yours") << c.Received;
        EXPECT_EQ(test::ReadWholeFile((in / c.Received).string()), "new bytes") << c.Received;
        // Whichever name got the file, it is a regular file now, not the link.
        EXPECT_FALSE(std::filesystem::is_symlink(in / c.Received)) << c.Received;
    }
}

TEST_F(TransferEngineTest, DeclinedPasswordSendsCancelNoticeAndEndsWithNoPassword) {
    StoreForDownload("secret data", 1000, LZipAES256ProcessorName);
    // The user declines the password prompt.
    UI->Provided = false;
    TM->StartDownload("F9");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "No password");
    // The cancel reaches the service through the notice an upload's cancel uses, with the pickup
    // code F9.
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F9", true)));
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
    // Nothing was written under the target's name.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "in" / "report.pdf"));
}

struct TDescriptorFault {
    const char* Name;
    std::string Descriptor;  // %s: codec name
    std::string Message;
};

class DownloadDescriptorFaultTest : public TransferEngineTest,
                                    public ::testing::WithParamInterface<TDescriptorFault> {};

TEST_P(DownloadDescriptorFaultTest, FailsWithItsMessage) {
    StoreForDownload("0123456789", 1000, LZipProcessorName);
    // Good chunks are stored first and only the descriptor is replaced, so the failure comes from
    // it alone.
    Ftp->SetFile(InfoFileName, GetParam().Descriptor);
    TM->StartDownload("F5");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, GetParam().Message);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

// Text that is no JSON fails to parse; valid JSON naming Zip9 fails at the processor lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDescriptorFaultTest,
    ::testing::Values(
        TDescriptorFault{"NotJson", "this is not a descriptor", "Can't parse info file: qzo.info"},
        TDescriptorFault{
            "UnknownCodec",
            R"({"Format":"JSON 1","FileName":"report.pdf","FileSize":10,"ChunkSize":1000,"Processor":"Zip9","Chunks":[]})",
            "Can't understant chunk processor \"Zip9\""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Chunks that would write outside the file: the download fails with a clear
// message and the target never grows past the file size.
struct TMisplacedChunk {
    const char* Name;
    std::int64_t Offset;
    std::int64_t ChunkSize;  // as the descriptor claims
    // The size CHUNK0 really decodes to.
    std::int64_t DecodedSize;
};

// A descriptor whose chunks do not cover the file exactly once, or that
// disagrees with the service about the size, would leave filler or wrong
// bytes in a file reported as received: refused before anything is written.
struct TTilingFault {
    const char* Name;
    std::string Chunks;  // the "Chunks" array
    // FileSize as written in the descriptor.
    std::int64_t DescriptorSize;
    // The size the service reports for the pickup.
    std::int64_t ServiceSize;
    // The descriptor's ChunkSize.
    std::int64_t ChunkSize;
    const char* Message;
};

class DownloadTilingTest : public TransferEngineTest, public ::testing::WithParamInterface<TTilingFault> {};

TEST_P(DownloadTilingTest, RefusedBeforeAnythingIsWritten) {
    const auto& c = GetParam();
    StoreForDownload(test::MakeContent(2500, false), 1000, LZipProcessorName);
    // The descriptor is built by hand around the case's chunk list, naming the LZip processor the
    // chunks were stored with.
    Ftp->SetFile(InfoFileName, "{\"Format\":\"JSON 1\",\"FileName\":\"report.pdf\",\"FileSize\":" +
                                   std::to_string(c.DescriptorSize) + ",\"ChunkSize\":" + std::to_string(c.ChunkSize) +
                                   ",\"Processor\":\"LZip (default)\",\"Chunks\":" + c.Chunks + "}");
    TQzoInfoFile check;
    // Proves the text parses, so the refusal comes from the check of the chunks and not the
    // parser.
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), check)) << "descriptor layout";
    // Only the service's size changes; the stored chunks stay those of 2500 bytes.
    Web->Download.FileSize = c.ServiceSize;
    TM->StartDownload("F13");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, std::string("The transfer's info file is damaged: ") + c.Message);
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    // CHUNK0 was never delivered: the descriptor is judged before any fetch.
    EXPECT_EQ(Ftp->Delivered("CHUNK0"), 0);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

// Expands to one JSON object by literal concatenation, the offset stringized: CHUNK("CHUNK0", 0)
// becomes {"Name":"CHUNK0","Offset":0}.
#define CHUNK(name, offset) "{\"Name\":\"" name "\",\"Offset\":" #offset "}"
// In MissingChunk CHUNK0 ends at 999 and CHUNK2 starts at 2000, so bytes 1000 to 1999 are named;
// in Overlap CHUNK1 starts at 900, inside CHUNK0's 0 to 999; in Gap CHUNK1 starts at 1100, leaving
// 1000 to 1099.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTilingTest,
    ::testing::Values(
        TTilingFault{"MissingChunk", "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK2", 2000) "]", 2500, 2500, 1000,
                     "no chunk holds bytes 1000 to 1999 (after chunk \"CHUNK0\")"},
        TTilingFault{"MissingLastChunk", "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 1000) "]", 2500, 2500, 1000,
                     "no chunk holds bytes 2000 to 2499 (after chunk \"CHUNK1\")"},
        TTilingFault{"NoChunks", "[]", 2500, 2500, 1000, "no chunk holds bytes 0 to 2499"},
        TTilingFault{"SameChunkTwice", "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK0", 1000) "," CHUNK("CHUNK2", 2000) "]",
                     2500, 2500, 1000, "chunk \"CHUNK0\" is listed twice"},
        TTilingFault{
            "SameOffsetTwice",
            "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 0) "," CHUNK("CHUNK2", 1000) "," CHUNK("CHUNK3", 2000) "]", 2500,
            2500, 1000, "chunk \"CHUNK0\" overlaps chunk \"CHUNK1\""},
        TTilingFault{"Overlap", "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 900) "," CHUNK("CHUNK2", 1900) "]", 2500,
                     2500, 1000, "chunk \"CHUNK0\" overlaps chunk \"CHUNK1\""},
        TTilingFault{"Gap", "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 1100) "," CHUNK("CHUNK2", 2000) "]", 2500, 2500,
                     1000, "no chunk holds bytes 1000 to 1099 (after chunk \"CHUNK0\")"},
        TTilingFault{"ServiceSaysLarger",
                     "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 1000) "," CHUNK("CHUNK2", 2000) "]", 2500, 4000, 1000,
                     "it describes a file of 2500 bytes, the service one of 4000 bytes"},
        TTilingFault{"ServiceSaysSmaller",
                     "[" CHUNK("CHUNK0", 0) "," CHUNK("CHUNK1", 1000) "," CHUNK("CHUNK2", 2000) "]", 2500, 2000, 1000,
                     "it describes a file of 2500 bytes, the service one of 2000 bytes"},
        TTilingFault{"ImpossibleChunkSize", "[" CHUNK("CHUNK0", 0) "]", 2500, 2500, 0,
                     "its chunk size 0 is not possible"}),
    [](const auto& info) { return std::string(info.param.Name); });
#undef CHUNK

// What the service stores is read no further than its bound: a chunk larger
// than any encoding of its place, a descriptor of megabytes.
TEST_F(TransferEngineTest, OversizedChunkAndDescriptorAreRefusedWithBoundedMemory) {
    // 20 << 20 is 20971520 bytes.
    const std::int64_t huge = 20 << 20;
    {
        StoreForDownload(test::MakeContent(2500, false), 1000, LZipProcessorName);
        // CHUNK1's place holds 1000 bytes; 20 MiB exceeds any encoding of it.
        Ftp->SetFile("CHUNK1", std::string(static_cast<std::size_t>(huge), 'x'));
        TM->StartDownload("F14");
        TM->WaitForIdle();
        auto errors = Errors.Entries();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Message,
                  "The transfer's info file is damaged: chunk \"CHUNK1\" is larger than its place in the file allows");
        // Less than 1 MiB (1048576 bytes) of it was read before the refusal.
        EXPECT_LT(Ftp->Delivered("CHUNK1"), 1 << 20);
    }
    {
        // This block reuses the account the first left, with only the descriptor replaced by 20
        // MiB of spaces.
        Ftp->SetFile(InfoFileName, std::string(static_cast<std::size_t>(huge), ' '));
        TM->StartDownload("F15");
        TM->WaitForIdle();
        auto errors = Errors.Entries();
        // Errors add up across both blocks, so this pickup's is the second.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1].Message, "The transfer's info file is damaged: qzo.info is too large");
        // Less than 17 MiB (17825792 bytes) of the descriptor was read.
        EXPECT_LT(Ftp->Delivered(InfoFileName), 17 << 20);
    }
    // Neither pickup left anything in the download folder.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
}

// A stored chunk that decodes to more or fewer bytes than its place holds
// fails the pickup as damaged, through every codec, and never
// reaches a neighbour's place or the target.
struct TWrongSizeCase {
    const char* Name;
    const char* Codec;
    std::int64_t DecodedSize;  // CHUNK1's place holds 1000
};

class DownloadChunkOfTheWrongSizeTest : public TransferEngineTest,
                                        public ::testing::WithParamInterface<TWrongSizeCase> {};

TEST_P(DownloadChunkOfTheWrongSizeTest, FailsAsDamaged) {
    const auto& c = GetParam();
    UI->Password = "pw";
    // The processor object the manager will use, given the password when it is password-protected,
    // so the replacement chunk is encoded as the download expects.
    auto codec = Services.ChunkProcessors->GetProcessor(c.Codec);
    if (auto password = AsPasswordProtected(codec)) password->SetPassword("pw");
    StoreForDownload(test::MakeContent(3000, true), 1000, c.Codec);
    TMemoryStream plain(std::vector<std::uint8_t>(static_cast<std::size_t>(c.DecodedSize), 'Z'));
    TMemoryStream encoded;
    codec->Encode(plain, encoded, plain.GetSize());
    // Only CHUNK1 is replaced; CHUNK0 and CHUNK2 stay right.
    Ftp->SetFile("CHUNK1", encoded.AsString());
    // Set after storing; settings are read only at the start.
    SetSlots(1, 1000);
    TM->StartDownload("F7");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message,
              "The transfer's info file is damaged: chunk \"CHUNK1\" does not hold the bytes of its place in the file");
    // Nothing stays behind, not even the chunk fetched before CHUNK1.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
}

// Sizes 1001, 5000, 999 and 0 against a place of 1000, through LZip, LZip with AES, and AES alone.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadChunkOfTheWrongSizeTest,
                         ::testing::Values(TWrongSizeCase{"Longer", LZipProcessorName, 1001},
                                           TWrongSizeCase{"MuchLonger", LZipProcessorName, 5000},
                                           TWrongSizeCase{"Shorter", LZipProcessorName, 999},
                                           TWrongSizeCase{"Empty", LZipProcessorName, 0},
                                           TWrongSizeCase{"LongerEncrypted", LZipAES256ProcessorName, 1001},
                                           TWrongSizeCase{"ShorterEncrypted", LZipAES256ProcessorName, 10},
                                           TWrongSizeCase{"LongerEncryptedOnly", AES256ProcessorName, 1001},
                                           TWrongSizeCase{"ShorterEncryptedOnly", AES256ProcessorName, 999}),
                         [](const auto& info) { return std::string(info.param.Name); });

class DownloadMisplacedChunkTest : public TransferEngineTest, public ::testing::WithParamInterface<TMisplacedChunk> {};

TEST_P(DownloadMisplacedChunkTest, FailsAndKeepsTheTargetAtItsSize) {
    const auto& c = GetParam();
    // One chunk in a file of 100 bytes.
    const std::int64_t fileSize = 100;
    auto codec = Services.ChunkProcessors->GetDefaultProcessor();
    TMemoryStream plain(std::vector<std::uint8_t>(static_cast<std::size_t>(c.DecodedSize), 'x'));
    TMemoryStream encoded;
    codec->Encode(plain, encoded, plain.GetSize());
    Ftp->SetFile("CHUNK0", encoded.AsString());
    // The descriptor lists CHUNK0 alone at the case's offset, claiming the case's chunk size.
    Ftp->SetFile(InfoFileName, "{\"Format\":\"JSON 1\",\"FileName\":\"report.pdf\",\"FileSize\":" +
                                   std::to_string(fileSize) + ",\"ChunkSize\":" + std::to_string(c.ChunkSize) +
                                   ",\"Processor\":\"LZip (default)\",\"Chunks\":[{\"Name\":\"CHUNK0\",\"Offset\":" +
                                   std::to_string(c.Offset) + "}]}");
    TQzoInfoFile check;
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), check)) << "descriptor layout";
    Web->Download = {{"ftp.fake", "", "pw"}, "report.pdf", fileSize};
    TM->StartDownload("F6");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_THAT(errors[0].Message, HasSubstr("CHUNK0"));
    EXPECT_THAT(errors[0].Message, HasSubstr("info file is damaged"));
    // Refused before anything is written.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
}

// 150 lies past the 100-byte file; 95 plus 10 decoded bytes runs to 105; -5 starts before it; 50
// decoded bytes exceed a chunk size of 10.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadMisplacedChunkTest,
                         ::testing::Values(TMisplacedChunk{"OffsetPastTheEnd", 150, 1000, 10},
                                           TMisplacedChunk{"RunsOverTheEnd", 95, 1000, 10},
                                           TMisplacedChunk{"NegativeOffset", -5, 1000, 10},
                                           TMisplacedChunk{"BiggerThanItsChunkSize", 0, 10, 50}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TNameCase {
    const char* Given;
    const char* Expected;  // nullptr: refused
};

// Only the part after the last slash or backslash is kept; names that leave nothing usable,
// control characters and the listed direction controls are refused, other characters pass.
TEST(SafeTargetNameTest, KeepsOnlyTheLastElementAndRefusesUnusableNames) {
    const TNameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"C:\\Users\\ann\\a b.txt", "a b.txt"},
        {"/abs/path/x", "x"},
        {"名前.txt", "名前.txt"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"dir/", nullptr},
        {"a/..", nullptr},
        {"bad\nname", nullptr},
        {"tab\tname", nullptr},
        {"del\x7fname", nullptr},
        {"c1\xC2\x85name", nullptr},  // U+0085, a C1 control
        {"c1\xC2\x9Fname", nullptr},  // U+009F
        {"report\xE2\x80\xAE"
         "fdp.exe",
         nullptr},                                                     // U+202E right-to-left override
        {"lre\xE2\x80\xAAname", nullptr},                              // U+202A
        {"isolate\xE2\x81\xA6name", nullptr},                          // U+2066
        {"isolate\xE2\x81\xA9name", nullptr},                          // U+2069
        {"latin \xC2\xA0\xC3\xA9.txt", "latin \xC2\xA0\xC3\xA9.txt"},  // U+00A0, U+00E9 are fine
        {"dash\xE2\x80\x94name", "dash\xE2\x80\x94name"},              // U+2014 is fine
    };
    for (const auto& c : cases) {
        if (c.Expected) {
            EXPECT_EQ(SafeTargetName(c.Given), c.Expected) << c.Given;
        } else {
            EXPECT_THROW(SafeTargetName(c.Given), EUserError) << c.Given;
        }
    }
}

// A name longer than a file system allows is cut, keeping its extension and
// whole characters, with room left for the partial, journal and numbered names.
TEST(SafeTargetNameTest, ShortensLongNamesKeepingTheExtension) {
    // 296 a's and .pdf make 300 bytes; the result plus either suffix plus 8 more bytes must fit in
    // 255.
    const std::string plain = SafeTargetName(std::string(296, 'a') + ".pdf");
    EXPECT_LE(plain.size() + std::string(PartialFileSuffix).size() + 8, 255u);
    EXPECT_LE(plain.size() + std::string(JournalFileSuffix).size() + 8, 255u);
    EXPECT_EQ(plain.substr(plain.size() - 4), ".pdf");
    std::string wide;
    // 150 two-byte characters make 300 bytes before .txt.
    for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";  // 300 bytes of U+00E9
    const std::string cut = SafeTargetName(wide + ".txt");
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    // An even length before .txt means the cut fell between characters.
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << "a character was cut in two";
    // 204 bytes already fit and are kept whole.
    EXPECT_EQ(SafeTargetName(std::string(200, 'b') + ".pdf"), std::string(200, 'b') + ".pdf");
}

TEST_F(TransferEngineTest, UnusableServiceFileNameFailsBeforeAnythingIsWritten) {
    StoreForDownload("abc", 1000, LZipProcessorName);
    // .. is no usable file name, so the pickup fails before the folder is touched.
    Web->Download.FileName = "..";
    TM->StartDownload("F8");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
}

TEST_F(TransferEngineTest, FailedChunkFetchStopsTheOthersWithoutNotice) {
    // Four slots for four chunks: every fetch starts at once.
    SetSlots(4, 1000);
    StoreForDownload(test::MakeContent(4000, false), 1000, LZipProcessorName);
    std::atomic<int> stopped{0};
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc& proc) {
        if (name == InfoFileName) return;
        // CHUNK2's fetch fails; the other three report progress until stopped.
        if (name == "CHUNK2") throw EFtpError("451 Local error", 451);
        ReportUntilStopped(proc, stopped);
    };
    TM->StartDownload("F3");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "451 Local error");
    // All three other fetches were stopped.
    EXPECT_EQ(stopped.load(), 3);
    // No completion notice for a failed pickup.
    EXPECT_TRUE(Web->DownloadNotices().empty());
    // Nothing that could pass for the received file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
}

TEST_F(TransferEngineTest, DownloadCancelEndsSilentlyWithoutNotice) {
    SetSlots(2, 1000);
    StoreForDownload(test::MakeContent(4000, false), 1000, LZipProcessorName);
    TGate gate;
    // Both slots fetch forever until the cancel stops them through their progress calls.
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc& proc) {
        if (name == InfoFileName) return;
        gate.Arrive();
        for (;;) {
            proc(1000, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    TM->StartDownload("F4");
    // Both slots are busy before the cancel.
    gate.WaitArrived(2);
    EXPECT_EQ(TM->GetState(), tmsDwnoading);
    TM->Cancel();
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    // No cancel notice either.
    EXPECT_TRUE(Web->UploadNotices().empty());
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Download cancelled by user"), 0);
    // Neither the target's name nor the partial file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    // The log names the partial file, the target plus PartialFileSuffix, as removed.
    EXPECT_GE(Env.Log->Find("The unfinished file " + (Dir.Path() / "in" / "report.pdf").string() + PartialFileSuffix +
                            " is removed"),
              0);
}

// A web service or FTP server that stops answering: cancelling ends the
// download at once instead of after the time-outs (or never).
TEST_F(TransferEngineTest, CancelStopsAPickupWaitingForAServerThatStoppedAnswering) {
    // First the web service hangs: a silent peer stands at the service's address and the real HTTP
    // client is used. Then the FTP server hangs: the peer sends one greeting and nothing more, and
    // the real FTP client connects to it.
    for (bool webHangs : {true, false}) {
        test::TSilentPeer peer(webHangs ? "" : "220 Paused server\r\n");
        if (webHangs) {
            TDeployment deployment;
            deployment.ServiceURL = "https://127.0.0.1:" + std::to_string(peer.Port());
            SetDeployment(deployment);
            Services.WebService = std::make_shared<TQzWebServie>(std::make_shared<TIndyHttpClient>());
        } else {
            Services.WebService = Web;
            Services.FtpClient = std::make_shared<TIndyFtpClient>();
            Web->Download = {{"127.0.0.1:" + std::to_string(peer.Port()), "", "pw"}, "report.pdf", 10};
        }
        TM->StartDownload("F17");
        while (peer.Accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TM->Cancel();
        // Far below the 30 s connect and 120 s stall limits.
        EXPECT_TRUE(TM->WaitForIdle(std::chrono::seconds(20))) << (webHangs ? "web service" : "FTP server");
        EXPECT_EQ(TM->GetState(), tmsIdle);
    }
    // Two aborts, one per run.
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_TRUE(errors[1].Abort);
    // The default deployment comes back so later tests do not use the peer's address.
    SetDeployment(TDeployment());
}

// A disk that fills up while the file is written (here: a file size limit):
// the write error ends the download, and no file is left under any name.
TEST_F(TransferEngineTest, ShortDiskLeavesNoFileBehind) {
    // Chunks of 64 KiB for a file of 512 KiB, against the 256 KiB size limit set below.
    SetSlots(2, 64 * 1024);
    StoreForDownload(test::MakeContent(512 * 1024, false), 64 * 1024, LZipProcessorName);
    struct TFileSizeLimit {
        rlimit Old{};
        void (*OldHandler)(int) = nullptr;
        TFileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &Old);
            // SIGXFSZ is ignored so that passing the limit makes the write fail with "File too
            // large" instead of ending the process by the signal's default action.
            OldHandler = signal(SIGXFSZ, SIG_IGN);
            rlimit limited = Old;
            limited.rlim_cur = 256 * 1024;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        // Limit and handler are restored as the object leaves its scope, right after the download.
        ~TFileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &Old);
            signal(SIGXFSZ, OldHandler);
        }
    };
    {
        TFileSizeLimit limit;
        TM->StartDownload("F16");
        TM->WaitForIdle();
    }
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    // The write error's own class and text reach the error list.
    EXPECT_EQ(errors[0].ClassName, "EWriteError");
    EXPECT_THAT(errors[0].Message, HasSubstr("File too large"));
    // The space is claimed before any chunk is fetched.
    EXPECT_EQ(Ftp->Delivered("CHUNK0"), 0);
    // Neither partial file nor journal stays.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

// The manager going away while its download waits for a password: the
// request is declined and every thread ends.
TEST_F(TransferEngineTest, DestroyingTheManagerDeclinesAPendingPasswordRequest) {
    StoreForDownload("abc", 1000, LZipAES256ProcessorName);
    // Holds the password request unanswered, so the test can see it pending.
    auto handOff = std::make_shared<test::TUnansweredInteractions>();
    Services.UserInteractions = handOff;
    TM->StartDownload("F10");
    while (!handOff->HasPendingRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After the manager is gone the request is no longer pending, and the decline sends the cancel
    // notice for F10.
    TM.reset();
    EXPECT_FALSE(handOff->HasPendingRequest());
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F10", true)));
}

// --- chunk retries ---------------------------------------------------------------

TEST(ChunkRetryTest, OnlyNetworkFailuresAreTriedAgain) {
    struct TCase {
        const char* Name;
        std::exception_ptr Error;
        bool Retried;
    };
    // Connection losses and FTP codes 421 and 425 are tried again; refused logins, missing files,
    // full servers and quotas, cancels, damage, local disk errors and codec errors are not; nor is
    // an empty exception_ptr.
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
    // The default policy: four tries in all, with pauses of 1, 2 and 4 seconds between them.
    const TChunkRetryPolicy policy;
    EXPECT_EQ(policy.Tries(), 4);
    EXPECT_EQ(policy.Pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                     std::chrono::seconds(4)}));
    // Chunk 3, its second try of four.
    EXPECT_EQ(ChunkRetryText(3, 2, 4), "retrying chunk 3 (try 2 of 4)");

    std::vector<std::chrono::milliseconds> paused;
    std::vector<int> announced;
    int calls = 0;
    // The step fails every time: it runs four times, announcements come before tries 2, 3 and 4,
    // each pause is offered in turn, and the last error is thrown on.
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
                         // True lets the next try go ahead.
                         return true;
                     }),
                 ENetworkError);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(announced, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(paused, policy.Pauses);

    // A pause ended by a stop request ends the chunk silently, without another try.
    calls = 0;
    // A pause callback returning false ends at once with EAbort; the step ran only once, and a
    // null announcer is accepted.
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
    int Failures;  // failing tries before the chunk's store or fetch works
    // Throws the failure for one try.
    std::function<void()> Fail;
    // Whether the transfer ends well.
    bool Succeeds;
    // Tries of CHUNK0 in all.
    int Tries;
};

class ChunkRetryEngineTest : public TransferEngineTest, public ::testing::WithParamInterface<TChunkRetryCase> {};

TEST_P(ChunkRetryEngineTest, RetriesNetworkFailuresOnly) {
    const auto& c = GetParam();
    SetSlots(1, 1000);
    Services.ChunkRetry.Pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                  std::chrono::milliseconds(4)};
    // 600 bytes make one chunk, CHUNK0; its store or fetch fails for the first Failures tries and
    // then works.
    const std::string content = test::MakeContent(600, false);
    std::atomic<int> tries{0};
    auto hook = [&](const std::string& name, const TProgressProc&) {
        if (name != "CHUNK0") return;
        // Counts tries of CHUNK0 only, across all logins.
        if (++tries <= c.Failures) c.Fail();
    };
    if (c.Upload) {
        Ftp->BeforePut = hook;
        TM->StartUpload(SourceFile(content));
    } else {
        StoreForDownload(content, 1000, LZipProcessorName);
        Ftp->BeforeGet = hook;
        TM->StartDownload("F42");
    }
    TM->WaitForIdle();
    EXPECT_EQ(tries.load(), c.Tries);
    std::vector<std::string> expected;
    // Notices number chunks from 1, so CHUNK0 is chunk 1; one notice per try after the first.
    for (int t = 2; t <= c.Tries; ++t) expected.push_back("retrying chunk 1 (try " + std::to_string(t) + " of 4)");
    EXPECT_EQ(TM->TakeNotices(), expected);
    // A second take is empty: each notice is handed out once.
    EXPECT_TRUE(TM->TakeNotices().empty());  // each is given once
    // The log line adds the chunk's name and its failure.
    for (const auto& text : expected) EXPECT_GE(Env.Log->Find(text + ": CHUNK0 failed: "), 0) << text;
    if (c.Succeeds) {
        EXPECT_TRUE(Errors.Entries().empty());
        if (c.Upload) {
            EXPECT_EQ(Ftp->File("CHUNK0").empty(), false);
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
        } else {
            EXPECT_EQ(test::ReadWholeFile((Dir.Path() / "in" / "report.pdf").string()) == content, true);
            EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
        }
        // Every further try logs in afresh.
        EXPECT_EQ(Ftp->Logins(), c.Tries);
    } else {
        ASSERT_EQ(Errors.Entries().size(), 1u);
        // Running out of tries is a failure, not an abort.
        EXPECT_FALSE(Errors.Entries()[0].Abort);
        if (c.Upload) {
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
        } else {
            EXPECT_TRUE(Web->DownloadNotices().empty());
        }
    }
}

// Network drops and 421 are retried up to four tries in all; 452, 553, 550 and damage end after
// the first try.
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
TEST_F(TransferEngineTest, CancelDuringARetryPauseStopsAtOnce) {
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        SetSlots(1, 1000);
        // Hour-long pauses, so only a cancel that ends the pause lets the test finish.
        Services.ChunkRetry.Pauses = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)};
        auto fail = [](const std::string& name, const TProgressProc&) {
            if (name == "CHUNK0") throw ENetworkError("Connection reset by peer");
        };
        const std::string content = test::MakeContent(600, false);
        if (upload) {
            Ftp->BeforePut = fail;
            TM->StartUpload(SourceFile(content));
        } else {
            StoreForDownload(content, 1000, LZipProcessorName);
            Ftp->BeforeGet = fail;
            TM->StartDownload("F42");
        }
        std::vector<std::string> notices;
        // Polls until the first retry notice shows the chunk has entered its first pause.
        while (notices.empty()) {
            notices = TM->TakeNotices();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(notices, std::vector<std::string>{"retrying chunk 1 (try 2 of 4)"});
        TM->Cancel();
        // Hangs for the pause's hour when the pause does not end.
        TM->WaitForIdle();
        ASSERT_FALSE(Errors.Entries().empty());
        EXPECT_TRUE(Errors.Entries().back().Abort);
        if (upload) {
            EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
        }
        // Hooks cleared so the next round and later code store and fetch normally.
        Ftp->BeforePut = nullptr;
        Ftp->BeforeGet = nullptr;
    }
}

// --- resumable pickups -----------------------------------------------------------

class PickupResumeTest : public TransferEngineTest {
public:
    // For the cases' changes.
    using TransferEngineTest::Dir;
    using TransferEngineTest::StoreForDownload;
    using TransferEngineTest::Web;

    static constexpr std::int64_t Size = 6500;  // seven chunks of 1000, the last 500
    static constexpr std::int64_t Chunks = 7;

protected:
    // Every chunk fetch is recorded, the descriptor's left out, and Hook is copied under the lock
    // and run outside it, so SetHook from the test thread never races a fetch and a blocking hook
    // holds no lock.
    void SetUp() override {
        TransferEngineTest::SetUp();
        Ftp->BeforeGet = [this](const std::string& name, const TProgressProc& proc) {
            if (name == InfoFileName) return;
            std::function<void(const std::string&, const TProgressProc&)> hook;
            {
                std::lock_guard<std::mutex> lock(FGetLock);
                FFetched.push_back(name);
                hook = Hook;
            }
            if (hook) hook(name, proc);
        };
    }

    // The chunks fetched since the last call, sorted.
    std::vector<std::string> TakeFetched() {
        std::lock_guard<std::mutex> lock(FGetLock);
        std::vector<std::string> fetched = std::exchange(FFetched, {});
        std::sort(fetched.begin(), fetched.end());
        return fetched;
    }
    void SetHook(std::function<void(const std::string&, const TProgressProc&)> hook) {
        std::lock_guard<std::mutex> lock(FGetLock);
        Hook = std::move(hook);
    }

    // Runs a pickup of F42 to its end; returns the notices it gave.
    std::vector<std::string> Pickup() {
        TM->StartDownload(Code);
        TM->WaitForIdle();
        return TM->TakeNotices();
    }

public:
    std::string Target() const { return (Dir.Path() / "in" / "report.pdf").string(); }
    // The partial and journal names are the target's plus their suffixes.
    std::string Partial() const { return Target() + PartialFileSuffix; }
    std::string Journal() const { return Target() + JournalFileSuffix; }

protected:
    // The number in "kept N of 7 chunks; ..."; -1 without such a notice.
    static std::int64_t KeptIn(const std::vector<std::string>& notices) {
        for (const auto& notice : notices) {
            long long kept = -1, of = -1;
            if (std::sscanf(notice.c_str(), "kept %lld of %lld chunks;", &kept, &of) == 2) {
                EXPECT_EQ(notice,
                          fmt::sprintf("kept %d of %d chunks; pick up the same code again to continue", kept, of));
                return kept;
            }
        }
        return -1;
    }

    std::vector<std::string> ChunkNames(std::int64_t from, std::int64_t to) {
        std::vector<std::string> names;
        for (std::int64_t k = from; k < to; ++k) names.push_back(ChunkFileName(k));
        std::sort(names.begin(), names.end());
        return names;
    }

public:
    // Changed through SetHook, under the lock the fetch hook uses; Code is the pickup code
    // Pickup() starts, which a case may change.
    std::function<void(const std::string&, const TProgressProc&)> Hook;
    std::string Code = "F42";

private:
    std::mutex FGetLock;
    std::vector<std::string> FFetched;
};

struct TResumeCase {
    const char* Name;
    std::int64_t Threads;
    // The chunk whose fetch fails with 550 on the first pickup.
    const char* FailingChunk;
    const char* Codec;
    std::int64_t Kept;  // -1: as many as the slots finished
};

class PickupFailureResumeTest : public PickupResumeTest, public ::testing::WithParamInterface<TResumeCase> {};

// A pickup that fails keeps what it wrote with its journal; the same code
// picked up again fetches only the chunks still missing and gives the file.
TEST_P(PickupFailureResumeTest, KeepsTheWrittenChunksAndFetchesOnlyTheMissingOnes) {
    // One slot fetches in order, so failing at CHUNK3 keeps CHUNK0 to CHUNK2: 3 of 7, and the
    // second pickup fetches the other 4. With several slots the kept count depends on which slots
    // finished, so only the totals are checked.
    const auto& c = GetParam();
    SetSlots(c.Threads, 1000);
    UI->Password = "pw";
    if (auto password = AsPasswordProtected(Services.ChunkProcessors->GetProcessor(c.Codec)))
        password->SetPassword("pw");
    const std::string content = test::MakeContent(Size, false);
    StoreForDownload(content, 1000, c.Codec);
    const std::string failing = c.FailingChunk;
    SetHook([&](const std::string& name, const TProgressProc&) {
        // 550 ends the pickup at once, without another try.
        if (name == failing) throw EFtpError("550 No such file", 550);
    });
    const auto firstNotices = Pickup();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "550 No such file");
    EXPECT_TRUE(Web->DownloadNotices().empty());
    // The target's name is not used until the file is complete.
    EXPECT_FALSE(std::filesystem::exists(Target()));
    const std::int64_t kept = KeptIn(firstNotices);
    if (c.Kept >= 0) {
        // A missing notice (-1) counts as 0, so AtTheFirstChunk's 0 matches.
        EXPECT_EQ(std::max<std::int64_t>(kept, 0), c.Kept);
    }
    if (kept > 0) {
        EXPECT_TRUE(std::filesystem::is_regular_file(Partial()));
        EXPECT_TRUE(std::filesystem::is_regular_file(Journal()));
        // The kept count is logged as well as given as a notice.
        EXPECT_GE(Env.Log->Find(fmt::sprintf("kept %d of 7 chunks", kept)), 0);
    } else {
        // Nothing worth keeping: nothing stays behind.
        EXPECT_EQ(kept, -1);
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    }
    // Discards the first pickup's fetches.
    TakeFetched();

    SetHook(nullptr);
    const auto secondNotices = Pickup();
    // Still only the first pickup's error.
    EXPECT_EQ(Errors.Entries().size(), 1u);
    EXPECT_TRUE(test::ReadWholeFile(Target()) == content);
    EXPECT_THAT(DownloadedFiles(), ElementsAre(Target()));
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
    // 7 minus the kept chunks: for MidWay 7 - 3 = 4.
    EXPECT_EQ(TakeFetched().size(), static_cast<std::size_t>(Chunks - std::max<std::int64_t>(kept, 0)));
    if (kept > 0) {
        EXPECT_THAT(secondNotices, ::testing::Contains(fmt::sprintf("resuming: %d of 7 chunks already here", kept)));
    } else {
        EXPECT_THAT(secondNotices, ::testing::IsEmpty());
    }
    // Only the file stays: the partial took its name, the journal is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path() / "in"), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickupFailureResumeTest,
                         ::testing::Values(TResumeCase{"MidWay", 1, "CHUNK3", LZipProcessorName, 3},
                                           TResumeCase{"AtTheLastChunk", 1, "CHUNK6", LZipProcessorName, 6},
                                           TResumeCase{"AtTheFirstChunk", 1, "CHUNK0", LZipProcessorName, 0},
                                           TResumeCase{"EncryptedMidWay", 1, "CHUNK4", LZipAES256ProcessorName, 4},
                                           TResumeCase{"SeveralSlots", 3, "CHUNK4", LZipProcessorName, -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Cancelled part-way: the chunks written stay for the next pickup.
TEST_F(PickupResumeTest, ACancelledPickupKeepsItsChunks) {
    // One slot: chunks come in order, so CHUNK0 to CHUNK3 are written when CHUNK4's fetch is held.
    SetSlots(1, 1000);
    const std::string content = test::MakeContent(Size, false);
    StoreForDownload(content, 1000, LZipProcessorName);
    TGate gate;
    SetHook([&](const std::string& name, const TProgressProc& proc) {
        if (name != "CHUNK4") return;
        gate.Arrive();
        for (;;) {
            proc(1000, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TM->StartDownload("F42");
    gate.WaitArrived(1);
    TM->Cancel();
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    // The four written chunks are kept although the pickup was cancelled.
    EXPECT_THAT(TM->TakeNotices(), ElementsAre("kept 4 of 7 chunks; pick up the same code again to continue"));
    EXPECT_TRUE(std::filesystem::exists(Partial()));
    EXPECT_TRUE(std::filesystem::exists(Journal()));
    TakeFetched();

    SetHook(nullptr);
    EXPECT_THAT(Pickup(), ElementsAre("resuming: 4 of 7 chunks already here"));
    // Only CHUNK4 to CHUNK6 are fetched again.
    EXPECT_EQ(TakeFetched(), ChunkNames(4, 7));
    EXPECT_TRUE(test::ReadWholeFile(Target()) == content);
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_FALSE(std::filesystem::exists(Partial()));
}

// What the earlier pickup left is used only when it is certainly this
// transfer's and intact; anything else is removed and the pickup starts afresh.
struct TAfreshCase {
    const char* Name;
    std::function<void(PickupResumeTest&)> Change;
    const char* Why;  // in the log
};

class PickupAfreshTest : public PickupResumeTest, public ::testing::WithParamInterface<TAfreshCase> {};

TEST_P(PickupAfreshTest, StartsAfreshAndGivesTheRightFile) {
    SetSlots(1, 1000);
    // 6500 bytes from seed 1; the first pickup fails at CHUNK3 and keeps 3 chunks.
    StoreForDownload(test::MakeContent(Size, false, 1), 1000, LZipProcessorName);
    SetHook([](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK3") throw EFtpError("550 No such file", 550);
    });
    EXPECT_EQ(KeptIn(Pickup()), 3);
    SetHook(nullptr);
    // A file outside the download folder for the link cases to point at; it must keep its bytes.
    const std::string victim = Dir.File("victim.txt");
    test::WriteWholeFile(victim, "not yours");

    GetParam().Change(*this);
    // The sender's transfer as it is now (the change may have replaced it).
    TQzoInfoFile descriptor;
    // Read after the change, since a change may store another transfer.
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), descriptor));
    std::string expected;
    {
        // The expected file is rebuilt by decoding every stored chunk with the descriptor's
        // processor.
        auto codec = Services.ChunkProcessors->GetProcessor(descriptor.Processor);
        for (std::int64_t k = 0; k < descriptor.ChunksCount(); ++k) {
            const std::string stored = Ftp->File(descriptor.Chunk(k).Name);
            TMemoryStream in(std::vector<std::uint8_t>(stored.begin(), stored.end()));
            TMemoryStream out;
            codec->Decode(in, out, in.GetSize());
            expected += out.AsString();
        }
    }
    TakeFetched();
    const auto notices = Pickup();
    EXPECT_EQ(Errors.Entries().size(), 1u);
    // No resume notice, since nothing is reused.
    EXPECT_THAT(notices, ::testing::IsEmpty());
    // Every chunk is fetched again.
    EXPECT_EQ(TakeFetched(), ChunkNames(0, descriptor.ChunksCount()));
    EXPECT_TRUE(test::ReadWholeFile(Target()) == expected);
    EXPECT_EQ(test::ReadWholeFile(victim), "not yours");
    // The log gives the reason the leftovers were not used.
    EXPECT_GE(Env.Log->Find(std::string("Starting the pickup afresh: ") + GetParam().Why), 0) << GetParam().Why;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path() / "in"), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PickupAfreshTest,
    ::testing::Values(TAfreshCase{"SenderReplacedTheTransfer",
                                  [](PickupResumeTest& t) {
                                      // Other bytes (seed 2) in chunks of 500: 13 chunks instead
                                      // of 7, so the stored descriptor no longer matches the
                                      // journal.
                                      t.StoreForDownload(test::MakeContent(PickupResumeTest::Size, false, 2), 500,
                                                         LZipProcessorName);
                                  },
                                  "the transfer's descriptor has changed since"},
                      TAfreshCase{"AnotherPickupCode", [](PickupResumeTest& t) { t.Code = "F43"; },
                                  "the journal belongs to another pickup code"},
                      TAfreshCase{"PartialCutShort",
                                  [](PickupResumeTest& t) { std::filesystem::resize_file(t.Partial(), 3000); },
                                  "the partial file does not have the transfer's size"},
                      TAfreshCase{"JournalDamaged",
                                  [](PickupResumeTest& t) {
                                      std::string bytes = test::ReadWholeFile(t.Journal());
                                      // XOR with 0x01 flips the lowest bit of the byte 2 *
                                      // JournalRecordBytes from the end, inside the record the log
                                      // then names as damaged.
                                      bytes[bytes.size() - 2 * JournalRecordBytes] ^= 0x01;
                                      test::WriteWholeFile(t.Journal(), bytes);
                                  },
                                  "record 2 of the journal is damaged"},
                      TAfreshCase{"JournalMissing", [](PickupResumeTest& t) { std::filesystem::remove(t.Journal()); },
                                  "there is no journal"},
                      TAfreshCase{"JournalIsASymlink",
                                  [](PickupResumeTest& t) {
                                      const std::string moved = t.Dir.File("journal-elsewhere");
                                      // The journal's bytes stay intact; only its name is now a
                                      // link to them.
                                      std::filesystem::rename(t.Journal(), moved);
                                      std::filesystem::create_symlink(moved, t.Journal());
                                  },
                                  "the journal is a symbolic link"},
                      TAfreshCase{"PartialIsASymlink",
                                  [](PickupResumeTest& t) {
                                      std::filesystem::remove(t.Partial());
                                      // The partial's name now points at victim.txt, which must
                                      // not be written through.
                                      std::filesystem::create_symlink(t.Dir.File("victim.txt"), t.Partial());
                                  },
                                  "the partial file is not a regular file"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace brevant
