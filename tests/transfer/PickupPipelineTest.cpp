// The pickup's steps (descriptor check, chunk run, finish) against an
// in-memory FTP account: what a damaged or hostile transfer gets, cancels and failures.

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

// Runs whole pickups through the transfer manager TM, using the fixture's Ftp, Web, UI and Errors
// objects. Each test stores a transfer, starts it with a pickup code, waits for TM to go idle,
// then checks the recorded errors, what is left in the "in" directory, the service notices and the
// log. The cases are chunks finishing out of order, an empty file, wrong or declined passwords,
// and descriptors that fail to parse, do not tile the file, or disagree with the service. Then
// come oversized and wrong-size chunks, fetch failures, cancels (also against servers that stop
// answering), and a write limit.
class PickupPipelineTest : public TransferTest {};

TEST_F(PickupPipelineTest, ChunksFinishingOutOfOrderLandAtTheirOffsets) {
    SetSlots(8, 1000);
    const std::string content = MakeContent(2500, false);
    // 2500 bytes in chunks of 1000 gives three chunks; CHUNK2 holds the last 500 bytes.
    StoreForDownload(content, 1000, LZipProcessorName);
    TGate gate;
    // BeforeGet runs ahead of each FTP fetch. The descriptor fetch returns at once, so only chunk
    // fetches reach the gate.
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc&) {
        if (name == InfoFileName) return;
        gate.Arrive();
        // CHUNK0 waits until the others are through.
        if (name == "CHUNK0") gate.WaitOpen();
    };
    StartDownload("F42");
    gate.WaitArrived(3);  // three chunks, all started together
    // The pause lets CHUNK1 and CHUNK2, which never wait on the gate, finish before CHUNK0, so the
    // file is assembled out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    const std::string target = (Dir.Path() / "in" / "report.pdf").string();
    EXPECT_EQ(ReadWholeFile(target) == content, true);
    EXPECT_THAT(DownloadedFiles(), ElementsAre(target));
    // The partial file became the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path() / "in"), {}), 1);
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
    // At most three logins for one descriptor fetch and three chunk fetches means at least one
    // connection served more than one fetch.
    EXPECT_LE(Ftp->Logins(), 3);
    EXPECT_EQ(TM->GetTotalBytes(), 2500);
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Downloading into " + target), 0);
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Done. Downloaded 2500 bytes in "), 0);
}

TEST_F(PickupPipelineTest, EmptyFileArrivesEmpty) {
    // Zero bytes still produce an empty target file and a download notice, not an error for lack
    // of data.
    StoreForDownload("", 1000, LZipProcessorName);
    StartDownload("F7");
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_EQ(ReadWholeFile((Dir.Path() / "in" / "report.pdf").string()), "");
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F7"));
}

// A wrong password is the user's to correct, never a fault of the program:
// through both encrypting codecs the pickup ends as a wrong password, keeps
// nothing and tells the service nothing.
TEST_F(PickupPipelineTest, WrongPasswordEndsThePickupAsAWrongPassword) {
    // Both codecs that take a password run in turn. Errors.Clear at the end of each pass leaves
    // the next pass only its own error.
    for (const char* codec : {LZipAES256ProcessorName, AES256ProcessorName}) {
        SCOPED_TRACE(codec);
        StoreForDownload(MakeContent(3000, true), 1000, codec, "report.pdf", "right");
        UI->Password = "wrong";
        StartDownload("F9");
        TM->WaitForIdle();
        auto errors = Errors.Entries();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].ClassName, "EWrongPassword");
        EXPECT_EQ(errors[0].Message, "The password is wrong: the file cannot be decoded with it.");
        EXPECT_TRUE(Web->DownloadNotices().empty());
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
        Errors.Clear();
    }
}

// The recipient declining the prompt ends this pickup only: the sender's
// transfer is never cancelled at the service, for this or any recipient.
TEST_F(PickupPipelineTest, DeclinedPasswordEndsWithNoPasswordAndLeavesTheSendersTransfer) {
    StoreForDownload("secret data", 1000, LZipAES256ProcessorName);
    // Provided set to false makes the prompt report that no password was given.
    UI->Provided = false;
    StartDownload("F9");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_EQ(errors[0].Message, "No password");
    EXPECT_TRUE(Web->UploadNotices().empty());
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "in" / "report.pdf"));
}

struct TDescriptorFault {
    const char* Name;
    std::string Descriptor;  // %s: codec name
    std::string Message;
};

class DownloadDescriptorFaultTest : public TransferTest, public ::testing::WithParamInterface<TDescriptorFault> {};

TEST_P(DownloadDescriptorFaultTest, FailsWithItsMessage) {
    StoreForDownload("0123456789", 1000, LZipProcessorName);
    // Only the descriptor is replaced after StoreForDownload, so the chunks stay valid and the
    // descriptor alone is at fault.
    Ftp->SetFile(InfoFileName, GetParam().Descriptor);
    StartDownload("F5");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, GetParam().Message);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

// Text that does not parse is reported against the info file. A parseable descriptor with an
// unknown Processor is reported with the codec's name, so the two faults give different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDescriptorFaultTest,
    ::testing::Values(
        TDescriptorFault{"NotJson", "this is not a descriptor", "Can't parse info file: qzo.info"},
        TDescriptorFault{
            "UnknownCodec",
            R"({"Format":"JSON 1","FileName":"report.pdf","FileSize":10,"ChunkSize":1000,"Processor":"Zip9","Chunks":[]})",
            "Can't understand chunk processor \"Zip9\""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Chunks that would write outside the file: the download fails with a clear
// message and the target never grows past the file size.
struct TMisplacedChunk {
    const char* Name;
    // CHUNK0's offset as the descriptor gives it, in a file of 100 bytes.
    std::int64_t Offset;
    std::int64_t ChunkSize;  // as the descriptor claims
    // How many bytes the stored CHUNK0 really decodes to.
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
    // The size the web service reports, which must equal DescriptorSize.
    std::int64_t ServiceSize;
    // With this size, each chunk's place runs from its offset to offset+ChunkSize, or to the
    // file's end if that comes first.
    std::int64_t ChunkSize;
    const char* Message;
};

class DownloadTilingTest : public TransferTest, public ::testing::WithParamInterface<TTilingFault> {};

// The descriptor is assembled by hand. The TryParse check ensures the refusal comes from the
// tiling check, not from a string that fails to parse.
TEST_P(DownloadTilingTest, RefusedBeforeAnythingIsWritten) {
    const auto& c = GetParam();
    StoreForDownload(MakeContent(2500, false), 1000, LZipProcessorName);
    Ftp->SetFile(InfoFileName, "{\"Format\":\"JSON 1\",\"FileName\":\"report.pdf\",\"FileSize\":" +
                                   std::to_string(c.DescriptorSize) + ",\"ChunkSize\":" + std::to_string(c.ChunkSize) +
                                   ",\"Processor\":\"LZip (default)\",\"Chunks\":" + c.Chunks + "}");
    TQzoInfoFile check;
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), check)) << "descriptor layout";
    // The size the service reports is set apart from the descriptor, so the two can be made to
    // disagree.
    Web->Download.FileSize = c.ServiceSize;
    StartDownload("F13");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EDamagedTransfer");
    EXPECT_EQ(errors[0].Message, std::string("The transfer's info file is damaged: ") + c.Message);
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    // CHUNK0 is never fetched, so the refusal comes before the chunk run starts.
    EXPECT_EQ(Ftp->Delivered("CHUNK0"), 0);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

// Pastes a name and a literal offset into one chunk object; #offset turns the number into text.
#define CHUNK(name, offset) "{\"Name\":\"" name "\",\"Offset\":" #offset "}"
// With ChunkSize 1000 in a 2500-byte file: CHUNK1 at 1100 leaves 1000 to 1099 uncovered (Gap).
// CHUNK1 at 900 falls inside CHUNK0's 0 to 999 (Overlap). Chunks ending at 2000 leave 2000 to 2499
// for no one (MissingLastChunk). Equal offsets count as an overlap, and a chunk size of 0 is
// refused outright.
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
TEST_F(PickupPipelineTest, OversizedChunkAndDescriptorAreRefusedWithBoundedMemory) {
    // 20 MiB is far more than any encoding of a 1000-byte place could take.
    const std::int64_t huge = 20 << 20;
    {
        StoreForDownload(MakeContent(2500, false), 1000, LZipProcessorName);
        Ftp->SetFile("CHUNK1", std::string(static_cast<std::size_t>(huge), 'x'));
        StartDownload("F14");
        TM->WaitForIdle();
        auto errors = Errors.Entries();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Message,
                  "The transfer's info file is damaged: chunk \"CHUNK1\" is larger than its place in the file allows");
        // Less than 1 MiB of CHUNK1 is fetched, so the oversized chunk is never read whole.
        EXPECT_LT(Ftp->Delivered("CHUNK1"), 1 << 20);
    }
    {
        // The transfer from the first block is reused with only the descriptor replaced. Spaces
        // are JSON whitespace, so only a size limit, not a parse error, can refuse this.
        Ftp->SetFile(InfoFileName, std::string(static_cast<std::size_t>(huge), ' '));
        StartDownload("F15");
        TM->WaitForIdle();
        auto errors = Errors.Entries();
        // Errors pile up across both blocks, so the new one is the second entry.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1].Message, "The transfer's info file is damaged: qzo.info is too large");
        // Less than 17 MiB of the 20 MiB descriptor is fetched before the refusal.
        EXPECT_LT(Ftp->Delivered(InfoFileName), 17 << 20);
    }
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

class DownloadChunkOfTheWrongSizeTest : public TransferTest, public ::testing::WithParamInterface<TWrongSizeCase> {};

TEST_P(DownloadChunkOfTheWrongSizeTest, FailsAsDamaged) {
    const auto& c = GetParam();
    UI->Password = "pw";
    auto codec = Services.ChunkProcessors->GetProcessor(c.Codec);
    // CHUNK1 is re-encoded with the case's codec and, where the codec takes one, the password "pw"
    // that the prompt also answers. Decoding therefore succeeds, and only the decoded length is
    // wrong.
    if (auto password = AsPasswordProtected(codec)) codec = password->WithPassword("pw");
    // In the 3000-byte file, CHUNK1's place is bytes 1000 to 1999, so exactly 1000 decoded bytes
    // would be right.
    StoreForDownload(MakeContent(3000, true), 1000, c.Codec);
    TMemoryStream plain(std::vector<std::uint8_t>(static_cast<std::size_t>(c.DecodedSize), 'Z'));
    TMemoryStream encoded;
    codec->Encode(plain, encoded, plain.GetSize());
    Ftp->SetFile("CHUNK1", encoded.AsString());
    SetSlots(1, 1000);
    StartDownload("F7");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EDamagedTransfer");
    EXPECT_EQ(errors[0].Message,
              "The transfer's info file is damaged: chunk \"CHUNK1\" does not hold the bytes of its place in the file");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
}

// 1001 and 999 test one byte either side of the place's size, 0 an empty chunk, and 5000 and 10
// lengths far off.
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

class DownloadMisplacedChunkTest : public TransferTest, public ::testing::WithParamInterface<TMisplacedChunk> {};

TEST_P(DownloadMisplacedChunkTest, FailsAndKeepsTheTargetAtItsSize) {
    const auto& c = GetParam();
    const std::int64_t fileSize = 100;
    auto codec = Services.ChunkProcessors->GetDefaultProcessor();
    TMemoryStream plain(std::vector<std::uint8_t>(static_cast<std::size_t>(c.DecodedSize), 'x'));
    TMemoryStream encoded;
    codec->Encode(plain, encoded, plain.GetSize());
    Ftp->SetFile("CHUNK0", encoded.AsString());
    Ftp->SetFile(InfoFileName, "{\"Format\":\"JSON 1\",\"FileName\":\"report.pdf\",\"FileSize\":" +
                                   std::to_string(fileSize) + ",\"ChunkSize\":" + std::to_string(c.ChunkSize) +
                                   ",\"Processor\":\"LZip (default)\",\"Chunks\":[{\"Name\":\"CHUNK0\",\"Offset\":" +
                                   std::to_string(c.Offset) + "}]}");
    TQzoInfoFile check;
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), check)) << "descriptor layout";
    // The service reports the same 100 bytes, so only the chunk's placement is at fault.
    Web->Download = {{"ftp.fake", "", "pw"}, "report.pdf", fileSize};
    StartDownload("F6");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EDamagedTransfer");
    EXPECT_THAT(errors[0].Message, HasSubstr("CHUNK0"));
    EXPECT_THAT(errors[0].Message, HasSubstr("info file is damaged"));
    // Refused before anything is written.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
}

// In a 100-byte file: offset 150 starts past the end, offset 95 plus 10 bytes ends at 105, and
// offset -5 starts before the file. In the last case, 50 decoded bytes exceed a chunk size of 10.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadMisplacedChunkTest,
                         ::testing::Values(TMisplacedChunk{"OffsetPastTheEnd", 150, 1000, 10},
                                           TMisplacedChunk{"RunsOverTheEnd", 95, 1000, 10},
                                           TMisplacedChunk{"NegativeOffset", -5, 1000, 10},
                                           TMisplacedChunk{"BiggerThanItsChunkSize", 0, 10, 50}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PickupPipelineTest, UnusableServiceFileNameFailsBeforeAnythingIsWritten) {
    StoreForDownload("abc", 1000, LZipProcessorName);
    // The service's name ".." must not become a path: the pickup fails as a user error and creates
    // nothing.
    Web->Download.FileName = "..";
    StartDownload("F8");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
}

TEST_F(PickupPipelineTest, FailedChunkFetchStopsTheOthersWithoutNotice) {
    SetSlots(4, 1000);
    StoreForDownload(MakeContent(4000, false), 1000, LZipProcessorName);
    std::atomic<int> stopped{0};
    // CHUNK2 fails at once with FTP error 451. The other three chunk fetches run
    // ReportUntilStopped, which counts in stopped the fetches that were stopped.
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc& proc) {
        if (name == InfoFileName) return;
        if (name == "CHUNK2") throw EFtpError("451 Local error", 451);
        ReportUntilStopped(proc, stopped);
    };
    StartDownload("F3");
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "451 Local error");
    // All three other fetches were stopped, none left running after the failure.
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    // Nothing that could pass for the received file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
}

TEST_F(PickupPipelineTest, DownloadCancelEndsSilentlyWithoutNotice) {
    SetSlots(2, 1000);
    StoreForDownload(MakeContent(4000, false), 1000, LZipProcessorName);
    TGate gate;
    Ftp->BeforeGet = [&](const std::string& name, const TProgressProc& proc) {
        if (name == InfoFileName) return;
        gate.Arrive();
        for (;;) {
            // Progress keeps coming, but the fetch never ends by itself, so only the cancel can
            // end it.
            proc(1000, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    StartDownload("F4");
    gate.WaitArrived(2);
    EXPECT_EQ(TM->GetState(), tmsDwnoading);
    TM->Cancel();
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    // The cancel still records exactly one error, marked Abort.
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(Web->UploadNotices().empty());
    EXPECT_GE(Env.Log->Find("[TQzDownloader] Download cancelled by user"), 0);
    // Neither the target's name nor the partial file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_GE(Env.Log->Find("The unfinished file " + (Dir.Path() / "in" / "report.pdf").string() + PartialFileSuffix +
                            " is removed"),
              0);
}

// A web service or FTP server that stops answering: cancelling ends the
// download at once instead of after the time-outs (or never).
TEST_F(PickupPipelineTest, CancelStopsAPickupWaitingForAServerThatStoppedAnswering) {
    for (bool webHangs : {true, false}) {
        // In the first pass the web service is pointed at a peer that sends nothing. In the second
        // pass the fake web service sends the FTP client to a peer that greets and then stops
        // answering.
        TSilentPeer peer(webHangs ? "" : "220 Paused server\r\n");
        if (webHangs) {
            TDeployment deployment;
            deployment.ServiceURL = "https://127.0.0.1:" + std::to_string(peer.Port());
            Services.WebService = std::make_shared<TQzWebServie>(std::make_shared<TIndyHttpClient>(), deployment);
        } else {
            Services.WebService = Web;
            Services.FtpClient = std::make_shared<TIndyFtpClient>();
            Web->Download = {{"127.0.0.1:" + std::to_string(peer.Port()), "", "pw"}, "report.pdf", 10};
        }
        StartDownload("F17");
        while (peer.Accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Waiting for an accepted connection, and a little longer, makes the cancel meet a blocked
        // exchange, not a pickup that has yet to connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TM->Cancel();
        // Far below the 30 s connect and 120 s stall limits.
        EXPECT_TRUE(TM->WaitForIdle(std::chrono::seconds(20))) << (webHangs ? "web service" : "FTP server");
        EXPECT_EQ(TM->GetState(), tmsIdle);
    }
    // Each pass leaves one error, and both are aborts.
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_TRUE(errors[1].Abort);
}

// A disk that fills up while the file is written (here: a file size limit):
// the write error ends the download, and no file is left under any name.
TEST_F(PickupPipelineTest, ShortDiskLeavesNoFileBehind) {
    SetSlots(2, 64 * 1024);
    // 512 KiB is twice the 256 KiB limit set below, so the target can never reach its full size.
    StoreForDownload(MakeContent(512 * 1024, false), 64 * 1024, LZipProcessorName);
    // Lowers the process's file size limit to 256 KiB and restores it and the old handler on
    // destruction. SIGXFSZ is ignored so that a write past the limit fails with an error instead
    // of ending the process.
    struct TFileSizeLimit {
        rlimit Old{};
        void (*OldHandler)(int) = nullptr;
        TFileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &Old);
            OldHandler = signal(SIGXFSZ, SIG_IGN);
            rlimit limited = Old;
            limited.rlim_cur = 256 * 1024;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~TFileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &Old);
            signal(SIGXFSZ, OldHandler);
        }
    };
    {
        // The limit holds for the whole download and is lifted before the checks look at the
        // directory.
        TFileSizeLimit limit;
        StartDownload("F16");
        TM->WaitForIdle();
    }
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EWriteError");
    EXPECT_THAT(errors[0].Message, HasSubstr("File too large"));
    // The space is claimed before any chunk is fetched.
    EXPECT_EQ(Ftp->Delivered("CHUNK0"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_TRUE(DownloadedFiles().empty());
}

}  // namespace
}  // namespace brevant
