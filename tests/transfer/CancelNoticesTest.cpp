// Cancel notices that could not reach the service: kept in a private file,
// never twice, sent before the next transfer's first request, dropped once
// the service has them.

#include "TransferFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "base/uExceptions.h"
#include "net/uNetErrors.h"
#include "transfer/uCancelNotices.h"

namespace brevant {
namespace {

using namespace test;
using ::testing::ElementsAre;

// The time point is fixed, so two notices with the same code and file compare equal whenever they
// are made.
TPendingCancel Notice(const std::string& code, const std::string& file = "film.mkv") {
    return {code, file, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
}

// Keeps only the pickup codes, in order, so whole lists can be compared in one expectation.
std::vector<std::string> Codes(const std::vector<TPendingCancel>& notices) {
    std::vector<std::string> codes;
    for (const auto& n : notices) codes.push_back(n.PickupCode);
    return codes;
}

// A service that takes cancel notices except for the codes it cannot be reached with.
class TCancelService : public IWebService {
public:
    TQzoAccountInfo GetAccountInfo(const std::string&, const std::string&) override { return {}; }
    TFTPAccountInfo GetUploadInfo(const std::string&, const std::string&, const TUploadFileInfo&) override {
        return {};
    }
    TDownloadFileInfo GetDownloadInfo(const std::string&) override { return {}; }
    void RegisterNewAccount(const TQzoNewAccountInfo&) override {}
    // The call is recorded before anything is thrown, so Asked also lists the attempts that
    // failed. A completion notice that is not a cancel fails the test through a plain Exception. A
    // listed code fails through ENetworkError, the failure that keeps a notice waiting.
    void NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) override {
        Asked.push_back(FileID);
        if (!UploadCanceled) throw Exception("only cancel notices are expected");
        if (Unreachable.count(FileID)) throw ENetworkError("Connection refused");
    }
    void NotifyDownloadComplete(const std::string&) override {}

    // Pickup codes whose cancel notice fails as unreachable.
    std::set<std::string> Unreachable;
    // Every code NotifyUploadComplete was called with, in call order.
    std::vector<std::string> Asked;
};

class CancelNoticesTest : public ::testing::Test {
protected:
    TTempDir Dir;
    // The file lives in a temporary directory per test, so stores never share notices across
    // tests.
    std::string Path = Dir.File("PendingCancels.jsonl");
};

TEST_F(CancelNoticesTest, KeptOnceEachOldestFirstForTheOwnerAlone) {
    TCancelNotices store(Path);
    EXPECT_TRUE(store.Pending().empty());
    // Reading an empty store creates no lock file beside it.
    EXPECT_FALSE(std::filesystem::exists(Path + ".lock"));  // nothing waits: nothing made
    store.Add(Notice("F1", "a.bin"));
    store.Add(Notice("F2", "b.bin"));
    // The duplicate F1 is not added a second time and the first one keeps its place.
    store.Add(Notice("F1", "a.bin"));
    // A second store on the same path reads the notices back from the file, so they outlive the
    // object that wrote them.
    const auto pending = TCancelNotices(Path).Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], Notice("F1", "a.bin"));
    EXPECT_EQ(pending[1], Notice("F2", "b.bin"));
    struct stat info {};
    ASSERT_EQ(::stat(Path.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CancelNoticesTest, ABacklogKeepsTheNewest) {
    TCancelNotices store(Path);
    const std::size_t extra = 5;
    // With MaxPending + 5 added, the five oldest (F0 to F4) are dropped, so F5 comes first.
    for (std::size_t i = 0; i < TCancelNotices::MaxPending + extra; ++i) store.Add(Notice("F" + std::to_string(i)));
    const auto pending = store.Pending();
    ASSERT_EQ(pending.size(), TCancelNotices::MaxPending);
    EXPECT_EQ(pending.front().PickupCode, "F" + std::to_string(extra));
}

// The file is outside input like any other: what is not a notice of ours is
// passed over, and what is one still goes.
TEST_F(CancelNoticesTest, LinesThatAreNoNoticesArePassedOver) {
    // Only the first line and the last one are notices. The others are not JSON, a JSON array, a
    // number code, a code with a blank, an empty code or a 200-character code. The last line is
    // still read even though its file is a number.
    WriteWholeFile(Path,
                   "{\"code\":\"F1\",\"file\":\"a.bin\",\"since\":\"2023-11-14T22:13:20Z\"}\n"
                   "not json\n"
                   "[1,2]\n"
                   "{\"code\":42}\n"
                   "{\"code\":\"two words\"}\n"
                   "{\"code\":\"\"}\n"
                   "{\"code\":\"" +
                       std::string(200, 'X') +
                       "\"}\n"
                       "{\"code\":\"F2\",\"file\":7}\n");
    EXPECT_THAT(Codes(TCancelNotices(Path).Pending()), ElementsAre("F1", "F2"));
    // A code the reader would pass over is refused on Add with EInOutError, instead of being
    // written as a line that is later skipped.
    EXPECT_THROW(TCancelNotices(Path).Add(Notice("with space")), EInOutError);
}

TEST_F(CancelNoticesTest, SentOldestFirstUntilOneCannotReachTheService) {
    struct TCase {
        const char* Name;
        std::set<std::string> Unreachable;
        std::vector<std::string> Asked, Delivered, Left;
    };
    // Sending stops at the first notice that cannot reach the service, so nothing after it is
    // asked. That notice and all later ones stay, in their order.
    const TCase cases[] = {
        {"all reach it", {}, {"F1", "F2", "F3"}, {"F1", "F2", "F3"}, {}},
        {"none reaches it", {"F1", "F2", "F3"}, {"F1"}, {}, {"F1", "F2", "F3"}},
        {"the second fails: it and the rest wait", {"F2"}, {"F1", "F2"}, {"F1"}, {"F2", "F3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The store reads whatever file is at Path, so each case starts from no file at all.
        std::filesystem::remove(Path);
        TCancelNotices store(Path);
        for (const char* code : {"F1", "F2", "F3"}) store.Add(Notice(code));
        TCancelService service;
        service.Unreachable = c.Unreachable;
        EXPECT_EQ(Codes(store.SendPending(service, nullptr)), c.Delivered);
        EXPECT_EQ(service.Asked, c.Asked);
        EXPECT_EQ(Codes(store.Pending()), c.Left);
        // The file is removed once no notice is left, and kept while any is.
        EXPECT_EQ(std::filesystem::exists(Path), !c.Left.empty());
    }
}

class CancelNoticePipelineTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // Gives the transfer manager's services a store in the test directory, so a failed upload
        // has somewhere to keep its notice.
        Services.CancelNotices = std::make_shared<TCancelNotices>(Dir.File("PendingCancels.jsonl"));
    }

    // An upload that fails after the service handed out its account, while
    // the service cannot be told.
    void FailAnUploadUnheard() {
        // The web service is unreachable, and storing CHUNK1 fails with 552, which is not tried
        // again. So the upload fails at once and its own cancel notice cannot be told. The hooks
        // are cleared after the wait so the next transfer works.
        SetSlots(2, 1000);
        Web->Unreachable = true;
        Ftp->BeforePut = [](const std::string& name, const TProgressProc&) {
            if (name == "CHUNK1") throw EFtpError("552 Disk quota exceeded", 552);
        };
        StartUpload(SourceFile(MakeContent(3000, true)));
        TM->WaitForIdle();
        Ftp->BeforePut = nullptr;
        Web->Unreachable = false;
    }
};

TEST_F(CancelNoticePipelineTest, ANoticeTheServiceMissedIsKeptAndTheUserTold) {
    FailAnUploadUnheard();
    const auto outcomes = Errors.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Result, TTransferResult::Failed);
    const std::string name = outcomes[0].FileName;
    // The kept-notice text reaches the user twice: in the outcome and through TakeNotices.
    EXPECT_EQ(outcomes[0].Notice, TCancelNotices::KeptText(name));
    EXPECT_THAT(TM->TakeNotices(), ElementsAre(TCancelNotices::KeptText(name)));
    const auto pending = Services.CancelNotices->Pending();
    ASSERT_EQ(pending.size(), 1u);
    // The kept notice carries the failed upload's pickup code and its file name.
    EXPECT_EQ(pending[0].PickupCode, "F1000");
    EXPECT_EQ(pending[0].FileName, name);
    // The log names the file, never the whole pickup code.
    EXPECT_LT(Env.Log->Find("F1000"), 0);
}

// The next transfer, a send or a pickup, tells the service first.
TEST_F(CancelNoticePipelineTest, TheNextTransferSendsItBeforeItsOwnFirstRequest) {
    // Both kinds of next transfer are checked. Each round takes a fresh web service, so
    // UploadNotices counts only that round's calls.
    for (bool pickup : {false, true}) {
        SCOPED_TRACE(pickup ? "pickup" : "send");
        Errors.Clear();
        Web = std::make_shared<TFakeWebService>();
        Services.WebService = Web;
        FailAnUploadUnheard();
        // Drains the kept-notice text so the later TakeNotices holds only what the second transfer
        // said.
        TM->TakeNotices();
        ASSERT_EQ(Services.CancelNotices->Pending().size(), 1u);
        std::size_t noticesBeforeItsRequest = 0;
        if (pickup) {
            StoreForDownload(MakeContent(1500, true), 1000, LZipProcessorName);
            Ftp->BeforeGet = [&](const std::string& name, const TProgressProc&) {
                // For a pickup, the count is taken when the info file is fetched, the transfer's
                // first request.
                if (name == InfoFileName) noticesBeforeItsRequest = Web->UploadNotices().size();
            };
            StartDownload("F1000");
        } else {
            // For a send, the count is taken inside GetUploadInfo, the upload's first request to
            // the service.
            Web->DuringGetUploadInfo = [&] { noticesBeforeItsRequest = Web->UploadNotices().size(); };
            StartUpload(SourceFile(MakeContent(1500, true)));
        }
        TM->WaitForIdle();
        Ftp->BeforeGet = nullptr;
        ASSERT_EQ(Errors.Outcomes().size(), 2u);
        EXPECT_EQ(Errors.Outcomes()[1].Result, TTransferResult::Done);
        // The failed upload's own try, then the kept one, then nothing more of it.
        EXPECT_EQ(noticesBeforeItsRequest, 2u);
        const auto notices = Web->UploadNotices();
        ASSERT_GE(notices.size(), 2u);
        EXPECT_EQ(notices[0], std::make_pair(std::string("F1000"), true));
        EXPECT_EQ(notices[1], std::make_pair(std::string("F1000"), true));
        // Once delivered, the notice is dropped from the store.
        EXPECT_TRUE(Services.CancelNotices->Pending().empty());
        const auto said = TM->TakeNotices();
        EXPECT_NE(std::find(said.begin(), said.end(),
                            TCancelNotices::DeliveredText({"F1000", Errors.Outcomes()[0].FileName, {}})),
                  said.end());
    }
}

}  // namespace
}  // namespace brevant
