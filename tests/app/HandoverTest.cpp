/*
 * Tests RunInstallationHandover, which moves the settings file from the Quazor folder into the
 * current data folder with its [Quazor] header renamed, and moves an autorun entry named Quazor to
 * the current name. Each test works in a temporary root holding both folders. XDG_CONFIG_HOME is
 * pointed under that root so autorun entries land there, and its previous value is restored
 * afterwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/uInstallHandover.h"
#include "base/uExceptions.h"
#include "platform/uAutorun.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

class HandoverTest : public brevant::test::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        fs::create_directories(root.Path() / "Brevant");
        fs::create_directories(root.Path() / "Quazor");
        // Kept so TearDown can restore it; a variable that was unset or empty is left unset
        // afterwards.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig = old;
        setenv("XDG_CONFIG_HOME", root.File("config").c_str(), 1);
    }
    void TearDown() override {
        if (oldConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        RegistryTest::TearDown();
    }
    void Run() { RunInstallationHandover(dataFolder, programPath); }

    brevant::test::TTempDir root;
    std::string oldConfig;
    // These members are declared after root, so root exists when their paths are built from it;
    // the folder argument ends with a slash.
    std::string dataFolder = root.File("Brevant") + "/";
    std::string current = root.File("Brevant/Settings.ini");
    std::string old = root.File("Quazor/Settings.ini");
    std::string programPath = "/opt/Brevant/Brevant";
};

TEST_F(HandoverTest, BothFilesOldReplacesCurrentAndIsDeleted) {
    WriteWholeFile(old, "[Quazor]\r\nUserName=ann\r\n[AddressBook]\r\nBob=bob@example.invalid\r\n");
    WriteWholeFile(current, "[Brevant]\r\nUserName=other\r\n");
    Run();
    EXPECT_EQ(ReadWholeFile(current), "[Brevant]\r\nUserName=ann\r\n[AddressBook]\r\nBob=bob@example.invalid\r\n");
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(HandoverTest, OnlyCurrentFileIsRewrittenWithTheHeaderRenamed) {
    fs::remove(root.Path() / "Quazor");
    // Only a line that is exactly [Quazor] becomes [Brevant]; a leading or trailing space or lower
    // case keeps a line as it is, LF line ends become CRLF, and the last line gains one.
    WriteWholeFile(current, "[Quazor]\nUserName=ann\n [Quazor]\n[quazor]\n[Quazor] \nlast");
    Run();
    EXPECT_EQ(ReadWholeFile(current), "[Brevant]\r\nUserName=ann\r\n [Quazor]\r\n[quazor]\r\n[Quazor] \r\nlast\r\n");
    // Repeatable: a second run changes nothing.
    Run();
    EXPECT_EQ(ReadWholeFile(current), "[Brevant]\r\nUserName=ann\r\n [Quazor]\r\n[quazor]\r\n[Quazor] \r\nlast\r\n");
}

TEST_F(HandoverTest, NeitherFileCreatesAnEmptyCurrentFile) {
    Run();
    ASSERT_TRUE(fs::exists(current));
    EXPECT_EQ(ReadWholeFile(current), "");
}

TEST_F(HandoverTest, ByteOrderMarksAreReadAndNotWritten) {
    // A leading UTF-8 byte order mark is read past and not copied.
    WriteWholeFile(old, "\xEF\xBB\xBF[Quazor]\r\nName=J\xC3\xB6rg\r\n");
    Run();
    EXPECT_EQ(ReadWholeFile(current), "[Brevant]\r\nName=J\xC3\xB6rg\r\n");

    std::string utf16 = "\xFF\xFE";
    // Builds little-endian UTF-16 after its byte order mark, low byte first; the result must come
    // out as the same UTF-8.
    for (char16_t u : std::u16string(u"[Quazor]\r\nName=J\u00F6rg\r\n")) {
        utf16 += static_cast<char>(u & 0xFF);
        utf16 += static_cast<char>(u >> 8);
    }
    WriteWholeFile(old, utf16);
    Run();
    EXPECT_EQ(ReadWholeFile(current), "[Brevant]\r\nName=J\xC3\xB6rg\r\n");
}

TEST_F(HandoverTest, UnwritableCurrentFileKeepsTheOldOne) {
    WriteWholeFile(old, "[Quazor]\r\nUserName=ann\r\n");
    fs::remove_all(root.Path() / "Brevant");
    // A file where the data folder should be makes writing the current file fail with EInOutError,
    // and the old file stays.
    WriteWholeFile(root.File("Brevant"), "a file where the folder should be");
    EXPECT_THROW(Run(), EInOutError);
    EXPECT_TRUE(fs::exists(old));
}

TEST_F(HandoverTest, UnreadableOldFileStopsTheHandover) {
    // chmod 0 does not keep root from reading the file, so this case cannot occur as root.
    if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
    WriteWholeFile(old, "[Quazor]\r\nUserName=ann\r\n");
    chmod(old.c_str(), 0);
    EXPECT_THROW(Run(), EInOutError);
    EXPECT_FALSE(fs::exists(current));
    EXPECT_TRUE(fs::exists(old));
}

TEST_F(HandoverTest, AutorunEntryIsMovedToTheCurrentName) {
    WriteAutorunEntry("Quazor", "/opt/Quazor/Quazor");
    WriteAutorunEntry("Other", "/usr/bin/other");
    Run();
    EXPECT_FALSE(AutorunEntryExists("Quazor"));
    ASSERT_TRUE(AutorunEntryExists("Brevant"));
    // The moved entry starts programPath, quoted, not the old program's path.
    EXPECT_NE(ReadWholeFile(AutostartFolder() + "/Brevant.desktop").find("Exec=\"/opt/Brevant/Brevant\"\n"),
              std::string::npos);
    EXPECT_TRUE(AutorunEntryExists("Other"));
}

TEST_F(HandoverTest, NoOldAutorunEntryCreatesNone) {
    Run();
    EXPECT_FALSE(AutorunEntryExists("Brevant"));
    EXPECT_FALSE(AutorunEntryExists("Quazor"));
}

}  // namespace
