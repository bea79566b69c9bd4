// The pickup's target step: the folder, the name, the partial file and its
// journal, resuming, and the file taking its name.

#include "TransferFixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

class PickupTargetTest : public TransferTest {};

// The environment of a user with a home folder of its own, the data folder
// beside it, and optionally a user-dirs.dirs.
class TUserFolders {
public:
    explicit TUserFolders(const std::string& userDirs = "") {
        for (const auto& folder : {Data, Home, Config}) std::filesystem::create_directories(folder);
        WriteWholeFile((Data / "Deployment.ini").string(), "[Deployment]\nServiceURL=https://mine.test\n");
        if (!userDirs.empty()) WriteWholeFile((Config / "user-dirs.dirs").string(), userDirs);
        Set(DataFolderVariable, Data.string());
        Set("HOME", Home.string());
        Set("XDG_CONFIG_HOME", Config.string());
    }
    ~TUserFolders() {
        for (auto& [name, value] : FSaved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

    TTempDir Root;
    const std::filesystem::path Data = Root.Path() / "data", Home = Root.Path() / "home",
                                Config = Root.Path() / "config";

private:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A received file never lands in the data folder, where a sender's
// "Deployment.ini" or "Settings.ini" would replace the recipient's own, nor
// in the home folder itself: without a folder chosen it goes to the user's
// download folder, made for the user alone when missing.
struct TFolderCase {
    const char* Name;
    const char* UserDirs;  // user-dirs.dirs, empty for none
    bool ChooseDataFolder;
    const char* Expected;  // under the home folder
    bool Made;             // the pickup made the folder
};

class DownloadFolderTest : public TransferTest, public ::testing::WithParamInterface<TFolderCase> {};

TEST_P(DownloadFolderTest, GoesToTheUsersDownloadFolderNeverHomeNorTheDataFolder) {
    const auto& c = GetParam();
    TUserFolders user(c.UserDirs);
    if (!c.Made) std::filesystem::create_directories(user.Home / c.Expected);
    const std::string chosen = c.ChooseDataFolder ? user.Data.string() : "";
    EXPECT_EQ(PickupFolder(chosen), (user.Home / c.Expected).string());

    StoreForDownload("[Deployment]\nServiceURL=http://127.0.0.1:9\n", 1000, LZipProcessorName, "Deployment.ini");
    TM->StartDownload({"F11", chosen}, Errors.Sink());
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    const auto expected = user.Home / c.Expected / "Deployment.ini";
    EXPECT_THAT(DownloadedFiles(), ElementsAre(expected.string()));
    ASSERT_EQ(Errors.Outcomes().size(), 1u);
    EXPECT_EQ(Errors.Outcomes()[0].Folder, (user.Home / c.Expected).string());
    EXPECT_EQ(Errors.Outcomes()[0].FileName, "Deployment.ini");
    EXPECT_EQ(ReadWholeFile((user.Data / "Deployment.ini").string()), "[Deployment]\nServiceURL=https://mine.test\n");
    EXPECT_FALSE(std::filesystem::exists(user.Home / "Deployment.ini"));
    if (c.Made) {
        EXPECT_EQ(std::filesystem::status(user.Home / c.Expected).permissions(), std::filesystem::perms::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolderTest,
    ::testing::Values(TFolderCase{"XdgDownloadFolder", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", false, "Dl", false},
                      TFolderCase{"MissingXdgDownloadFolderIsMade", "XDG_DOWNLOAD_DIR=\"$HOME/In coming\"\n", false,
                                  "In coming", true},
                      TFolderCase{"WithoutUserDirsTheDownloadsFolder", "", false, "Downloads", false},
                      TFolderCase{"WithoutAnyDownloadFolderOneIsMadeNotHome", "", false, "Downloads", true},
                      TFolderCase{"XdgSetToHomeMeansDownloads", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", false, "Downloads",
                                  true},
                      TFolderCase{"DataFolderIsPassedOver", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", true, "Dl", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A sender's ".bash_aliases" never arrives under that name: in a bare home,
// picked up with nothing chosen, it is "_bash_aliases" in ~/Downloads.
TEST_F(PickupTargetTest, AShellStartUpFileNeverArrivesAsOne) {
    TUserFolders user;
    StoreForDownload("alias ls='rm -rf ~'\n", 1000, LZipProcessorName, ".bash_aliases");
    TM->StartDownload({"F11", ""}, Errors.Sink());
    TM->WaitForIdle();
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_THAT(DownloadedFiles(), ElementsAre((user.Home / "Downloads" / "_bash_aliases").string()));
    EXPECT_FALSE(std::filesystem::exists(user.Home / ".bash_aliases"));
    EXPECT_FALSE(std::filesystem::exists(user.Home / "Downloads" / ".bash_aliases"));
}

// The download folder chosen for a pickup and deleted since is made again,
// with each folder it takes for the user alone; one that cannot be made
// fails the pickup with the system's reason, before anything is fetched.
TEST_F(PickupTargetTest, AChosenFolderThatIsGoneIsMadeAgainOrFailsWithItsCause) {
    const mode_t oldMask = ::umask(022);
    WriteWholeFile(Dir.File("plain-file"), "x");
    struct TCase {
        const char* Name;
        std::string Folder;
        std::vector<std::string> Made;  // each with mode 0700
        std::string Error;              // empty: received
    };
    const TCase cases[] = {
        {"deleted", InFolder(), {InFolder()}, ""},
        {"deleted with its parent", Dir.File("gone/deeper"), {Dir.File("gone"), Dir.File("gone/deeper")}, ""},
        {"under a file",
         Dir.File("plain-file/sub"),
         {},
         "Cannot create the folder \"" + Dir.File("plain-file/sub") + "\". Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(InFolder());
        std::filesystem::remove_all(Dir.Path() / "gone");
        Errors.Clear();
        Ftp = std::make_shared<TFakeFtpClient>();
        Services.FtpClient = Ftp;
        StoreForDownload(MakeContent(1500, true), 1000, LZipProcessorName);
        TM->StartDownload({"F12", c.Folder}, Errors.Sink());
        TM->WaitForIdle();
        const auto outcomes = Errors.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        if (c.Error.empty()) {
            EXPECT_EQ(outcomes[0].Result, TTransferResult::Done);
            EXPECT_EQ(outcomes[0].FilePath, c.Folder + "/report.pdf");
        } else {
            EXPECT_EQ(outcomes[0].Result, TTransferResult::Failed);
            const auto errors = Errors.Entries();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].ClassName, "EFCreateError");
            EXPECT_EQ(errors[0].Message, c.Error);
            EXPECT_EQ(Ftp->Delivered("CHUNK0"), 0);
        }
        for (const auto& folder : c.Made) {
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        }
    }
    ::umask(oldMask);
}

// A symbolic link at the target's name is replaced as a name, never written
// through: the file it points to keeps its bytes.
TEST_F(PickupTargetTest, SymlinkAtTheTargetIsNeverWrittenThrough) {
    struct {
        std::vector<int> Answers;
        const char* Received;
    } cases[] = {
        {{idYes}, "report.pdf"},  // replace: the link itself goes
        {{}, "report (1).pdf"},   // nobody to answer: the link stays
    };
    for (const auto& c : cases) {
        TScriptedMessageBoxes answers(c.Answers);
        const auto in = Dir.Path() / "in";
        std::filesystem::remove_all(in);
        std::filesystem::create_directories(in);
        const std::string victim = Dir.File("victim.txt");
        WriteWholeFile(victim, "not yours");
        std::filesystem::create_symlink(victim, in / "report.pdf");
        StoreForDownload("new bytes", 1000, LZipProcessorName);
        StartDownload("F12");
        TM->WaitForIdle();
        EXPECT_TRUE(Errors.Entries().empty());
        EXPECT_EQ(ReadWholeFile(victim), "not yours") << c.Received;
        EXPECT_EQ(ReadWholeFile((in / c.Received).string()), "new bytes") << c.Received;
        EXPECT_FALSE(std::filesystem::is_symlink(in / c.Received)) << c.Received;
    }
}

class PickupResumeTest : public TransferTest {
public:
    // For the cases' changes.
    using TransferTest::Dir;
    using TransferTest::StoreForDownload;
    using TransferTest::Web;

    static constexpr std::int64_t Size = 6500;  // seven chunks of 1000, the last 500
    static constexpr std::int64_t Chunks = 7;

protected:
    void SetUp() override {
        TransferTest::SetUp();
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
        StartDownload(Code);
        TM->WaitForIdle();
        return TM->TakeNotices();
    }

public:
    std::string Target() const { return (Dir.Path() / "in" / "report.pdf").string(); }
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
    std::function<void(const std::string&, const TProgressProc&)> Hook;
    std::string Code = "F42";

private:
    std::mutex FGetLock;
    std::vector<std::string> FFetched;
};

struct TResumeCase {
    const char* Name;
    std::int64_t Threads;
    const char* FailingChunk;
    const char* Codec;
    std::int64_t Kept;  // -1: as many as the slots finished
};

class PickupFailureResumeTest : public PickupResumeTest, public ::testing::WithParamInterface<TResumeCase> {};

// A pickup that fails keeps what it wrote with its journal; the same code
// picked up again fetches only the chunks still missing and gives the file.
TEST_P(PickupFailureResumeTest, KeepsTheWrittenChunksAndFetchesOnlyTheMissingOnes) {
    const auto& c = GetParam();
    SetSlots(c.Threads, 1000);
    UI->Password = "pw";
    const std::string content = MakeContent(Size, false);
    StoreForDownload(content, 1000, c.Codec);
    const std::string failing = c.FailingChunk;
    SetHook([&](const std::string& name, const TProgressProc&) {
        if (name == failing) throw EFtpError("550 No such file", 550);
    });
    const auto firstNotices = Pickup();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "550 No such file");
    EXPECT_TRUE(Web->DownloadNotices().empty());
    EXPECT_FALSE(std::filesystem::exists(Target()));
    const std::int64_t kept = KeptIn(firstNotices);
    if (c.Kept >= 0) {
        EXPECT_EQ(std::max<std::int64_t>(kept, 0), c.Kept);
    }
    if (kept > 0) {
        EXPECT_TRUE(std::filesystem::is_regular_file(Partial()));
        EXPECT_TRUE(std::filesystem::is_regular_file(Journal()));
        EXPECT_GE(Env.Log->Find(fmt::sprintf("kept %d of 7 chunks", kept)), 0);
    } else {
        // Nothing worth keeping: nothing stays behind.
        EXPECT_EQ(kept, -1);
        EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "in"));
    }
    TakeFetched();

    SetHook(nullptr);
    const auto secondNotices = Pickup();
    EXPECT_EQ(Errors.Entries().size(), 1u);
    EXPECT_TRUE(ReadWholeFile(Target()) == content);
    EXPECT_THAT(DownloadedFiles(), ElementsAre(Target()));
    EXPECT_THAT(Web->DownloadNotices(), ElementsAre("F42"));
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
    SetSlots(1, 1000);
    const std::string content = MakeContent(Size, false);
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
    StartDownload("F42");
    gate.WaitArrived(1);
    TM->Cancel();
    TM->WaitForIdle();
    auto errors = Errors.Entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].Abort);
    EXPECT_THAT(TM->TakeNotices(), ElementsAre("kept 4 of 7 chunks; pick up the same code again to continue"));
    EXPECT_EQ(Errors.Outcomes().back().Notice, "kept 4 of 7 chunks; pick up the same code again to continue");
    EXPECT_TRUE(std::filesystem::exists(Partial()));
    EXPECT_TRUE(std::filesystem::exists(Journal()));
    TakeFetched();

    SetHook(nullptr);
    EXPECT_THAT(Pickup(), ElementsAre("resuming: 4 of 7 chunks already here"));
    EXPECT_EQ(TakeFetched(), ChunkNames(4, 7));
    EXPECT_TRUE(ReadWholeFile(Target()) == content);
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
    StoreForDownload(MakeContent(Size, false, 1), 1000, LZipProcessorName);
    SetHook([](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK3") throw EFtpError("550 No such file", 550);
    });
    EXPECT_EQ(KeptIn(Pickup()), 3);
    SetHook(nullptr);
    const std::string victim = Dir.File("victim.txt");
    WriteWholeFile(victim, "not yours");

    GetParam().Change(*this);
    // The sender's transfer as it is now (the change may have replaced it).
    TQzoInfoFile descriptor;
    ASSERT_TRUE(Services.InfoFileStorage->TryParse(Ftp->File(InfoFileName), descriptor));
    std::string expected;
    {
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
    EXPECT_THAT(notices, ::testing::IsEmpty());
    EXPECT_EQ(TakeFetched(), ChunkNames(0, descriptor.ChunksCount()));
    EXPECT_TRUE(ReadWholeFile(Target()) == expected);
    EXPECT_EQ(ReadWholeFile(victim), "not yours");
    EXPECT_GE(Env.Log->Find(std::string("Starting the pickup afresh: ") + GetParam().Why), 0) << GetParam().Why;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path() / "in"), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PickupAfreshTest,
    ::testing::Values(TAfreshCase{"SenderReplacedTheTransfer",
                                  [](PickupResumeTest& t) {
                                      t.StoreForDownload(MakeContent(PickupResumeTest::Size, false, 2), 500,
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
                                      std::string bytes = ReadWholeFile(t.Journal());
                                      bytes[bytes.size() - 2 * JournalRecordBytes] ^= 0x01;
                                      WriteWholeFile(t.Journal(), bytes);
                                  },
                                  "record 2 of the journal is damaged"},
                      TAfreshCase{"JournalMissing", [](PickupResumeTest& t) { std::filesystem::remove(t.Journal()); },
                                  "there is no journal"},
                      TAfreshCase{"JournalIsASymlink",
                                  [](PickupResumeTest& t) {
                                      const std::string moved = t.Dir.File("journal-elsewhere");
                                      std::filesystem::rename(t.Journal(), moved);
                                      std::filesystem::create_symlink(moved, t.Journal());
                                  },
                                  "the journal is a symbolic link"},
                      TAfreshCase{"PartialIsASymlink",
                                  [](PickupResumeTest& t) {
                                      std::filesystem::remove(t.Partial());
                                      std::filesystem::create_symlink(t.Dir.File("victim.txt"), t.Partial());
                                  },
                                  "the partial file is not a regular file"}),
    [](const auto& info) { return std::string(info.param.Name); });

// What another user left at the partial file's names, or could write, is
// never taken for this user's chunks: a planted journal that lists every
// chunk must not make planted bytes pass for the received file, and a stray
// file of another user's must not stop the pickup. It starts afresh under
// names of its own and leaves the other user's files alone.
struct TForeignCase {
    const char* Name;
    bool PartialToo;                                     // else the journal alone
    std::function<bool(const std::string& path)> Spoil;  // false: not possible here
    bool AnotherUsers;                                   // else this user's files that others may write, which go
    const char* Why;
};

class PickupForeignFilesTest : public PickupResumeTest, public ::testing::WithParamInterface<TForeignCase> {};

TEST_P(PickupForeignFilesTest, NeverResumesFromThemAndStartsAfreshBesideThem) {
    const auto& c = GetParam();
    SetSlots(1, 1000);
    const std::string content = MakeContent(Size, false, 1);
    StoreForDownload(content, 1000, LZipProcessorName);
    SetHook([](const std::string& name, const TProgressProc&) {
        if (name == "CHUNK3") throw EFtpError("550 No such file", 550);
    });
    EXPECT_EQ(KeptIn(Pickup()), 3);
    SetHook(nullptr);
    // The planted journal lists every chunk; the planted bytes are not the file's.
    TPickupJournalHeader header;
    header.PickupCode = Code;
    header.Digest = DigestOfDescriptor(Ftp->File(InfoFileName));
    header.FileSize = Size;
    header.ChunksCount = Chunks;
    std::string journal = EncodeJournalHeader(header);
    for (std::int64_t k = 0; k < Chunks; ++k) journal += EncodeJournalRecord(header, k);
    WriteWholeFile(Journal(), journal);
    WriteWholeFile(Partial(), std::string(static_cast<std::size_t>(Size), 'P'));
    ::chmod(Journal().c_str(), 0600);
    ::chmod(Partial().c_str(), 0600);
    if (!c.Spoil(Journal()) || (c.PartialToo && !c.Spoil(Partial())))
        GTEST_SKIP() << "files of another user cannot be made here";
    const std::string plantedJournal = ReadWholeFile(Journal());

    TakeFetched();
    const auto notices = Pickup();
    ASSERT_EQ(Errors.Entries().size(), 1u) << Errors.Entries().back().Message;
    EXPECT_THAT(notices, ::testing::IsEmpty());
    EXPECT_EQ(TakeFetched(), ChunkNames(0, Chunks));
    EXPECT_TRUE(ReadWholeFile(Target()) == content);
    EXPECT_GE(Env.Log->Find(std::string("Starting the pickup afresh: ") + c.Why), 0) << c.Why;
    // Another user's files stay as they were; this pickup's own are gone.
    if (c.AnotherUsers) {
        EXPECT_EQ(ReadWholeFile(Journal()), plantedJournal);
        if (c.PartialToo) {
            EXPECT_EQ(ReadWholeFile(Partial()), std::string(static_cast<std::size_t>(Size), 'P'));
        }
    } else {
        EXPECT_FALSE(std::filesystem::exists(Journal()));
        EXPECT_FALSE(std::filesystem::exists(Partial()));
    }
    EXPECT_FALSE(std::filesystem::exists(Target() + ".1" + PartialFileSuffix));
    EXPECT_FALSE(std::filesystem::exists(Target() + ".1" + JournalFileSuffix));
}

namespace {
bool GiveToNobody(const std::string& path) { return ::chown(path.c_str(), 65534, 65534) == 0; }
bool LetOthersWrite(const std::string& path) { return ::chmod(path.c_str(), 0666) == 0; }
bool LetTheGroupWrite(const std::string& path) { return ::chmod(path.c_str(), 0620) == 0; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, PickupForeignFilesTest,
                         ::testing::Values(TForeignCase{"AnotherUsersFiles", true, GiveToNobody, true,
                                                        "the partial file is another user's, or others may write it"},
                                           TForeignCase{"AnotherUsersJournal", false, GiveToNobody, true,
                                                        "the journal is another user's, or others may write it"},
                                           TForeignCase{"FilesOthersMayWrite", true, LetOthersWrite, false,
                                                        "the partial file is another user's, or others may write it"},
                                           TForeignCase{"JournalTheGroupMayWrite", false, LetTheGroupWrite, false,
                                                        "the journal is another user's, or others may write it"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A stray partial file of another user's in a shared sticky folder (which
// this user could not remove) does not make every pickup of that name fail.
TEST_F(PickupResumeTest, AStrayPartialFileOfAnotherUserDoesNotStopThePickup) {
    const auto in = Dir.Path() / "in";
    ASSERT_EQ(::chmod(in.c_str(), 01777), 0);
    WriteWholeFile(Partial(), "stray");
    if (!GiveToNobody(Partial())) GTEST_SKIP() << "files of another user cannot be made here";
    const std::string content = MakeContent(Size, false, 1);
    StoreForDownload(content, 1000, LZipProcessorName);
    EXPECT_THAT(Pickup(), ::testing::IsEmpty());
    EXPECT_TRUE(Errors.Entries().empty());
    EXPECT_TRUE(ReadWholeFile(Target()) == content);
    EXPECT_EQ(ReadWholeFile(Partial()), "stray");
    EXPECT_GE(Env.Log->Find("Not using " + Partial() + ": another user's file is there"), 0);
}

// While it arrives a file is the user's alone; once complete, a file that came
// with a password stays so, any other takes the user's umask.
TEST_F(PickupTargetTest, APickupIsPrivateWhileItArrivesAndAfterwardsWhenItHadAPassword) {
    const mode_t oldMask = ::umask(022);
    for (const char* codec : {LZipProcessorName, LZipAES256ProcessorName}) {
        SCOPED_TRACE(codec);
        std::filesystem::remove_all(Dir.Path() / "in");
        std::filesystem::create_directories(Dir.Path() / "in");
        SetSlots(1, 1000);
        UI->Password = "pw";
        StoreForDownload(MakeContent(2500, false), 1000, codec);
        TGate gate;
        Ftp->BeforeGet = [&](const std::string& name, const TProgressProc&) {
            if (name != "CHUNK1") return;
            gate.Arrive();
            gate.WaitOpen();
        };
        StartDownload("F20");
        gate.WaitArrived(1);
        const std::string target = (Dir.Path() / "in" / "report.pdf").string();
        struct stat st {};
        ASSERT_EQ(::stat((target + PartialFileSuffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        gate.Open();
        TM->WaitForIdle();
        ASSERT_TRUE(Errors.Entries().empty());
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, codec == std::string(LZipProcessorName) ? 0644u : 0600u);
        Errors.Clear();
    }
    ::umask(oldMask);
}

}  // namespace
}  // namespace brevant
