// The autorun setting over the desktop's autostart entry.

#include <optional>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/uAutorun.h"
#include "platform/uPlatform.h"
#include "platform/uProtectedData.h"
#include "utils/uAppSettings.h"

using namespace brevant;
using brevant::test::ReadWholeFile;
using brevant::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

// home is a reference into scope, so it must be declared after scope.
class HomeTest : public ::testing::Test {
protected:
    brevant::test::THomeScope scope{{KeyFileVariable}};
    const brevant::test::TTempDir& home = scope.Home();
};

TEST_F(HomeTest, AutorunOnAndOff) {
    // With no XDG_CONFIG_HOME set, the folder is .config/autostart under the home.
    EXPECT_EQ(AutostartFolder(), home.File(".config/autostart"));
    EXPECT_FALSE(GetAutorun());
    fs::create_directories(home.Path() / ".config/autostart");
    WriteWholeFile(home.File(".config/autostart/Other.desktop"), "[Desktop Entry]\n");

    SetAutorun(true);
    EXPECT_TRUE(GetAutorun());
    std::string entry = ReadWholeFile(home.File(".config/autostart/Brevant.desktop"));
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The Exec line must equal DesktopExecValue of the running program's path, so the entry starts
    // this very binary.
    EXPECT_NE(entry.find("\nExec=" + DesktopExecValue(ProgramPath()) + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);

    SetAutorun(false);
    EXPECT_FALSE(GetAutorun());
    // Turning autorun off deletes only this program's entry; the other .desktop file stays.
    EXPECT_FALSE(fs::exists(home.File(".config/autostart/Brevant.desktop")));
    EXPECT_TRUE(fs::exists(home.File(".config/autostart/Other.desktop")));
    // A second off with no entry left must not throw.
    SetAutorun(false);  // nothing to remove
}

TEST_F(HomeTest, AutostartFolderFollowsXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", home.File("cfg").c_str(), 1);
    // An absolute XDG_CONFIG_HOME moves the entry into its autostart subfolder, created as needed.
    SetAutorun(true);
    EXPECT_TRUE(fs::exists(home.File("cfg/autostart/Brevant.desktop")));
    // A relative value is not a valid XDG folder and is ignored.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(AutostartFolder(), home.File(".config/autostart"));
}

}  // namespace
