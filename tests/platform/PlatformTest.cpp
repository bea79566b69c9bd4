/*
 * Checks the Linux platform layer: how Exec values for desktop entries are quoted, where the
 * protection key file is placed, protecting and restoring strings, finding the documents folder,
 * basic facts about the machine, and starting programs with ShellOpen. HomeTest builds a
 * THomeScope over the key-file and BREVANT_HOME variables, and paths are checked relative to its
 * home.
 */
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/uAutorun.h"
#include "platform/uPlatform.h"
#include "platform/uProtectedData.h"
#include "platform/uUserFolders.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

class HomeTest : public ::testing::Test {
protected:
    brevant::test::THomeScope scope{{KeyFileVariable, BrevantHomeVariable}};
    const brevant::test::TTempDir& home = scope.Home();
};

// The path goes in double quotes. '$', '"', '`' and backslash get a backslash, which is itself
// doubled, so "$" ends up as two backslashes before it and one backslash becomes four; '%' is
// doubled.
TEST(DesktopExecTest, ProgramPathIsQuotedAndEscaped) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Brevant", "\"/usr/bin/Brevant\""},       {"/opt/My Apps/Brevant", "\"/opt/My Apps/Brevant\""},
        {"/opt/a$b/Brevant", "\"/opt/a\\\\$b/Brevant\""},   {"/opt/a\"b`c", "\"/opt/a\\\\\"b\\\\`c\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""}, {"/opt/100%/Brevant", "\"/opt/100%%/Brevant\""},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(DesktopExecValue(path), expected) << path;
}

// Precedence runs from ~/.local/share/brevant/key, to XDG_DATA_HOME/brevant/key, to
// BREVANT_HOME/key, up to the key-file variable, which overrides the rest.
TEST_F(HomeTest, KeyFileDefaultsToTheUserDataFolder) {
    EXPECT_EQ(ProtectedKeyFilePath(), home.File(".local/share/brevant/key"));
    setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
    EXPECT_EQ(ProtectedKeyFilePath(), home.File("data/brevant/key"));
    // One folder for everything when BREVANT_HOME names one.
    setenv(BrevantHomeVariable, home.File("portable").c_str(), 1);
    EXPECT_EQ(ProtectedKeyFilePath(), home.File("portable/key"));
    setenv(KeyFileVariable, home.File("elsewhere/key").c_str(), 1);
    EXPECT_EQ(ProtectedKeyFilePath(), home.File("elsewhere/key"));
}

// Each stored value starts with ProtectedPrefix, has no line breaks, and hides texts longer than
// three bytes. The first ProtectString creates the key file with mode 0600, and an empty text
// stays empty.
TEST_F(HomeTest, ProtectRoundTrip) {
    const std::string texts[] = {"a", "p\xC3\xA4ssw\xC3\xB6rd", std::string(1000, 'z'), "with=equals and \"quotes\""};
    for (auto& text : texts) {
        std::string stored = ProtectString(text);
        EXPECT_EQ(stored.rfind(ProtectedPrefix, 0), 0u);
        if (text.size() > 3) {
            EXPECT_EQ(stored.find(text), std::string::npos);
        }
        EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
        std::string plain;
        EXPECT_TRUE(UnprotectString(stored, plain));
        EXPECT_EQ(plain, text);
    }
    struct stat st {};
    ASSERT_EQ(stat(home.File(".local/share/brevant/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ProtectString(""), "");
}

// A value without the prefix counts as plain and comes back unchanged with true.
TEST_F(HomeTest, PlainAndBrokenValues) {
    std::string plain;
    EXPECT_TRUE(UnprotectString("legacy password", plain));
    EXPECT_EQ(plain, "legacy password");
    EXPECT_TRUE(UnprotectString("", plain));
    EXPECT_EQ(plain, "");
    // Prefix present but no key yet: cannot decrypt, and no key is made by reading.
    EXPECT_FALSE(UnprotectString(std::string(ProtectedPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", plain));
    EXPECT_EQ(plain, "");
    EXPECT_FALSE(fs::exists(home.File(".local/share/brevant/key")));
}

// A five-byte key file is refused, and the output is cleared from "x" rather than left as it was.
TEST_F(HomeTest, AKeyFileOfTheWrongSizeIsNotUsed) {
    std::string stored = ProtectString("secret");
    WriteWholeFile(home.File(".local/share/brevant/key"), "short");
    std::string plain = "x";
    EXPECT_FALSE(UnprotectString(stored, plain));
    EXPECT_EQ(plain, "");
}

// With nothing present the result is "". An existing ~/Documents is used next, then
// XDG_DOCUMENTS_DIR from user-dirs.dirs with $HOME expanded and any trailing slash removed.
TEST_F(HomeTest, DocumentsFolder) {
    EXPECT_EQ(GetDocumentsFolder(), "");
    fs::create_directory(home.Path() / "Documents");
    EXPECT_EQ(GetDocumentsFolder(), home.File("Documents"));

    fs::create_directories(home.Path() / ".config");
    WriteWholeFile(home.File(".config/user-dirs.dirs"),
                   "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(GetDocumentsFolder(), home.File("Dokumente"));
    WriteWholeFile(home.File(".config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
    EXPECT_EQ(GetDocumentsFolder(), "/srv/docs");
    // Set to the home folder itself: no documents folder; ~/Documents is taken.
    WriteWholeFile(home.File(".config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(GetDocumentsFolder(), home.File("Documents"));
}

// Only loose checks, since the values come from the machine running the test.
TEST(SystemFactsTest, DescribeThisMachine) {
    EXPECT_FALSE(GetOSName().empty());
    EXPECT_NE(GetOSVersion().find("Linux"), std::string::npos);
    auto memory = GetMemoryInfo();
    EXPECT_GT(memory.TotalBytes, 0u);
    EXPECT_LE(memory.AvailableBytes, memory.TotalBytes);
    for (auto& disk : GetDiskInfo()) {
        EXPECT_EQ(disk.MountPoint[0], '/');
        EXPECT_LE(disk.FreeBytes, disk.TotalBytes);
    }
}

TEST_F(HomeTest, ShellOpenRunsAProgramWithItsParameterAndDoesNotWait) {
    // A program given parameters is started directly, with the parameter as
    // one argument that no shell sees.
    std::string script = home.File("opener.sh");
    std::string out = home.File("out.txt");
    // The script writes to a temporary file and renames it, so the polling loop never reads a
    // half-written result.
    WriteWholeFile(script,
                   "#!/bin/sh\nprintf '%s' \"$1\" > \"" + out + ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n");
    // Owner execute permission is needed because the program is started directly, not through a
    // shell.
    fs::permissions(script, fs::perms::owner_all);
    ShellOpen(script, "a b; touch " + home.File("injected"));
    // ShellOpen returns without waiting, so this polls for up to 500 × 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWholeFile(out), "a b; touch " + home.File("injected"));
    // The parameter carries a shell command; its marker file not existing shows that no shell
    // interpreted the argument.
    EXPECT_FALSE(fs::exists(home.File("injected")));
}

}  // namespace
