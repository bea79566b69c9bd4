// Several files and folders through both pipelines: sent as one tar whose
// size is known before the service is asked, picked up and unpacked into a
// folder of their own, or kept as the tar when asked or when it cannot be.

#include "TransferFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <archive.h>
#include <archive_entry.h>

#include "TarTestSupport.h"
#include "transfer/uTarSource.h"

namespace brevant {
namespace {

using namespace test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
namespace fs = std::filesystem;

// A name of 200 bytes: longer than ustar holds, so it needs a pax header.
const std::string LongName = std::string(190, 'n') + "-long.bin";
const std::string NonAsciiName =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5\xE6\x9C\xAC.txt";

class TarPipelineTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        Send = (Dir.Path() / "send").string();
        const std::string h = Send + "/Holiday";
        MakeFolder(h + "/sub/empty");
        WriteSample(h + "/empty.txt", 0);
        WriteSample(h + "/" + NonAsciiName, 5000, 2);
        WriteSample(h + "/sub/" + LongName, 2500, 3);
        WriteSample(Send + "/notes.txt", 100, 4);
        ::chmod((h + "/" + NonAsciiName).c_str(), 0600);
        ::chmod((h + "/sub").c_str(), 0700);
        std::int64_t stamp = 1600000000;
        for (const char* p : {"/Holiday/empty.txt", "/Holiday/sub/empty", "/notes.txt"}) SetModified(Send + p, stamp++);
        SetModified(h + "/" + NonAsciiName, stamp++);
        SetModified(h + "/sub/" + LongName, stamp++);
        SetModified(h + "/sub", stamp++);
        SetModified(h, stamp++);
    }

    TUploadFileInfo Several(const std::vector<std::string>& paths, const std::string& codec = LZipProcessorName,
                            const std::string& password = "") {
        TUploadFileInfo info = SendDetails(codec, password);
        info.FilePaths = paths;
        return info;
    }

    void SendAndWait(const TUploadFileInfo& info) {
        StartUpload(info);
        TM->WaitForIdle();
    }

    // Picks up what the last send stored, as its recipient would.
    void PickUpTheSend(bool unpack = true) {
        const TQzoInfoFile descriptor = StoredDescriptor();
        Web->Download.FileName = descriptor.FileName;
        Web->Download.FileSize = descriptor.FileSize;
        Web->Download.FTPAccount = Web->Account;
        TM->StartDownload({"F1000", InFolder(), unpack}, Errors.Sink());
        TM->WaitForIdle();
    }

    TTransferOutcome LastPickup() const {
        const auto outcomes = Errors.Outcomes();
        for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it)
            if (it->Kind == TTransferKind::Pickup) return *it;
        ADD_FAILURE() << "no pickup ended";
        return {};
    }

    // The tar's bytes as the sender makes them.
    static std::string TarBytes(const std::vector<std::string>& paths) {
        TTarSource tar(paths);
        std::string bytes(static_cast<std::size_t>(tar.GetSize()), '\0');
        tar.ReadBuffer(bytes.data(), bytes.size());
        return bytes;
    }

    // Stores content as a transfer whose descriptor says it is a tar (or not).
    void StoreTar(const std::string& content, const std::string& name, bool markedAsTar = true) {
        StoreForDownload(content, 1000, LZipProcessorName, name);
        TQzoInfoFile descriptor;
        ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), descriptor));
        if (markedAsTar) descriptor.Content = ContentTar;
        Ftp->SetFile(InfoFileName, Services.InfoFileStorage->Save(descriptor));
    }

    std::vector<std::string> InFolderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(InFolder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Send;
};

// --- round trips ------------------------------------------------------------------------

struct TRoundTripCase {
    const char* Name;
    std::vector<std::string> Paths;  // under the send folder
    std::string TarName;
    std::string Folder;    // the folder they arrive in
    std::string Compared;  // what the folder holds, under the send folder ("" : the whole of it)
    std::int64_t Threads;
    std::int64_t ChunkSize;
    const char* Codec;
};

class TarRoundTripTest : public TarPipelineTest, public ::testing::WithParamInterface<TRoundTripCase> {};

TEST_P(TarRoundTripTest, ArrivesAsTheSameTreeWithTheSizeAnnouncedBeforeSending) {
    const auto& c = GetParam();
    SetSlots(c.Threads, c.ChunkSize);
    UI->Password = "pw";
    std::vector<std::string> paths;
    for (const auto& p : c.Paths) paths.push_back(Send + "/" + p);
    const std::int64_t measured = TTarSource(paths).GetSize();
    SendAndWait(Several(paths, c.Codec, std::string(c.Codec) == LZipProcessorName ? "" : "pw"));
    ASSERT_TRUE(Errors.Entries().empty()) << Errors.Entries()[0].Message;

    // The service was asked for the tar's exact size under its name; the
    // descriptor says what it holds.
    const TQzoInfoFile descriptor = StoredDescriptor();
    EXPECT_EQ(Web->ChargedSize(), measured);
    EXPECT_EQ(Web->AnnouncedName(), c.TarName);
    EXPECT_EQ(descriptor.FileName, c.TarName);
    EXPECT_EQ(descriptor.FileSize, measured);
    EXPECT_TRUE(descriptor.IsTar());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].FileName, c.TarName);
    EXPECT_EQ(Sent()[0].Size, measured);
    EXPECT_EQ(Sent()[0].FilePath, c.Paths.size() == 1 ? paths[0] : Send);
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", false)));

    PickUpTheSend();
    ASSERT_EQ(Errors.Entries().size(), 0u) << Errors.Entries()[0].Message;
    const TTransferOutcome outcome = LastPickup();
    EXPECT_TRUE(outcome.Unpacked);
    EXPECT_EQ(outcome.UnpackError, "");
    EXPECT_EQ(outcome.FilePath, InFolder() + "/" + c.Folder);
    EXPECT_EQ(outcome.FileName, c.Folder);
    EXPECT_EQ(outcome.Folder, InFolder());
    EXPECT_EQ(outcome.Size, measured);
    EXPECT_EQ(TreeDifferences(ReadTree(Send + "/" + c.Compared), ReadTree(outcome.FilePath)), "");
    // The tar, its partial file and journal are gone: only the folder stays.
    EXPECT_THAT(InFolderNames(), ElementsAre(c.Folder));
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F1000"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarRoundTripTest,
    ::testing::Values(
        TRoundTripCase{"OneFolder", {"Holiday"}, "Holiday.tar", "Holiday", "Holiday", 2, 1000, LZipProcessorName},
        TRoundTripCase{
            "AFolderAndAFile", {"Holiday", "notes.txt"}, "2 files.tar", "2 files", "", 3, 4096, LZipProcessorName},
        TRoundTripCase{
            "Encrypted", {"Holiday", "notes.txt"}, "2 files.tar", "2 files", "", 4, 1500, LZipAES256ProcessorName},
        TRoundTripCase{"InOneChunk", {"Holiday"}, "Holiday.tar", "Holiday", "Holiday", 4, 1 << 20, LZipProcessorName}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TarPipelineTest, WithoutUnpackingTheTarArrivesAsItWasSent) {
    SetSlots(2, 1000);
    SendAndWait(Several({Send + "/Holiday"}));
    PickUpTheSend(/*unpack=*/false);
    ASSERT_TRUE(Errors.Entries().empty());
    const TTransferOutcome outcome = LastPickup();
    EXPECT_FALSE(outcome.Unpacked);
    EXPECT_EQ(outcome.FilePath, InFolder() + "/Holiday.tar");
    EXPECT_TRUE(ReadWholeFile(outcome.FilePath) == TarBytes({Send + "/Holiday"}));
    EXPECT_THAT(InFolderNames(), ElementsAre("Holiday.tar"));
}

// A tar that an older sender sent as a file, or one the user sent as it is,
// has no mark in its descriptor: it arrives as the file it was.
TEST_F(TarPipelineTest, ATarSentAsOneFileArrivesAsThatFile) {
    const std::string tar = TarBytes({Send + "/Holiday"});
    StoreTar(tar, "bundle.tar", /*markedAsTar=*/false);
    StartDownload("F42");
    TM->WaitForIdle();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_FALSE(LastPickup().Unpacked);
    EXPECT_EQ(LastPickup().FilePath, InFolder() + "/bundle.tar");
    EXPECT_TRUE(ReadWholeFile(InFolder() + "/bundle.tar") == tar);
    EXPECT_THAT(InFolderNames(), ElementsAre("bundle.tar"));
}

// Where the tar's name or its folder's is taken, the tar takes a free name
// without a question (it is only on its way), and so does the folder.
TEST_F(TarPipelineTest, TakenNamesAreLeftAloneWithoutAQuestion) {
    SetSlots(2, 1000);
    SendAndWait(Several({Send + "/Holiday"}));
    WriteWholeFile(InFolder() + "/Holiday.tar", "mine");
    MakeFolder(InFolder() + "/Holiday");
    PickUpTheSend();
    ASSERT_TRUE(Errors.Entries().empty());
    EXPECT_TRUE(Boxes.Texts().empty());
    EXPECT_EQ(LastPickup().FilePath, InFolder() + "/Holiday (1)");
    EXPECT_EQ(TreeDifferences(ReadTree(Send + "/Holiday"), ReadTree(InFolder() + "/Holiday (1)")), "");
    EXPECT_EQ(ReadWholeFile(InFolder() + "/Holiday.tar"), "mine");
    EXPECT_THAT(InFolderNames(), ElementsAre("Holiday", "Holiday (1)", "Holiday.tar"));
}

// A tar from a stranger that would write outside its folder: the pickup is
// done (the service told so), the tar stays as it arrived, and the outcome
// says why it was not unpacked.
TEST_F(TarPipelineTest, ATarThatCannotBeUnpackedIsKeptAndTheReasonSaid) {
    std::string bytes(64 * 1024, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_memory(a, bytes.data(), bytes.size(), &used), ARCHIVE_OK);
    for (const char* name : {"Holiday/a.txt", "../escaped.txt"}) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 4);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(a, "evil", 4), 4);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    bytes.resize(used);
    StoreTar(bytes, "Holiday.tar");
    StartDownload("F42");
    TM->WaitForIdle();

    ASSERT_TRUE(Errors.Entries().empty());
    const TTransferOutcome outcome = LastPickup();
    EXPECT_EQ(outcome.Result, TTransferResult::Done);
    EXPECT_FALSE(outcome.Unpacked);
    EXPECT_EQ(outcome.FilePath, InFolder() + "/Holiday.tar");
    EXPECT_THAT(outcome.UnpackError, HasSubstr("leads out of its folder"));
    EXPECT_THAT(outcome.UnpackError, HasSubstr("It is kept as it arrived"));
    EXPECT_EQ(outcome.Notice, outcome.UnpackError);
    EXPECT_TRUE(ReadWholeFile(outcome.FilePath) == bytes);
    EXPECT_FALSE(fs::exists(Dir.Path() / "escaped.txt"));
    EXPECT_THAT(InFolderNames(), ElementsAre("Holiday.tar"));
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
    EXPECT_THAT(TM->TakeNotices(), Contains(outcome.UnpackError));
}

// A tar pickup that fails part-way resumes like any other, and unpacks once whole.
TEST_F(TarPipelineTest, AResumedPickupOfATarUnpacksOnceWhole) {
    SetSlots(1, 1000);
    SendAndWait(Several({Send + "/Holiday"}));
    ASSERT_GT(StoredDescriptor().ChunksCount(), 5);
    Ftp->BeforeGet = [](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK4") throw EFtpError("550 No such file", 550);
    };
    PickUpTheSend();
    ASSERT_EQ(Errors.Entries().size(), 1u);
    EXPECT_THAT(InFolderNames(), ElementsAre("Holiday.tar" + std::string(JournalFileSuffix),
                                             "Holiday.tar" + std::string(PartialFileSuffix)));

    Ftp->BeforeGet = nullptr;
    PickUpTheSend();
    EXPECT_EQ(Errors.Entries().size(), 1u);
    EXPECT_THAT(TM->TakeNotices(), Contains("resuming: 4 of " + std::to_string(StoredDescriptor().ChunksCount()) +
                                            " chunks already here"));
    EXPECT_TRUE(LastPickup().Unpacked);
    EXPECT_EQ(TreeDifferences(ReadTree(Send + "/Holiday"), ReadTree(InFolder() + "/Holiday")), "");
    EXPECT_THAT(InFolderNames(), ElementsAre("Holiday"));
}

// --- the send's failures ------------------------------------------------------------

// A member that changes while the tar is read: the send fails naming it,
// and the service is told the upload is cancelled.
TEST_F(TarPipelineTest, AFileThatChangesWhileSentFailsTheSendNamingIt) {
    SetSlots(1, 1000);
    const std::string changing = Send + "/Holiday/sub/" + LongName;
    Ftp->BeforePut = [&](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK0") WriteSample(changing, 2600, 3);
    };
    SendAndWait(Several({Send + "/Holiday"}));
    const auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].ClassName, "EUserError");
    EXPECT_THAT(errors[0].Message, HasSubstr("\"Holiday/sub/" + LongName + "\" changed while it was being sent"));
    EXPECT_THAT(Web->UploadNotices(), ElementsAre(Pair("F1000", true)));
    EXPECT_FALSE(Ftp->HasFile(InfoFileName));
}

// A file inside a folder that cannot be read fails the send before the
// service is asked for anything, naming the file.
TEST_F(TarPipelineTest, AnUnreadableFileFailsBeforeAnythingIsSent) {
    ::chmod(Dir.Path().c_str(), 0755);
    for (const auto& p : fs::recursive_directory_iterator(Send))
        ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);
    ::chmod(Send.c_str(), 0755);
    const std::string secret = Send + "/Holiday/sub/" + LongName;
    ::chmod(secret.c_str(), 0000);
    const std::string result = AsOrdinaryUser([&]() -> std::string {
        SendAndWait(Several({Send + "/Holiday", Send + "/notes.txt"}));
        const auto errors = Errors.Entries();
        return (errors.empty() ? std::string("no error") : errors[0].Message) + "|" +
               std::to_string(Web->UploadInfoCalls()) + "|" + std::to_string(Ftp->StoredNames().size());
    });
    EXPECT_THAT(result, HasSubstr("Cannot read \"" + secret + "\""));
    EXPECT_THAT(result, HasSubstr("Nothing was sent"));
    EXPECT_THAT(result, ::testing::EndsWith("|0|0"));
}

}  // namespace
}  // namespace brevant
