/*
 * Tests the utility layer: file size text, e-mail checks, unique file names, stream pre-filling
 * and CRC, prompted file creation and opening, sounds and version lookup. Questions to the user go
 * through a replaceable message box handler. ScriptedBoxes installs a handler that records each
 * question and answers from a queue, so tests can check both the wording and the outcome. The
 * UtilsTest fixture points the logger at a file in a temporary folder so tests can search what was
 * logged. TearDown removes the handler and sound player so nothing installed by one test reaches
 * the next.
 */
#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "TestSupport.h"
#include "base/uFileLogger.h"
#include "platform/uPlatform.h"
#include "utils/uAppSettings.h"
#include "utils/uIniAppSettingsProvider.h"
#include "utils/uUtils.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

// A message box handler that answers from a script and records the questions.
struct ScriptedBoxes {
    // One recorded call: the caption, text and button flags exactly as the code under test passed
    // them.
    struct Question {
        std::string caption;
        std::string text;
        unsigned flags;
    };
    // Consumed front to back, one per question; for example {idYes, idNo} answers Yes, then No,
    // then No for every later question.
    std::vector<int> answers;
    std::vector<Question> asked;
    // Runs after the question is recorded and before it is answered, so a test can change the
    // world between a failed attempt and its retry.
    std::function<void()> onAsk;

    void Install() {
        // The lambda captures this, so the ScriptedBoxes must outlive the installed handler;
        // TearDown clears the handler before the fixture's members are destroyed.
        SetMessageBoxHandler([this](const std::string& caption, const std::string& text, unsigned flags) {
            asked.push_back({caption, text, flags});
            if (onAsk) onAsk();
            // An empty queue answers idNo, the cautious choice, instead of failing.
            int answer = answers.empty() ? idNo : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return answer;
        });
    }
};

class UtilsTest : public brevant::test::ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        // Routes logging into the temporary log file so tests can read it back with GetContent.
        SetLoggerService(logService);
    }
    void TearDown() override {
        // The handler may point into this fixture's boxes, which die with the fixture.
        SetMessageBoxHandler(nullptr);
        SetSoundPlayer(nullptr);
        ProcessTest::TearDown();
    }
    // Declared before logService because members are initialized in declaration order, and
    // logService needs dir to name its file.
    brevant::test::TTempDir dir;
    std::shared_ptr<TFileLoggerService> logService = std::make_shared<TFileLoggerService>(dir.File("test.log"));
    ScriptedBoxes boxes;
};

TEST(FormatFileSizeTest, Table) {
    // Up to 1024 the size stays in bytes ("1 byte" for one); above a unit's 1024 it moves to the
    // next unit with at most two decimals and no trailing zeros. For example, 1289 / 1024 = 1.2588
    // gives "1.26 KB", 1029 / 1024 = 1.0049 gives "1 KB", and 1048576 is still "1024 KB".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},           {1023, "1023 bytes"},      {1024, "1024 bytes"},
        {1025, "1 KB"},         {1536, "1.5 KB"},        {1048576, "1024 KB"},      {1048577, "1 MB"},
        {5242880, "5 MB"},      {1073741824, "1024 MB"}, {1610612736, "1.5 GB"},    {1289, "1.26 KB"},
        {1034, "1.01 KB"},      {1029, "1 KB"},          {5000000000LL, "4.66 GB"}, {1099511627776LL, "1024 GB"},
        {2147483648LL, "2 GB"}, {-1, "-1 bytes"},
    };
    // Streaming the size into the assertion names the failing input in the report.
    for (auto [size, expected] : cases) EXPECT_EQ(FormatFileSize(size), expected) << size;
}

TEST(IsValidEmailTest, Table) {
    // The limits show at the edges: 64 characters before the @ pass and 65 fail, a 64-character
    // domain label fails, and quoted local parts, bracketed IP literals and non-ASCII bytes are
    // all rejected.
    const std::pair<std::string, bool> cases[] = {
        // What people really use.
        {"ann@example.com", true},
        {"name+tag@example.org", true},
        {"first.last@mail.example.co.uk", true},
        {"ann@example.photography", true},
        {"ANN123@EXAMPLE.COM", true},
        {"a.b-c_d~e@x.yz", true},
        {"-@example.com", true},
        {"o'brien@example.ie", true},
        {"ann@my-host.example.com", true},
        {"ann@192-168-0-1.example.net", true},
        {"ann@example.xn--p1ai", true},
        {"x@y.zz", true},
        {std::string(64, 'a') + "@example.com", true},
        // What cannot be an address.
        {"", false},
        {"ann", false},
        {"ann@", false},
        {"@example.com", false},
        {"ann@example", false},
        {"ann@.example.com", false},
        {"ann@example.", false},
        {"ann@ex..com", false},
        {"ann@example.c", false},
        {"ann@example.c0m", false},
        {"ann@-host.example.com", false},
        {"ann@host-.example.com", false},
        {"ann@exa_mple.com", false},
        {".ann@example.com", false},
        {"ann.@example.com", false},
        {"an..n@example.com", false},
        {"ann @example.com", false},
        {"ann@example.com ", false},
        {"ann@@example.com", false},
        {"a@b@c.de", false},
        {"ann,bob@example.com", false},
        {"ann@example.com\n", false},
        {"\"ann\"@example.com", false},
        {"ann@[127.0.0.1]", false},
        {"j\xC3\xB6rg@example.com", false},
        {std::string(65, 'a') + "@example.com", false},
        {"ann@" + std::string(64, 'b') + ".com", false},
        {"ann@" + std::string(250, 'b') + ".com", false},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(IsValidEmail(address), expected) << address;
}

// A free name comes back unchanged; a taken one gets " (n)" before its last extension, with n
// counting up from 1 until the name is free, so "archive.tar.gz" becomes "archive.tar (1).gz".
TEST_F(UtilsTest, MakeUniqueFileNameCountsUp) {
    EXPECT_EQ(MakeUniqueFileName(dir.File("report.pdf")), dir.File("report.pdf"));
    WriteWholeFile(dir.File("report.pdf"), "");
    EXPECT_EQ(MakeUniqueFileName(dir.File("report.pdf")), dir.File("report (1).pdf"));
    WriteWholeFile(dir.File("report (1).pdf"), "");
    EXPECT_EQ(MakeUniqueFileName(dir.File("report.pdf")), dir.File("report (2).pdf"));

    WriteWholeFile(dir.File("README"), "");
    EXPECT_EQ(MakeUniqueFileName(dir.File("README")), dir.File("README (1)"));
    WriteWholeFile(dir.File("archive.tar.gz"), "");
    EXPECT_EQ(MakeUniqueFileName(dir.File("archive.tar.gz")), dir.File("archive.tar (1).gz"));
    // A folder also occupies the name.
    fs::create_directory(dir.Path() / "folder.d");
    EXPECT_EQ(MakeUniqueFileName(dir.File("folder.d")), dir.File("folder (1).d"));
}

TEST(PreFillStreamTest, Sizes) {
    // Sizes on either side of 4194304 and past twice it, plus zero and one.
    for (std::int64_t size : {std::int64_t(0), std::int64_t(1), std::int64_t(4194303), std::int64_t(4194304),
                              std::int64_t(4194305), std::int64_t(2 * 4194304 + 7)}) {
        TMemoryStream stream;
        // Two bytes written first show that filling starts at the current position and leaves
        // earlier bytes alone.
        stream.WriteBuffer("ab", 2);
        PreFillStream(stream, size);
        // ASSERT rather than EXPECT, because the checks below index into bytes and need the size
        // to be right.
        ASSERT_EQ(stream.GetSize(), size + 2) << size;
        EXPECT_EQ(stream.Position(), size + 2);
        const auto& bytes = stream.Bytes();
        EXPECT_EQ(bytes[0], 'a');
        EXPECT_EQ(bytes[1], 'b');
        EXPECT_TRUE(std::all_of(bytes.begin() + 2, bytes.end(), [](std::uint8_t b) { return b == 0xFF; })) << size;
    }
}

TEST(PreFillStreamTest, WriteErrorReachesTheCaller) {
    // Writes to /dev/full fail for lack of space, so this shows that a write error reaches the
    // caller as EInOutError instead of being swallowed.
    TFileStream stream("/dev/full", TFileMode::fmOpenWrite);
    EXPECT_THROW(PreFillStream(stream, 4096), EInOutError);
}

TEST_F(UtilsTest, DecliningOverwriteCreatesANumberedFile) {
    std::string path = dir.File("a.txt");
    WriteWholeFile(path, "keep me");
    boxes.answers = {idNo};
    boxes.Install();
    {
        // The inner scope closes the stream so its content is on disk before it is read back.
        auto stream = CreateFileWithPrompt(path);
        stream->WriteBuffer("new", 3);
    }
    // Declining leaves the original file alone and changes path, passed by reference, to the
    // numbered name that was actually created.
    EXPECT_EQ(path, dir.File("a (1).txt"));
    EXPECT_EQ(ReadWholeFile(dir.File("a.txt")), "keep me");
    EXPECT_EQ(ReadWholeFile(dir.File("a (1).txt")), "new");
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].caption, "Brevant");
    EXPECT_EQ(boxes.asked[0].text, "File \"" + dir.File("a.txt") + "\" already exists. Do you want to overwrite it?");
    EXPECT_EQ(boxes.asked[0].flags, unsigned(mbYesNo | mbIconWarning));
}

TEST_F(UtilsTest, AcceptingOverwriteTruncates) {
    std::string path = dir.File("a.txt");
    WriteWholeFile(path, "old content");
    boxes.answers = {idYes};
    boxes.Install();
    // The returned stream is a temporary, closed at the end of this statement, before the file is
    // read.
    CreateFileWithPrompt(path)->WriteBuffer("x", 1);
    EXPECT_EQ(path, dir.File("a.txt"));
    EXPECT_EQ(ReadWholeFile(path), "x");
}

TEST_F(UtilsTest, NewFileIsCreatedWithoutAQuestion) {
    std::string path = dir.File("new.bin");
    boxes.Install();
    CreateFileWithPrompt(path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(UtilsTest, RetryThenNoEndsSilently) {
    // The missing folders make every attempt fail, so the first answer (Yes) retries and the
    // second (No) ends the operation.
    std::string path = dir.File("missing/folder/file.bin");
    boxes.answers = {idYes, idNo};
    boxes.Install();
    // Declining ends with EAbort, the silent end, rather than an error that would be shown to the
    // user.
    EXPECT_THROW(OpenFileWithRetry(path, TFileMode::fmOpenRead), EAbort);
    ASSERT_EQ(boxes.asked.size(), 2u);
    // Not held by another program: the question gives the system's reason.
    EXPECT_EQ(boxes.asked[1].text,
              "Cannot open file \"" + path + "\". No such file or directory. Would you like to try again?");
    EXPECT_EQ(boxes.asked[1].flags, unsigned(mbYesNo | mbIconWarning));
    std::string log = logService->GetContent();
    // The log records the path and the underlying exception class even though the user sees no
    // error.
    EXPECT_NE(log.find("[uUtils]: File: " + path + ", error: (EFOpenError) "), std::string::npos) << log;
}

TEST_F(UtilsTest, RetrySucceedsOnceTheOtherHolderLetsGo) {
    std::string path = dir.File("busy.bin");
    WriteWholeFile(path, "data");
    // While this stream stays open the first open fails; onAsk closes it when the question is
    // asked, so the retry after Yes succeeds.
    auto holder = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
    boxes.answers = {idYes};
    boxes.onAsk = [&] { holder.reset(); };
    boxes.Install();
    auto stream = OpenFileWithRetry(path, TFileMode::fmOpenRead);
    EXPECT_EQ(stream->GetSize(), 4);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text,
              "It seems like file \"" + path + "\" is used by another program. Would you like to try again?");
}

// With nobody to answer (no handler, or a handler that cannot ask), the
// first failure ends the operation with the system's reason: no retrying for
// ever, no silent end.
TEST_F(UtilsTest, WithNobodyToAnswerTheFirstOpenFailureRaisesItsReason) {
    // A real folder at the name makes fmCreate fail with "Is a directory".
    std::filesystem::create_directories(dir.File("folder"));
    const struct {
        std::string Path;
        TFileMode Mode;
        const char* Reason;
    } cases[] = {
        {dir.File("none/x"), TFileMode::fmOpenRead, "No such file or directory"},
        {dir.File("none/x"), TFileMode::fmCreate, "No such file or directory"},
        {dir.File("folder"), TFileMode::fmCreate, "Is a directory"},
        {dir.File(std::string(300, 'n') + ".txt"), TFileMode::fmCreate, "File name too long"},
    };
    // The same cases run first with no handler, then with one that returns idNoAnswer; the handler
    // must be asked exactly once per case.
    for (bool handler : {false, true}) {
        int asked = 0;
        if (handler)
            SetMessageBoxHandler([&](const std::string&, const std::string&, unsigned) {
                ++asked;
                return static_cast<int>(idNoAnswer);
            });
        for (const auto& c : cases) {
            asked = 0;
            try {
                OpenFileWithRetry(c.Path, c.Mode);
                // Reaching this line means the open succeeded, which counts as a failure here.
                ADD_FAILURE() << c.Path;
            } catch (const EUserError& e) {
                EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos) << e.what();
            }
            EXPECT_EQ(asked, handler ? 1 : 0) << c.Path;
        }
        SetMessageBoxHandler(nullptr);
    }
    // A question nobody answered is logged as answered No.
    EXPECT_NE(logService->GetContent().find("Would you like to try again?\", answered No"), std::string::npos);
}

// Nobody to answer: the answer that keeps what exists and ends the operation.
TEST_F(UtilsTest, WithNobodyToAnswerTheCautiousButtonIsTakenAndLogged) {
    // Each button set maps to the answer that changes nothing: No whenever Yes/No is offered,
    // whatever the default button, Cancel where there is one, Abort for Abort/Retry/Ignore, and OK
    // when that is the only button.
    const std::pair<unsigned, int> cases[] = {
        {mbOK, idOK},
        {mbYesNo | mbIconWarning, idNo},
        {mbYesNo | mbDefButton2, idNo},
        {mbYesNoCancel | mbDefButton1, idNo},
        {mbOKCancel, idCancel},
        {mbRetryCancel | mbIconError, idCancel},
        {mbAbortRetryIgnore | mbDefButton2, idAbort},
    };
    for (auto [flags, expected] : cases) EXPECT_EQ(ShowMessageBox("Question?", flags), expected) << flags;
    EXPECT_NE(logService->GetContent().find("\"Question?\", answered No"), std::string::npos);
    // AskMessageBox returns idNoAnswer rather than a button, so its caller can tell that nobody
    // answered.
    EXPECT_EQ(AskMessageBox("Question?", mbYesNo), idNoAnswer);
}

TEST_F(UtilsTest, UnansweredOverwriteKeepsTheExistingFile) {
    std::string path = dir.File("a.txt");
    WriteWholeFile(path, "keep me");
    // No handler is installed here, so the overwrite question takes the cautious No and a numbered
    // file is created.
    CreateFileWithPrompt(path)->WriteBuffer("new", 3);
    EXPECT_EQ(path, dir.File("a (1).txt"));
    EXPECT_EQ(ReadWholeFile(dir.File("a.txt")), "keep me");
}

// Creating never writes through a symbolic link at the name.
TEST_F(UtilsTest, CreatingRefusesASymlinkAtTheName) {
    const std::string victim = dir.File("victim.txt");
    WriteWholeFile(victim, "not yours");
    const std::string link = dir.File("link.txt");
    // The link points at an existing file whose content must survive both create modes.
    fs::create_symlink(victim, link);
    for (TFileMode mode : {TFileMode::fmCreate, TFileMode::fmCreateNew})
        EXPECT_THROW({ TFileStream stream(link, mode); }, EFCreateError);
    EXPECT_EQ(ReadWholeFile(victim), "not yours");
    // A new-file create also refuses an existing plain file.
    EXPECT_THROW({ TFileStream stream(victim, TFileMode::fmCreateNew); }, EFCreateError);
    EXPECT_EQ(ReadWholeFile(victim), "not yours");
}

TEST_F(UtilsTest, FileSizeOf) {
    // -1 for a missing file keeps it apart from an empty file's 0.
    EXPECT_EQ(FileSizeOf(dir.File("nothing")), -1);
    WriteWholeFile(dir.File("five"), "12345");
    EXPECT_EQ(FileSizeOf(dir.File("five")), 5);
    WriteWholeFile(dir.File("empty"), "");
    EXPECT_EQ(FileSizeOf(dir.File("empty")), 0);
}

TEST(StreamCRC32Test, MatchesZlibFromThePositionToTheEnd) {
    // A fixed seed makes the random data, and so any failure, repeatable.
    std::mt19937 random(7);
    for (std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 10000u}) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        TMemoryStream stream(data);
        // Starting a third of the way in shows that only the bytes from the position to the end
        // are summed; for size 10000 that is 6667 bytes from offset 3333.
        std::size_t start = size / 3;
        stream.SetPosition(static_cast<std::int64_t>(start));
        // zlib's own initial value, followed by one pass over the same range, is the reference.
        uLong expected = crc32(0L, Z_NULL, 0);
        expected = crc32(expected, data.data() + start, static_cast<uInt>(size - start));
        EXPECT_EQ(StreamCRC32(stream), static_cast<std::uint32_t>(expected)) << size;
    }
    // A fresh stream sits at position 0, so all nine digits are summed.
    TMemoryStream check(std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(StreamCRC32(check), 0xCBF43926u);
}

// Records every call, prefixed with which method received it.
class RecordingPlayer : public ISoundPlayer {
public:
    std::vector<std::string> played;
    void PlayFile(const std::string& path) override { played.push_back("file:" + path); }
    void PlayBuiltIn(const std::string& name) override { played.push_back("builtin:" + name); }
};

TEST_F(UtilsTest, SoundsGoToTheInstalledPlayer) {
    // With no player installed, playing is a no-op and must not throw.
    PlaySoundByName("success");  // no player: nothing, no failure
    auto player = std::make_shared<RecordingPlayer>();
    SetSoundPlayer(player);
    WriteWholeFile(dir.File("ding.wav"), "RIFF");
    // A name that is an existing file goes to PlayFile, any other non-empty name to PlayBuiltIn,
    // and an empty name plays nothing.
    PlaySoundByName(dir.File("ding.wav"));
    PlaySoundByName("camera_click");
    PlaySoundByName("");
    EXPECT_EQ(player->played, (std::vector<std::string>{"file:" + dir.File("ding.wav"), "builtin:camera_click"}));
}

TEST_F(UtilsTest, EventSoundsFollowTheSettings) {
    auto player = std::make_shared<RecordingPlayer>();
    SetSoundPlayer(player);
    TAppSettings settings(std::make_shared<TIniAppSettingsProvider>(dir.File("Settings.ini"), "Brevant"));
    // An event with no sound set plays nothing; once NoSound is true, even a set sound is silent.
    PlayEventSound(settings, "Startup");  // no sound chosen yet
    settings.SetString(keys::SndStartup, "success");
    settings.SetString(keys::SndTransferFinished, "rollover");
    PlayEventSound(settings, "Startup");
    PlayEventSound(settings, "TransferFinished");
    settings.SetBool(keys::NoSound, true);
    PlayEventSound(settings, "Startup");
    EXPECT_EQ(player->played, (std::vector<std::string>{"builtin:success", "builtin:rollover"}));
}

TEST(FileVersionTest, OwnProgramHasItsVersion) {
    EXPECT_EQ(GetFileVersionString(ProgramPath()), "1.0.0.0");
    // A file without version information gives an empty string, not an error.
    EXPECT_EQ(GetFileVersionString("/bin/sh"), "");
}

}  // namespace
