// Uploads and downloads through the registry built with the real services,
// against the reference storage service: round trips, the stored layout,
// logins per slot, cancel, failures and the download's checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "AppTestSupport.h"
#include "ReferenceService.h"
#include "TransferFakes.h"
#include "app/uCompositionRoot.h"
#include "app/uKeptCancelNotices.h"
#include "app/uPickupUseCase.h"
#include "app/uSendUseCase.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "app/uUserInteractionsHandOff.h"
#include "base/uLogger.h"
#include "net/uQzWebServie.h"
#include "transfer/uJSONInfoFileStorage.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uQzDownloader.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uQzUploader.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The chunk size SetUp gives every test, in bytes; a file of s bytes is stored as (s + C - 1) / C
// chunks, so C + 1 bytes make 2.
constexpr std::int64_t C = 1048576;

// Wraps the real FTP client: lets a test act before a store and watch or
// hold its progress.
class THookedFtpClient : public IFtpClient {
public:
    explicit THookedFtpClient(std::shared_ptr<IFtpClient> inner) : FInner(std::move(inner)) {}
    std::unique_ptr<IFtpConnection> Connect(const TFTPAccountInfo& Account) override;

    // Called before each store with the connection's account and the stored file name; tests use
    // it to stop the service or to block one name.
    std::function<void(const TFTPAccountInfo& account, const std::string& name)> BeforePut;
    // Wraps the progress procedure of a store.
    std::function<TProgressProc(const std::string& name, const TProgressProc& proc)> WrapPutProgress;
    // Lets a test put the unwrapped client back into the registry when it is done.
    const std::shared_ptr<IFtpClient>& Inner() const { return FInner; }

private:
    std::shared_ptr<IFtpClient> FInner;
};

// Created by THookedFtpClient::Connect. It holds a reference to its owner, so the client must
// outlive each connection. It reads the hooks at each call, so hooks set after connecting still
// apply.
class THookedFtpConnection : public IFtpConnection {
public:
    THookedFtpConnection(THookedFtpClient& owner, std::unique_ptr<IFtpConnection> inner, TFTPAccountInfo account)
        : FOwner(owner),
          FInner(std::move(inner)),
          FAccount(std::move(account)) {}
    void Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
        if (FOwner.BeforePut) FOwner.BeforePut(FAccount, FileName);
        // The wrapper is applied only when both a wrapper and a progress procedure are set; a
        // store given no procedure runs unwrapped.
        FInner->Put(FileName, Stream, FOwner.WrapPutProgress && Proc ? FOwner.WrapPutProgress(FileName, Proc) : Proc);
    }
    void Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
        // Downloads pass straight through, with no hooks.
        FInner->Get(FileName, Stream, Proc);
    }

private:
    THookedFtpClient& FOwner;
    std::unique_ptr<IFtpConnection> FInner;
    TFTPAccountInfo FAccount;
};

std::unique_ptr<IFtpConnection> THookedFtpClient::Connect(const TFTPAccountInfo& Account) {
    // The account is copied into the connection so that BeforePut later learns which transfer
    // folder the store goes to.
    return std::make_unique<THookedFtpConnection>(*this, FInner->Connect(Account), Account);
}

// Runs whole transfers through the composed registry against one reference service that every test
// of the suite shares.
class TransferE2ETest : public test::RegistryTest {
protected:
    static void SetUpTestSuite() { Service = new test::TReferenceService(); }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
    }

    void SetUp() override {
        RegistryTest::SetUp();
        // Set before composing, so the data folder is this test's temporary folder.
        setenv(DataFolderVariable, Home.Path().c_str(), 1);
        // Points the program at the reference service through its deployment file.
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        // The hand-off answers each prompt with PromptAnswer, or declines when it has no value,
        // and counts every prompt in Prompts.
        HandOff = std::make_shared<TUserInteractionsHandOff>([this](std::string& password) {
            ++Prompts;
            if (!PromptAnswer) return false;
            password = *PromptAnswer;
            return true;
        });
        // The composition option below returns this same hand-off as the registry's user
        // interactions.
        InitializeProcessObjects();
        TCompositionOptions options;
        options.CreateUserInteractions = [this] { return HandOff; };
        ComposeServices(options);
        TM = std::dynamic_pointer_cast<TQzTransferManager>(Registry().TransferManager);
        // The tests below need the real TQzTransferManager; the assertion ends SetUp here if
        // composition made something else.
        ASSERT_TRUE(TM);

        // A static counter gives each test its own account on the shared service, such as sender1
        // and then sender2, so requests and credits of earlier tests do not mix with this one's.
        static std::atomic<int> counter{0};
        User = "sender" + std::to_string(++counter);
        Service->AddAccount(User, "pw-" + User, User + "@x.test", 1000);
        auto settings = Registry().AppSettings;
        settings->SetString(keys::UserName, User);
        settings->SetString(keys::Password, "pw-" + User);
        settings->SetString(keys::DownloadDir, (Home.Path() / "in").string());
        fs::create_directories(Home.Path() / "in");
        // Default of four slots and chunks of C bytes; a test may call SetSlots again before it
        // starts a transfer.
        SetSlots(4, C);
    }

    void TearDown() override {
        // Waits for any transfer still running before the registry is cleared under it.
        if (TM) TM->WaitForIdle();
        TM.reset();
        RegistryTest::TearDown();
        unsetenv(DataFolderVariable);
    }

    void SetSlots(std::int64_t threads, std::int64_t chunkSize) {
        Registry().AppSettings->SetInt(keys::ThreadsCount, threads);
        Registry().AppSettings->SetInt(keys::ChunkSize, chunkSize);
    }

    // Through the use cases, as both front ends start them.
    void StartUpload(const TUploadFileInfo& info) { StartSend(*TM, info, Errors.Sink()); }
    void StartDownload(const std::string& code) {
        // Files land in Home/in, the DownloadDir set in SetUp.
        StartPickup(*TM, code, PickupFolderFor(*Registry().AppSettings), Errors.Sink());
    }
    std::vector<TTransferOutcome> UploadsDone() const { return Errors.Done(TTransferKind::Send); }
    std::vector<std::string> DownloadsDone() const {
        std::vector<std::string> files;
        // Each finished pickup adds the path it was written to, which differs from the sent name
        // when an existing file was kept.
        for (const auto& outcome : Errors.Done(TTransferKind::Pickup)) files.push_back(outcome.FilePath);
        return files;
    }

    // The front end's tick: serve password requests until the transfer is over.
    void RunToEnd() {
        while (!TM->WaitForIdle(std::chrono::milliseconds(5))) HandOff->Idle();
    }

    std::string WriteSource(const std::string& content, const std::string& name = "data.bin") {
        const std::string path = (Home.Path() / name).string();
        test::WriteWholeFile(path, content);
        return path;
    }

    TUploadFileInfo UploadInfo(const std::string& path, std::int64_t size, const std::string& password) {
        TUploadFileInfo info;
        info.FileName = path;
        info.FileSize = size;
        info.Recipients = "bob@x.test";
        info.Subject = "files";
        info.Message = "here";
        info.Password = password;
        // An empty password means no password and the plain LZip processor; any other password
        // selects the AES-256 processor.
        info.UsePassword = !password.empty();
        info.ChunkProcessorName = password.empty() ? LZipProcessorName : LZipAES256ProcessorName;
        return info;
    }

    // Sends content and returns the file ID of the transfer.
    std::string Upload(const std::string& content, const std::string& password = "",
                       const std::string& name = "data.bin") {
        StartUpload(UploadInfo(WriteSource(content, name), static_cast<std::int64_t>(content.size()), password));
        RunToEnd();
        return LastFileID();
    }

    // The FTP user the service handed out last to this test's account.
    std::string LastFileID() {
        // Scans the upload requests newest first and takes the first one made by this test's user.
        auto requests = Service->Requests("/ftpusers/upload.php");
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->Field("username") != User) continue;
            TStringList lines;
            std::string line;
            // Splits the response at LF and drops every CR, so both CRLF and LF answers parse; the
            // text after the last LF is kept as a final line, even when it is empty.
            for (char ch : it->Response) {
                if (ch == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else if (ch != '\r') {
                    line += ch;
                }
            }
            lines.push_back(line);
            return GetResponseValue(lines, "ftpuser");
        }
        // Empty when this user has made no upload request.
        return "";
    }

    std::vector<test::TRecordedRequest> Notices(const std::string& path, const std::string& fileID) {
        std::vector<test::TRecordedRequest> result;
        for (auto& r : Service->Requests(path))
            if (r.Field("ftpuser") == fileID) result.push_back(r);
        return result;
    }

    std::vector<std::string> FolderNames(const std::string& fileID) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(Service->Transfer(fileID).Folder))
            names.push_back(e.path().filename().string());
        // Sorted because directory iteration order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<test::TOutcomeRecorder::TEntry> Failures() {
        std::vector<test::TOutcomeRecorder::TEntry> result;
        for (auto& e : Errors.Entries())
            if (!e.Abort) result.push_back(e);
        return result;
    }

    std::string Target(const std::string& name = "data.bin") { return (Home.Path() / "in" / name).string(); }

    // Created once in SetUpTestSuite and deleted in TearDownTestSuite; tests are kept apart by
    // their distinct account names.
    static test::TReferenceService* Service;
    test::TTempDir Home;
    test::TOutcomeRecorder Errors;
    test::TScriptedMessageBoxes Boxes;
    std::shared_ptr<TUserInteractionsHandOff> HandOff;
    std::optional<std::string> PromptAnswer;
    std::atomic<int> Prompts{0};
    std::shared_ptr<TQzTransferManager> TM;
    std::string User;
};
test::TReferenceService* TransferE2ETest::Service = nullptr;

// One round-trip case: a file of Size bytes, sent with or without a password over Threads slots.
struct TRoundTrip {
    const char* Name;
    std::int64_t Size;
    bool WithPassword;
    std::int64_t Threads;
};

class RoundTripTest : public TransferE2ETest, public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(RoundTripTest, FileComesBackAsSentWithOneLoginPerSlot) {
    const auto& c = GetParam();
    SetSlots(c.Threads, C);
    const std::string password = c.WithPassword ? "open sesame" : "";
    const std::string content = test::MakeContent(c.Size, c.Size % 2 == 0, static_cast<unsigned>(c.Size));
    // Ceiling division: 0 bytes give 0 chunks, C - 1 and C give 1, C + 1 gives 2, and 3C + 17
    // gives 4.
    const std::int64_t chunks = (c.Size + C - 1) / C;
    // Slots in use are the threads capped by the chunk count, but at least one: 4 threads on 2
    // chunks use 2, and an empty file uses 1.
    const int slots = static_cast<int>(std::max<std::int64_t>(1, std::min(c.Threads, chunks)));

    const std::string id = Upload(content, password);
    // The streamed message is built only when the assertion fails, so Failures()[0] exists
    // whenever it is read.
    ASSERT_TRUE(Failures().empty()) << Failures()[0].Message;
    ASSERT_EQ(UploadsDone().size(), 1u);
    EXPECT_EQ(UploadsDone()[0].FilePath, (Home.Path() / "data.bin").string());
    // The outcome carries the pickup code the service handed out.
    EXPECT_EQ(UploadsDone()[0].PickupCode, id);
    EXPECT_EQ(Service->Transfer(id).State, "ready");
    ASSERT_EQ(Notices("/ftpusers/upload_complete.php", id).size(), 1u);
    // A cancel field of 0 marks a completed upload, not a canceled one.
    EXPECT_EQ(Notices("/ftpusers/upload_complete.php", id)[0].Field("cancel"), "0");

    // The stored layout: CHUNK0 … CHUNKk-1 beside the descriptor, listed in order.
    std::vector<std::string> expectedNames;
    for (std::int64_t k = 0; k < chunks; ++k) expectedNames.push_back("CHUNK" + std::to_string(k));
    std::vector<std::string> stored = FolderNames(id);
    std::vector<std::string> expectedFolder = expectedNames;
    // The descriptor qzo.info sits in the same folder as the chunks.
    expectedFolder.push_back("qzo.info");
    std::sort(expectedFolder.begin(), expectedFolder.end());
    EXPECT_EQ(stored, expectedFolder);
    TQzoInfoFile descriptor;
    ASSERT_TRUE(TJSONInfoFileStorage().TryParse(
        test::ReadWholeFile((Service->Transfer(id).Folder / "qzo.info").string()), descriptor));
    EXPECT_EQ(descriptor.FileName, "data.bin");
    EXPECT_EQ(descriptor.FileSize, c.Size);
    // ChunkSize is C even for smaller files, and chunk k starts at k * C, so CHUNK2 starts at
    // 2097152.
    EXPECT_EQ(descriptor.ChunkSize, C);
    EXPECT_EQ(descriptor.Processor, c.WithPassword ? LZipAES256ProcessorName : LZipProcessorName);
    ASSERT_EQ(descriptor.ChunksCount(), chunks);
    for (std::int64_t k = 0; k < chunks; ++k) {
        EXPECT_EQ(descriptor.Chunk(k).Name, expectedNames[static_cast<std::size_t>(k)]);
        EXPECT_EQ(descriptor.Chunk(k).Offset, k * C);
    }
    const int uploadLogins = Service->FtpLoginCount(id);
    EXPECT_GE(uploadLogins, 1);
    // The service counts FTP logins per file ID; each slot logs in at most once, so the count
    // cannot exceed the slots in use.
    EXPECT_LE(uploadLogins, slots);

    // For a case without a password this sets an empty answer, and the check below then requires
    // that no prompt came at all.
    PromptAnswer = password;
    StartDownload(id);
    RunToEnd();
    ASSERT_TRUE(Failures().empty()) << Failures()[0].Message;
    // An encrypted file prompts once for the whole download, not once per chunk.
    EXPECT_EQ(Prompts.load(), c.WithPassword ? 1 : 0);
    ASSERT_THAT(DownloadsDone(), ElementsAre(Target()));
    const std::string received = test::ReadWholeFile(Target());
    EXPECT_EQ(received.size(), content.size());
    // Compared with == so that a mismatch of megabytes is not printed in full by EXPECT_EQ.
    EXPECT_TRUE(received == content);
    EXPECT_EQ(Service->Transfer(id).State, "downloaded");
    EXPECT_EQ(Notices("/ftpusers/download_complete.php", id).size(), 1u);
    // The login count accumulates, so the upload's logins are subtracted to leave the download's.
    const int downloadLogins = Service->FtpLoginCount(id) - uploadLogins;
    EXPECT_GE(downloadLogins, 1);
    EXPECT_LE(downloadLogins, slots);
    EXPECT_EQ(TM->GetTotalBytes(), c.Size);
    EXPECT_EQ(TM->GetState(), tmsIdle);
}

// Sizes straddle the chunk boundary at 0, 1, C - 1, C, C + 1 and 3C + 17, and mix passwords with
// 1, 4 or 16 slots, so there are both fewer and more slots than chunks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTripTest,
    ::testing::Values(TRoundTrip{"Empty", 0, false, 4}, TRoundTrip{"EmptyWithPassword", 0, true, 1},
                      TRoundTrip{"OneByte", 1, false, 16}, TRoundTrip{"OneByteWithPassword", 1, true, 4},
                      TRoundTrip{"ChunkMinusOne", C - 1, false, 1},
                      TRoundTrip{"ChunkMinusOneWithPassword", C - 1, true, 16}, TRoundTrip{"OneChunk", C, false, 4},
                      TRoundTrip{"OneChunkWithPassword", C, true, 1}, TRoundTrip{"ChunkPlusOne", C + 1, false, 16},
                      TRoundTrip{"ChunkPlusOneWithPassword", C + 1, true, 4},
                      TRoundTrip{"ThreeChunksAndSome", 3 * C + 17, false, 1},
                      TRoundTrip{"ThreeChunksAndSomeFourSlots", 3 * C + 17, false, 4},
                      TRoundTrip{"ThreeChunksAndSomeWithPassword", 3 * C + 17, true, 16}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TransferE2ETest, CancelDuringUploadSendsCancelAndStopsEveryChunkThread) {
    // Ten chunks of 65536 bytes on four slots keep all four slots busy at once.
    SetSlots(4, 65536);
    auto hooked = std::make_shared<THookedFtpClient>(Registry().FtpClient);
    Registry().FtpClient = hooked;
    std::atomic<int> holding{0};
    std::atomic<int> stopped{0};
    // Every store holds in its progress callback until its thread is told to stop.
    hooked->WrapPutProgress = [&](const std::string&, const TProgressProc& proc) -> TProgressProc {
        // The loop ends only when the real procedure throws EAbort after the cancel; that throw is
        // counted in stopped and rethrown so the store still ends. holding counts each store once,
        // at its first pass. proc is captured by value because the wrapper runs after this call
        // has returned.
        return [&, proc](std::int64_t total, std::int64_t done) {
            bool counted = false;
            try {
                for (;;) {
                    proc(total, done);
                    if (!counted) {
                        counted = true;
                        ++holding;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (const EAbort&) {
                ++stopped;
                throw;
            }
        };
    };
    StartUpload(UploadInfo(WriteSource(test::MakeContent(10 * 65536, false)), 10 * 65536, ""));
    while (holding.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Canceled only after all four stores are held, so every slot is in the middle of a store when
    // the cancel arrives.
    TM->Cancel();
    RunToEnd();
    // Exactly the four held threads ended through EAbort, and none by finishing its store.
    EXPECT_EQ(stopped.load(), 4);
    const std::string id = LastFileID();
    auto notices = Notices("/ftpusers/upload_complete.php", id);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Field("cancel"), "1");
    EXPECT_EQ(Service->Transfer(id).State, "canceled");
    EXPECT_TRUE(Failures().empty());
    // The cancel yields one outcome entry, flagged Abort, which Failures() leaves out.
    ASSERT_EQ(Errors.Entries().size(), 1u);
    EXPECT_TRUE(Errors.Entries()[0].Abort);
    EXPECT_TRUE(UploadsDone().empty());
    EXPECT_LE(Service->FtpLoginCount(id), 4);
    EXPECT_EQ(TM->GetState(), tmsIdle);
}

// The failure is told to the service as a cancel: the credits come back and
// the stored chunks go; never a completion.
TEST_F(TransferE2ETest, FailedChunkStoreEndsUploadWithACancelNotice) {
    SetSlots(2, 65536);
    auto hooked = std::make_shared<THookedFtpClient>(Registry().FtpClient);
    Registry().FtpClient = hooked;
    // A folder in the way makes the server refuse the store.
    hooked->BeforePut = [&](const TFTPAccountInfo& account, const std::string& name) {
        // A directory named CHUNK1, made in the transfer folder just before that store, makes the
        // server refuse it; account.FTPUser is the file ID that names the folder.
        if (name == "CHUNK1") fs::create_directories(Service->Transfer(account.FTPUser).Folder / "CHUNK1");
    };
    StartUpload(UploadInfo(WriteSource(test::MakeContent(4 * 65536, true)), 4 * 65536, ""));
    RunToEnd();
    auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    // Reported once, from TQzUploader, as an EFtpError, even though two slots run.
    EXPECT_EQ(failures[0].Where, "TQzUploader");
    EXPECT_EQ(failures[0].ClassName, "EFtpError");
    const std::string id = LastFileID();
    auto notices = Notices("/ftpusers/upload_complete.php", id);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Field("cancel"), "1");
    // No descriptor was written, since the upload never completed.
    EXPECT_FALSE(fs::exists(Service->Transfer(id).Folder / "qzo.info"));
    EXPECT_EQ(Service->Transfer(id).State, "canceled");
    EXPECT_TRUE(UploadsDone().empty());
}

// The service stops in the middle of an upload: the cancel notice cannot
// reach it and the credits stay charged. The notice is kept, and once the
// service answers again (at the desktop program's next start, or before the
// next transfer) it goes, and the credits come back.
TEST_F(TransferE2ETest, ACancelNoticeTheStoppedServiceMissedGivesTheCreditsBackLater) {
    setenv("BREVANT_TEST_RETRY_PAUSE_MS", "5", 1);
    SetSlots(1, 65536);
    // Runs the same failure twice: first the kept notice is delivered by a notice round, then by a
    // later upload. Each pass uses its own file name so the two notices can be told apart.
    for (const std::string way : {"at the next start", "before the next transfer"}) {
        SCOPED_TRACE(way);
        Errors.Clear();
        // After the notice goes through, the credits must come back to this amount, less only the
        // cost of any later upload.
        const std::int64_t before = Service->Credits(User);
        auto hooked = std::make_shared<THookedFtpClient>(Registry().FtpClient);
        Registry().FtpClient = hooked;
        std::atomic<bool> stopped{false};
        hooked->BeforePut = [&](const TFTPAccountInfo&, const std::string& name) {
            // exchange makes the service stop only at the first CHUNK1 store, even if that store
            // is tried again.
            if (name == "CHUNK1" && !stopped.exchange(true)) Service->Stop();
        };
        const std::string name = way == "at the next start" ? "first.bin" : "second.bin";
        StartUpload(UploadInfo(WriteSource(test::MakeContent(4 * 65536, false), name), 4 * 65536, ""));
        RunToEnd();
        // The hooked client is taken out again so the next pass or upload connects unhooked.
        Registry().FtpClient = hooked->Inner();
        ASSERT_TRUE(stopped.load());
        ASSERT_EQ(Errors.Outcomes().size(), 1u);
        const TTransferOutcome failed = Errors.Outcomes()[0];
        EXPECT_EQ(failed.Result, TTransferResult::Failed);
        // Told, in the outcome that the front ends show and record.
        EXPECT_EQ(failed.Notice, TCancelNotices::KeptText(name));
        const auto history = TTransferHistory(TTransferHistory::DefaultPath()).Read();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().Notice, failed.Notice);
        // The kept notice is read from the file at CancelNoticesPath; its pickup code must match
        // the failed outcome's.
        TCancelNotices kept(CancelNoticesPath());
        ASSERT_EQ(kept.Pending().size(), 1u);
        const std::string id = kept.Pending()[0].PickupCode;
        EXPECT_EQ(id, failed.PickupCode);

        // After the restart the service still charges the credits and holds the transfer as
        // uploading, because it never got the cancel.
        Service->Restart();
        const std::int64_t charged = Service->Transfer(id).Charged;
        ASSERT_GT(charged, 0);
        EXPECT_EQ(Service->Credits(User), before - charged);
        EXPECT_EQ(Service->Transfer(id).State, "uploading");

        std::int64_t nextCost = 0;
        if (way == "at the next start") {
            std::vector<std::string> delivered;
            // The notice round delivers the kept notices and records each one by file name; Wait
            // blocks until the round is done.
            TCancelNoticeRound round([&](const TPendingCancel& notice) { delivered.push_back(notice.FileName); });
            round.Wait();
            EXPECT_EQ(delivered, std::vector<std::string>{name});
        } else {
            // The new upload sends the pending notice before its own transfer; its own charge is
            // then taken off the expected credits.
            const std::string next = Upload("a small file after the restart");
            nextCost = Service->Transfer(next).Charged;
            ASSERT_EQ(UploadsDone().size(), 1u);
        }
        EXPECT_EQ(Service->Transfer(id).State, "canceled");
        EXPECT_EQ(Service->Credits(User), before - nextCost);
        EXPECT_TRUE(kept.Pending().empty());
    }
    unsetenv("BREVANT_TEST_RETRY_PAUSE_MS");
}

// Every outcome of either kind goes into the history through the use cases,
// whichever front end started it; never with a password.
TEST_F(TransferE2ETest, EveryOutcomeGoesToTheHistory) {
    // Uploaded with a password so that the history file can be checked for it at the end.
    const std::string id = Upload("for the history", "a secret password");
    PromptAnswer = "a secret password";
    StartDownload(id);
    RunToEnd();
    // An unknown code gives a failed pickup, which still gets a history entry.
    StartDownload("no-such-code");
    RunToEnd();
    const auto entries = TTransferHistory(TTransferHistory::DefaultPath()).Read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Kind, TTransferKind::Send);
    EXPECT_EQ(entries[0].Result, TTransferResult::Done);
    EXPECT_EQ(entries[0].PickupCode, id);
    EXPECT_EQ(entries[0].Recipients, std::vector<std::string>{"bob@x.test"});
    EXPECT_EQ(entries[1].Kind, TTransferKind::Pickup);
    EXPECT_EQ(entries[1].Result, TTransferResult::Done);
    EXPECT_EQ(entries[1].FilePath, Target());
    EXPECT_EQ(entries[2].Result, TTransferResult::Failed);
    EXPECT_EQ(entries[2].PickupCode, "no-such-code");
    EXPECT_FALSE(entries[2].ErrorText.empty());
    // Where it would have gone, for picking it up again.
    EXPECT_EQ(entries[2].Folder, (Home.Path() / "in").string());
    // The password appears nowhere in the raw text of the history file.
    EXPECT_EQ(test::ReadWholeFile(TTransferHistory::DefaultPath()).find("a secret password"), std::string::npos);
}

// A wrong password is the user's to correct: it ends the pickup as a wrong
// password, with the text the front ends show for it, never as a fault.
TEST_F(TransferE2ETest, WrongPasswordFailsAsAWrongPasswordAndNoNotice) {
    const std::string id = Upload(test::MakeContent(200000, true), "right one");
    ASSERT_TRUE(Failures().empty());
    PromptAnswer = "wrong one";
    StartDownload(id);
    RunToEnd();
    auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Where, "TQzDownloader");
    EXPECT_EQ(failures[0].ClassName, "EWrongPassword");
    EXPECT_EQ(failures[0].Message, "The password is wrong: the file cannot be decoded with it.");
    EXPECT_TRUE(Notices("/ftpusers/download_complete.php", id).empty());
    EXPECT_TRUE(DownloadsDone().empty());
    // A wrong password leaves the transfer ready for a later pickup with the right one.
    EXPECT_EQ(Service->Transfer(id).State, "ready");
}

// A recipient who declines the prompt ends the pickup and never cancels the
// sender's transfer at the service.
TEST_F(TransferE2ETest, DeclinedPasswordEndsWithNoPasswordAndLeavesTheTransfer) {
    const std::string id = Upload("secret", "pw");
    // With no answer, the hand-off declines the prompt.
    PromptAnswer.reset();
    StartDownload(id);
    RunToEnd();
    auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].ClassName, "EUserError");
    EXPECT_EQ(failures[0].Message, "No password");
    auto notices = Notices("/ftpusers/upload_complete.php", id);
    ASSERT_EQ(notices.size(), 1u);  // the upload's own, no cancel
    EXPECT_EQ(notices[0].Field("cancel"), "0");
    EXPECT_TRUE(Notices("/ftpusers/download_complete.php", id).empty());
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(Service->Transfer(id).State, "ready");
}

TEST_F(TransferE2ETest, DeclinedOverwriteWritesNumberedFile) {
    const std::string content = test::MakeContent(5000, true);
    const std::string id = Upload(content, "", "report.pdf");
    test::WriteWholeFile(Target("report.pdf"), "already here");
    // Scripts the overwrite question to be answered No, so the existing file is kept and the
    // download goes to report (1).pdf.
    test::TScriptedMessageBoxes no({idNo});
    StartDownload(id);
    RunToEnd();
    ASSERT_TRUE(Failures().empty());
    EXPECT_EQ(test::ReadWholeFile(Target("report.pdf")), "already here");
    EXPECT_TRUE(test::ReadWholeFile(Target("report (1).pdf")) == content);
    EXPECT_THAT(DownloadsDone(), ElementsAre(Target("report (1).pdf")));
}

TEST_F(TransferE2ETest, SecondDownloadOfTheSameCodeFails) {
    const std::string id = Upload("once only");
    StartDownload(id);
    RunToEnd();
    ASSERT_TRUE(Failures().empty());
    StartDownload(id);
    RunToEnd();
    auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    // The service refuses the second pickup; the first download stays the only one recorded.
    EXPECT_EQ(failures[0].ClassName, "EServiceRefusal");
    EXPECT_EQ(failures[0].Message,
              "This file appears to have been downloaded already. Please ask the sender to resend the file");
    EXPECT_EQ(DownloadsDone().size(), 1u);
}

// One altered descriptor: the offset given to CHUNK0 and the chunk size claimed for the file.
struct TMaliciousDescriptor {
    const char* Name;
    std::int64_t Offset;     // of CHUNK0
    std::int64_t ChunkSize;  // claimed
};

class MaliciousDescriptorTest : public TransferE2ETest, public ::testing::WithParamInterface<TMaliciousDescriptor> {};

TEST_P(MaliciousDescriptorTest, DownloadIsRefusedBeforeAnythingIsWritten) {
    const auto& c = GetParam();
    const std::string content = test::MakeContent(3000, true);
    const std::string id = Upload(content);
    ASSERT_TRUE(Failures().empty());
    // Rewrite the descriptor in the FTP account directly.
    TQzoInfoFile descriptor;
    const fs::path info = Service->Transfer(id).Folder / "qzo.info";
    ASSERT_TRUE(TJSONInfoFileStorage().TryParse(test::ReadWholeFile(info.string()), descriptor));
    // The uploaded descriptor is loaded, its first chunk offset and chunk size are overwritten,
    // and it is saved back in place, so the download reads the altered one.
    descriptor.Chunk(0).Offset = c.Offset;
    descriptor.ChunkSize = c.ChunkSize;
    test::WriteWholeFile(info.string(), TJSONInfoFileStorage().Save(descriptor));

    StartDownload(id);
    RunToEnd();
    auto failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].ClassName, "EDamagedTransfer");
    EXPECT_THAT(failures[0].Message, HasSubstr("CHUNK0"));
    // Neither the target nor its partial file exists, so the check runs before any write.
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_FALSE(fs::exists(Target() + PartialFileSuffix));
    EXPECT_TRUE(Notices("/ftpusers/download_complete.php", id).empty());
    EXPECT_TRUE(DownloadsDone().empty());
}

// For a 3000-byte file: offset 1 << 20 starts past the end, offset 2999 makes CHUNK0's 3000 bytes
// run over the end, and a claimed chunk size of 100 is smaller than what CHUNK0 holds.
INSTANTIATE_TEST_SUITE_P(Cases, MaliciousDescriptorTest,
                         ::testing::Values(TMaliciousDescriptor{"OffsetPastTheEnd", 1 << 20, C},
                                           TMaliciousDescriptor{"RunsOverTheEnd", 2999, C},
                                           TMaliciousDescriptor{"ChunkBiggerThanItsChunkSize", 0, 100}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace brevant
