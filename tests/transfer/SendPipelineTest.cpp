// The send's steps (source, account request, chunk run, descriptor,
// completion) against an in-memory FTP account and a recording web service.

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

class SendPipelineTest : public TransferTest {};

// Chunk names, offsets and sizes in the descriptor, and how many logins the
// slots make: never more than the slots that got a chunk.
struct TChunkingCase {
    const char* Name;
    std::int64_t Size;
    std::int64_t ChunkSize;
    std::int64_t Threads;
    std::vector<std::int64_t> ChunkSizes;
};

class UploadChunkingTest : public TransferTest, public ::testing::WithParamInterface<TChunkingCase> {};

TEST_P(UploadChunkingTest, DescriptorListsChunksInOrderAndSlotsLogInOnce) {
    const auto& c = GetParam();
    SetSlots(c.Threads, c.ChunkSize);
    const std::string content = MakeContent(c.Size, true);
    const auto info = SourceFile(content);
    StartUpload(info);
    TM->WaitForIdle();

    EXPECT_TRUE(Errors.Entries().empty());
    const TQzoInfoFile descriptor = StoredDescriptor();
    EXPECT_EQ(descriptor.FileName, "source.bin");
    EXPECT_EQ(descriptor.FileSize, c.Size);
    EXPECT_EQ(descriptor.ChunkSize, c.ChunkSize);
    EXPECT_EQ(descriptor.Processor, LZipProcessorName);
    ASSERT_EQ(descriptor.ChunksCount(), static_cast<std::int64_t>(c.ChunkSizes.size()));
    std::int64_t offset = 0;
    std::string joined;
    for (std::int64_t k = 0; k < descriptor.ChunksCount(); ++k) {
        EXPECT_EQ(descriptor.Chunk(k).Name, "CHUNK" + std::to_string(k));
        EXPECT_EQ(descriptor.Chunk(k).Offset, offset);
        const std::string stored = Ftp->File(descriptor.Chunk(k).Name);
        TMemoryStream encoded(std::vector<std::uint8_t>(stored.begin(), stored.end()));
        TMemoryStream decoded;
        Services.ChunkProcessors->GetDefaultProcessor()->Decode(encoded, decoded, encoded.GetSize());
        EXPECT_EQ(decoded.GetSize(), c.ChunkSizes[static_cast<std::size_t>(k)]);
        joined += decoded.AsString();
        offset += c.ChunkSizes[static_cast<std::size_t>(k)];
    }
    EXPECT_EQ(joined == content, true);
    // The descriptor goes last, after every chunk.
    EXPECT_EQ(Ftp->StoredNames().back(), InfoFileName);
    const int slotsUsed =
        static_cast<int>(std::min<std::int64_t>(c.Threads, std::max<std::size_t>(1, c.ChunkSizes.size())));
    EXPECT_LE(Ftp->Logins(), slotsUsed);
    EXPECT_GE(Ftp->Logins(), 1);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
    // The outcome tells the sender the pickup code.
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].FilePath, info.FileName);
    EXPECT_EQ(Sent()[0].FileName, "source.bin");
    EXPECT_EQ(Sent()[0].Size, c.Size);
    EXPECT_EQ(Sent()[0].PickupCode, "F1000");
    EXPECT_THAT(Sent()[0].Recipients, ElementsAre("ann@example.test"));
    EXPECT_EQ(Sent()[0].Subject, "subject");
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_EQ(TM->GetTotalBytes(), c.Size);
}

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
TEST_F(SendPipelineTest, UploadMeasuresTheSizeOnceForServiceAndDescriptor) {
    SetSlots(2, 1000);
    auto info = SourceFile(MakeContent(2500, true));
    info.FileSize = 10;
    StartUpload(info);
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(Web->ChargedSize(), 2500);
    EXPECT_EQ(StoredDescriptor().FileSize, 2500);
}

// Another program writes to the source while it is read chunk by chunk: the
// upload is cancelled with a message saying so, never completed.
struct TSourceChange {
    const char* Name;
    std::function<void(const std::string& path)> Change;
};

class UploadSourceChangeTest : public TransferTest, public ::testing::WithParamInterface<TSourceChange> {};

TEST_P(UploadSourceChangeTest, CancelsTheUploadAndSaysTheFileChanged) {
    SetSlots(1, 1000);  // one slot: the next chunk is read after CHUNK0 is stored
    const auto info = SourceFile(MakeContent(3000, false));
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK0") GetParam().Change(info.FileName);
    };
    StartUpload(info);
    TM->WaitForIdle();
    ExpectSourceChangedUpload();
    EXPECT_TRUE(Sent().empty());
}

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
                                        file.seekp(2500);
                                        file << "changed";
                                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The service refusing the completion notice: the upload failed, whatever
// was stored, and the service is told it is cancelled.
TEST_F(SendPipelineTest, RefusedCompletionNoticeFailsTheUpload) {
    SetSlots(2, 1000);
    Web->RefuseCompletion = "Oh oh. Nerdy stuff not working properly.";
    StartUpload(SourceFile(MakeContent(2500, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "Oh oh. Nerdy stuff not working properly.");
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false), Pair("F1000", true)));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SendPipelineTest, UploadLogsItsStepsAndClosingLine) {
    SetSlots(2, 1000);
    StartUpload(SourceFile(MakeContent(2500, true)));
    TM->WaitForIdle();
    const auto& log = *Env.Log;
    int at = log.Find("[TQzUploader] START UPLOAD. Using 2 threads, chunk size = 1000");
    ASSERT_GE(at, 0);
    for (const char* line : {"Chunklets processor: LZip (default)", "Reading file...", "Getting upload information...",
                             "Pushing next chunk", "Uploading info-file...", "Notifying we are done...",
                             "Done. Uploaded 2500 bytes in "}) {
        int next = log.Find(line, at);
        EXPECT_GE(next, at) << line;
        if (next >= 0) at = next;
    }
}

TEST_F(SendPipelineTest, PasswordReachesTheCodecAndNeverTheLog) {
    SetSlots(2, 1000);
    const std::string content = MakeContent(3000, false);
    StartUpload(SourceFile(content, LZipAES256ProcessorName, "s3cret-pw"));
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(StoredDescriptor().Processor, LZipAES256ProcessorName);
    EXPECT_EQ(Env.Log->Find("s3cret-pw"), -1);

    // Back again with the right password; the download asks once.
    UI->Password = "s3cret-pw";
    Web->Download = {{"ftp.fake", "", "pw"}, "source.bin", 3000};
    StartDownload("F1000");
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(UI->Asked.load(), 1);
    EXPECT_EQ(ReadWholeFile((Dir.Path() / "in" / "source.bin").string()) == content, true);
}

// Each transfer keys a codec of its own: the registry's shared instance,
// which every transfer reads, never holds a transfer's key.
TEST_F(SendPipelineTest, ThePasswordNeverKeysTheSharedCodec) {
    const std::string chunk = MakeContent(1000, false);
    const auto encodeWithShared = [&] {
        TMemoryStream in(std::vector<std::uint8_t>(chunk.begin(), chunk.end()));
        TMemoryStream out;
        Services.ChunkProcessors->GetProcessor(LZipAES256ProcessorName)->Encode(in, out, in.GetSize());
        return out.AsString();
    };
    const std::string before = encodeWithShared();
    SetSlots(1, 1000);
    StartUpload(SourceFile(chunk, LZipAES256ProcessorName, "s3cret-pw"));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(encodeWithShared(), before);
    // The stored chunk is keyed with the send's password all the same.
    auto keyed =
        AsPasswordProtected(Services.ChunkProcessors->GetProcessor(LZipAES256ProcessorName))->WithPassword("s3cret-pw");
    TMemoryStream in(std::vector<std::uint8_t>(chunk.begin(), chunk.end()));
    TMemoryStream out;
    keyed->Encode(in, out, in.GetSize());
    EXPECT_TRUE(Ftp->File("CHUNK0") == out.AsString());
    EXPECT_FALSE(Ftp->File("CHUNK0") == before);
}

// Every failure after the service handed out the account tells it the upload
// is cancelled, so that the credits come back and the chunks go.
TEST_F(SendPipelineTest, FailedChunkStoreEndsUploadWithItsErrorAndACancelNotice) {
    SetSlots(3, 1000);
    Ftp->BeforePut = [](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK2") throw EFtpError("552 Disk quota exceeded", 552);
    };
    StartUpload(SourceFile(MakeContent(8000, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Where, "TQzUploader");
    EXPECT_EQ(errors[0].ClassName, "EFtpError");
    EXPECT_EQ(errors[0].Message, "552 Disk quota exceeded");
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_GE(Env.Log->Find("[TQzUploader] EFtpError: 552 Disk quota exceeded"), 0);
}

TEST_F(SendPipelineTest, CancelStopsEveryChunkThreadAndSendsCancelNotice) {
    SetSlots(4, 1000);
    TGate gate;
    std::atomic<int> stopped{0};
    HoldEveryChunkStore(gate, stopped);
    StartUpload(SourceFile(MakeContent(10000, true)));
    gate.WaitArrived(4);
    EXPECT_EQ(TM->GetState(), tmsUploading);
    TM->Cancel();
    TM->WaitForIdle();
    EXPECT_EQ(stopped.load(), 4);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_TRUE(TM->Canceled());
    EXPECT_GE(Env.Log->Find("[TQzUploader] Upload is cancelled by user"), 0);
}

// Encoding needs no account: the first chunks are encoded while the service
// is asked for one, and no slot logs in before it has answered.
TEST_F(SendPipelineTest, ChunksAreEncodedWhileTheServiceIsAskedForTheAccount) {
    SetSlots(2, 1000);
    bool encodedMeanwhile = false;
    int loginsMeanwhile = -1;
    Web->DuringGetUploadInfo = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Env.Log->Find("[TLZipChunkProcessor] Compressed") < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        encodedMeanwhile = Env.Log->Find("[TLZipChunkProcessor] Compressed") >= 0;
        loginsMeanwhile = Ftp->Logins();
    };
    const std::string content = MakeContent(4500, true);
    StartUpload(SourceFile(content));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_TRUE(encodedMeanwhile);
    EXPECT_EQ(loginsMeanwhile, 0);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));
    ASSERT_EQ(Sent().size(), 1u);
}

// A refusal ends the upload with the service's own words: the chunks encoded
// meanwhile are never stored, and there is nothing to cancel.
TEST_F(SendPipelineTest, RefusedUploadInfoEndsTheUploadBeforeAnyLogin) {
    SetSlots(3, 1000);
    Web->DuringGetUploadInfo = [] { throw EUserError("Not enough credits"); };
    StartUpload(SourceFile(MakeContent(8000, true)));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "Not enough credits");
    EXPECT_EQ(Ftp->Logins(), 0);
    EXPECT_TRUE(Web->UploadNotices().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TM->GetState(), tmsIdle);
}

// Also for an empty file, which has no chunk to wait for the answer.
TEST_F(SendPipelineTest, CancelDuringUploadInfoRequestStillSendsCancelNotice) {
    SetSlots(2, 1000);
    Web->DuringGetUploadInfo = [this] { TM->Cancel(); };
    std::size_t notices = 0;
    for (const std::size_t size : {5000, 0}) {
        SCOPED_TRACE(size);
        StartUpload(SourceFile(MakeContent(size, true)));
        TM->WaitForIdle();
        const auto sent = Web->UploadNotices();
        ASSERT_EQ(sent.size(), ++notices);
        EXPECT_EQ(sent.back(), std::make_pair(std::string("F1000"), true));
        EXPECT_EQ(Ftp->Logins(), 0);
        EXPECT_FALSE(Ftp->HasFile(InfoFileName));
        EXPECT_TRUE(Errors.Entries().back().Abort);
    }
}

TEST_F(SendPipelineTest, UnknownCodecOnUploadFailsBeforeAskingTheService) {
    StartUpload(SourceFile("abc", "Zip9"));
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "Can't understand chunk processor \"Zip9\"");
    EXPECT_EQ(Web->UploadInfoCalls(), 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SendPipelineTest, SourceInUseAndDeclinedEndsSilently) {
    const auto info = SourceFile("abc");
    TFileStream holder(info.FileName, TFileMode::fmOpenRead);  // held exclusively
    TScriptedMessageBoxes no({idNo});
    StartUpload(info);
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_EQ(Web->UploadInfoCalls(), 0);
}

TEST_F(SendPipelineTest, ProgressCountsSourceBytesAndEndsAtTheFileSize) {
    SetSlots(1, 1000);
    std::vector<std::int64_t> seen;
    std::mutex seenLock;
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == InfoFileName) return;
        std::lock_guard<std::mutex> lock(seenLock);
        seen.push_back(TM->GetTransferred());
    };
    StartUpload(SourceFile(MakeContent(3000, false)));
    TM->WaitForIdle();
    // Stored one after the other: each store sees at most the chunks before it.
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_LE(seen[k], static_cast<std::int64_t>(k) * 1000);
    EXPECT_EQ(TM->GetTotalBytes(), 3000);
    EXPECT_LE(TM->GetTransferred(), 3000);
}

// The reader runs ahead of the slots: whatever the size against the chunk
// size, the chunks are listed in order and the file comes back whole.
struct TReadAheadCase {
    const char* Name;
    std::int64_t Size;
    std::int64_t Threads;
};

class UploadReadAheadTest : public TransferTest, public ::testing::WithParamInterface<TReadAheadCase> {};

TEST_P(UploadReadAheadTest, RoundTripKeepsOrderAndContent) {
    constexpr std::int64_t C = 4096;
    const auto& c = GetParam();
    SetSlots(c.Threads, C);
    const std::string content = MakeContent(c.Size, false, static_cast<unsigned>(c.Size) + 7);
    StartUpload(SourceFile(content));
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    const TQzoInfoFile descriptor = StoredDescriptor();
    ASSERT_EQ(descriptor.ChunksCount(), (c.Size + C - 1) / C);
    for (std::int64_t k = 0; k < descriptor.ChunksCount(); ++k) {
        EXPECT_EQ(descriptor.Chunk(k).Name, ChunkFileName(k));
        EXPECT_EQ(descriptor.Chunk(k).Offset, k * C);
    }
    EXPECT_EQ(TM->GetTransferred(), c.Size);

    Web->Download = {{"ftp.fake", "", "pw"}, "source.bin", c.Size};
    StartDownload("F1000");
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(ReadWholeFile((Dir.Path() / "in" / "source.bin").string()) == content, true);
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
TEST_F(SendPipelineTest, ReadAheadFailureEndsTheUploadWithTheChangedFileMessage) {
    SetSlots(3, 1000);
    const auto info = SourceFile(MakeContent(10000, false));
    TGate cut;
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK0") {
            std::filesystem::resize_file(info.FileName, 4500);
            cut.Open();
        }
        cut.WaitOpen();
    };
    StartUpload(info);
    TM->WaitForIdle();
    ExpectSourceChangedUpload();
    EXPECT_FALSE(Ftp->HasFile("CHUNK4"));
}

// Holds the read of the second chunk inside its disk time, as a slow disk would.
class TSlowDiskTimeCounter : public ITimeCounter {
public:
    explicit TSlowDiskTimeCounter(TGate& gate) : FGate(gate) {}
    void Start(std::uint32_t groupID, TTimePart&) override {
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

TEST_F(SendPipelineTest, CancelDuringAReadAheadEndsTheUploadAtOnce) {
    SetSlots(1, 1000);
    TGate disk;
    Services.TimeCounter = std::make_shared<TSlowDiskTimeCounter>(disk);
    StartUpload(SourceFile(MakeContent(3000, true)));
    disk.WaitArrived(1);
    TM->Cancel();
    // The upload ends while the read still waits for the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Errors.Entries().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto errors = Errors.Entries();
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    disk.Open();
    TM->WaitForIdle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_EQ(TM->GetState(), tmsIdle);
    EXPECT_FALSE(Ftp->HasFile("CHUNK1"));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace brevant
