/*
 * Covers where deployment settings come from and where the user's files live. TDeployment starts
 * from built-in defaults that a missing file leaves in place. Each loaded file overrides only the
 * keys it sets, and DeploymentFiles lists the user file, the system file and the file beside the
 * program, in that order. The application tests follow how BREVANT_HOME, the XDG variables and
 * HOME choose the data and log folders, how a folder that cannot be used is reported, and how
 * earlier settings are adopted once. Tests that change the environment do it within a THomeScope
 * or TEnvScope, or undo it at the end.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

using namespace brevant;
using brevant::test::WriteWholeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

TEST(DeploymentTest, MissingFileKeepsThePlaceholders) {
    brevant::test::TTempDir dir;
    // No file at the path is not an error; the defaults come back unchanged, with an empty
    // helpdesk password.
    TDeployment d = LoadDeploymentFile(dir.File("Deployment.ini"));
    EXPECT_EQ(d.ServiceURL, "https://service.example.invalid");
    EXPECT_EQ(d.HelpdeskPassword, "");
}

TEST(DeploymentTest, FileValuesOverrideKeyByKey) {
    brevant::test::TTempDir dir;
    WriteWholeFile(dir.File("a.ini"),
                   "[Deployment]\r\nServiceURL=https://127.0.0.1:8443/\r\nHelpdeskUser=desk\r\n"
                   "HelpdeskPassword=\"p "
                   "w\"\r\nGpuInfoURL=https://127.0.0.1/gpu/\r\n[Other]\r\nUpdateURL=https://wrong.invalid\r\n");
    // b.ini uses lowercase section and key names and still applies, so the names are matched
    // without regard to case.
    WriteWholeFile(dir.File("b.ini"), "[deployment]\r\nhelpdeskuser=desk2\r\nCACertFile=/etc/ca.pem\r\n");
    // The a.ini result is the base, and b.ini overrides only HelpdeskUser and CACertFile.
    TDeployment d = LoadDeploymentFile(dir.File("b.ini"), LoadDeploymentFile(dir.File("a.ini")));
    // The trailing slash is dropped from ServiceURL but kept on GpuInfoURL below.
    EXPECT_EQ(d.ServiceURL, "https://127.0.0.1:8443");
    // UpdateURL stays at its default because it appears only in the [Other] section.
    EXPECT_EQ(d.UpdateURL, "https://update.example.invalid");
    EXPECT_EQ(d.HelpdeskUser, "desk2");
    // The surrounding double quotes are removed and the inner space is kept.
    EXPECT_EQ(d.HelpdeskPassword, "p w");
    EXPECT_EQ(d.CACertFile, "/etc/ca.pem");
    EXPECT_EQ(d.GpuInfoURL, "https://127.0.0.1/gpu/");
    EXPECT_EQ(d.GpuDriverSite, TDeployment().GpuDriverSite);
}

TEST(DeploymentTest, DataFolderFileIsReadAndSetDeploymentReplaces) {
    brevant::test::TTempDir dir;
    setenv(DataFolderVariable, dir.Path().c_str(), 1);
    WriteWholeFile(dir.File("Deployment.ini"), "[Deployment]\r\nSupportEmail=help@127.0.0.1\r\n");
    // LoadDeployment reads the Deployment.ini in the folder named by DataFolderVariable, and
    // Deployment() returns the same value here.
    EXPECT_EQ(LoadDeployment().SupportEmail, "help@127.0.0.1");
    EXPECT_EQ(Deployment().SupportEmail, "help@127.0.0.1");
    TDeployment other;
    other.WebSite = "https://site.invalid";
    // SetDeployment replaces the whole value: SupportEmail goes back to its default and is not
    // merged with what was loaded.
    SetDeployment(other);
    EXPECT_EQ(Deployment().WebSite, "https://site.invalid");
    EXPECT_EQ(Deployment().SupportEmail, "support@example.invalid");
    unsetenv(DataFolderVariable);
}

// Settings, log and deployment files live in the user's folders; BREVANT_HOME
// names one folder for all of them.
TEST(ApplicationTest, FoldersFollowBrevantHomeElseTheXdgFolders) {
    brevant::test::THomeScope scope{{DataFolderVariable, "XDG_STATE_HOME"}};
    const auto& home = scope.Home();
    // With no BREVANT_HOME or XDG variables, the data folder is under .config and the log under
    // .local/state; both paths end in a slash.
    EXPECT_EQ(DataFolder(), home.File(".config/brevant") + "/");
    EXPECT_EQ(LogFolder(), home.File(".local/state/brevant") + "/");
    EXPECT_EQ(LogFilePath(), home.File(".local/state/brevant/Brevant.log"));
    // Made private to the user on first use.
    EXPECT_EQ(std::filesystem::status(home.File(".config/brevant")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    setenv("XDG_CONFIG_HOME", home.File("cfg").c_str(), 1);
    // The trailing slash in XDG_STATE_HOME does not double the separator in the log path.
    setenv("XDG_STATE_HOME", home.File("state/").c_str(), 1);
    EXPECT_EQ(DataFolder(), home.File("cfg/brevant") + "/");
    EXPECT_EQ(LogFilePath(), home.File("state/brevant/Brevant.log"));
    // A relative XDG folder is ignored, as the XDG rules say.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(DataFolder(), home.File(".config/brevant") + "/");

    // BREVANT_HOME holds both data and log, and the folder is created when it is asked for.
    setenv(DataFolderVariable, home.File("portable").c_str(), 1);
    EXPECT_EQ(DataFolder(), home.File("portable") + "/");
    EXPECT_EQ(LogFilePath(), home.File("portable/Brevant.log"));
    EXPECT_TRUE(std::filesystem::is_directory(home.File("portable")));
    // Never beside the program, even where it could be written.
    EXPECT_NE(DataFolder(), ProgramFolder());
}

TEST(ApplicationTest, WithoutHomeTheHomeComesFromThePasswordDatabase) {
    brevant::test::THomeScope scope{{DataFolderVariable, "XDG_STATE_HOME"}};
    unsetenv("HOME");
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // With HOME unset, the home comes from the password entry of the current user.
    EXPECT_EQ(HomeFolder(), std::string(entry->pw_dir));
    EXPECT_EQ(XdgConfigHome(), std::string(entry->pw_dir) + "/.config");
    // A relative HOME is ignored in the same way.
    setenv("HOME", "not/absolute", 1);
    EXPECT_EQ(HomeFolder(), std::string(entry->pw_dir));
}

// A folder that cannot be made or written is the user's error with the folder
// and the reason in it, never an abort.
TEST(ApplicationTest, FolderThatCannotBeWrittenIsAClearError) {
    brevant::test::THomeScope scope{{DataFolderVariable, "XDG_STATE_HOME"}};
    const auto& home = scope.Home();
    // A regular file where a folder is expected makes every folder below it impossible to create.
    WriteWholeFile(home.File("file"), "not a folder");
    struct Case {
        const char* variable;
        std::string value;
        std::string named;
    };
    const Case cases[] = {
        {DataFolderVariable, home.File("file/sub"), home.File("file/sub")},
        {"XDG_CONFIG_HOME", home.File("file"), home.File("file/brevant")},
        {"XDG_STATE_HOME", home.File("file"), home.File("file/brevant")},
        {"HOME", home.File("file"), home.File("file/.config/brevant")},
    };
    for (const auto& c : cases) {
        // Each case restores its variable on leaving, so the next case starts from the defaults.
        brevant::test::TEnvScope restore{{c.variable}};
        setenv(c.variable, c.value.c_str(), 1);
        try {
            PrepareUserFolders();
            ADD_FAILURE() << c.variable << " " << c.value;
        } catch (const EUserError& e) {
            EXPECT_THAT(e.what(), HasSubstr("\"" + c.named + "\"")) << c.variable;
            // Every message points the user to BREVANT_HOME as a way out.
            EXPECT_THAT(e.what(), HasSubstr("BREVANT_HOME")) << c.variable;
        }
    }
    // With the variables restored, the default folders can be made, and this call must succeed.
    PrepareUserFolders();
    EXPECT_TRUE(std::filesystem::is_directory(home.File(".config/brevant")));
    EXPECT_TRUE(std::filesystem::is_directory(home.File(".local/state/brevant")));
    // The check leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(home.File(".config/brevant")));
}

// The first start after an earlier version takes its settings over; the
// earlier files stay where they were.
TEST(ApplicationTest, EarlierSettingsAreAdoptedOnce) {
    brevant::test::TTempDir dir;
    const std::string data = dir.File("new") + "/", earlier = dir.File("Brevant") + "/",
                      program = dir.File("bin") + "/";
    struct Case {
        const char* name;
        bool inEarlier, inProgram, alreadyThere;
        mode_t programMode;
        std::string expected;
    };
    // Priority: the earlier data folder first, then the program folder, but only when others
    // cannot write it (0777 is refused); an existing Settings.ini is never replaced.
    const Case cases[] = {
        {"earlier folder wins", true, true, false, 0755, "earlier"},
        {"program folder of the user's", false, true, false, 0755, "program"},
        {"program folder others may write", false, true, false, 0777, ""},
        {"nothing to take over", false, false, false, 0755, ""},
        {"settings already there", true, true, true, 0755, "current"},
    };
    for (const auto& c : cases) {
        // All three folders are emptied and made again, so no file carries over from the case
        // before.
        for (const auto& folder : {data, earlier, program}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
        }
        // The program folder's mode is set for each case; only the third case opens it to others.
        chmod(program.c_str(), c.programMode);
        if (c.inEarlier) {
            WriteWholeFile(earlier + "Settings.ini", "earlier");
            WriteWholeFile(earlier + "Deployment.ini", "[Deployment]");
        }
        if (c.inProgram) WriteWholeFile(program + "Settings.ini", "program");
        if (c.alreadyThere) WriteWholeFile(data + "Settings.ini", "current");
        AdoptEarlierSettings(data, earlier, program);
        EXPECT_EQ(brevant::test::ReadWholeFile(data + "Settings.ini"), c.expected) << c.name;
        // Deployment.ini is taken only when the earlier folder won, never from the program folder.
        EXPECT_EQ(std::filesystem::exists(data + "Deployment.ini"), c.expected == "earlier") << c.name;
        if (c.inEarlier) {
            EXPECT_EQ(brevant::test::ReadWholeFile(earlier + "Settings.ini"), "earlier") << c.name;
        }
        if (!c.expected.empty() && !c.alreadyThere) {
            // An adopted Settings.ini is given mode 0600.
            EXPECT_EQ(std::filesystem::status(data + "Settings.ini").permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << c.name;
        }
    }
}

TEST(DeploymentTest, FilesAreReadFromTheUserThenTheSystemThenBesideTheProgram) {
    brevant::test::THomeScope scope{{DataFolderVariable}};
    const auto& home = scope.Home();
    // With no BREVANT_HOME the list has three files: the user's, the system's under /etc/brevant,
    // and the one beside the program.
    EXPECT_THAT(DeploymentFiles(), ElementsAre(home.File(".config/brevant/Deployment.ini"),
                                               "/etc/brevant/Deployment.ini", ProgramFolder() + "Deployment.ini"));
    setenv(DataFolderVariable, home.File("portable").c_str(), 1);
    EXPECT_THAT(DeploymentFiles(), ElementsAre(home.File("portable/Deployment.ini"), "/etc/brevant/Deployment.ini",
                                               ProgramFolder() + "Deployment.ini"));
    // Run from its data folder, the program's file is the data folder's.
    setenv(DataFolderVariable, ProgramFolder().c_str(), 1);
    // When the data folder is the program folder, that file is listed once and the list has two
    // entries.
    EXPECT_THAT(DeploymentFiles(), ElementsAre(ProgramFolder() + "Deployment.ini", "/etc/brevant/Deployment.ini"));

    WriteWholeFile(home.File("user.ini"), "[Deployment]\nServiceURL=https://user.test\n");
    WriteWholeFile(home.File("system.ini"),
                   "[Deployment]\nServiceURL=https://system.test\nSupportEmail=admin@system.test\n");
    WriteWholeFile(home.File("beside.ini"),
                   "[Deployment]\nSupportEmail=beside@x.test\nUpdateURL=https://beside.test/\n");
    // For each key, the earliest file in the list that sets it wins, the opposite of
    // LoadDeploymentFile's base-then-override order; the missing file is skipped.
    TDeployment d = LoadDeploymentFiles(
        {home.File("user.ini"), home.File("missing.ini"), home.File("system.ini"), home.File("beside.ini")});
    EXPECT_EQ(d.ServiceURL, "https://user.test");
    // SupportEmail comes from the system file because the user file does not set it.
    EXPECT_EQ(d.SupportEmail, "admin@system.test");
    // The beside file's UpdateURL is used with its trailing slash dropped.
    EXPECT_EQ(d.UpdateURL, "https://beside.test");
    EXPECT_EQ(d.HelpdeskURL, TDeployment().HelpdeskURL);
}

TEST(ApplicationTest, ProgramPathAndVersion) {
    EXPECT_TRUE(std::filesystem::exists(ProgramPath()));
    EXPECT_EQ(ProgramFolder().back(), '/');
    // The test binary reports version 1.0.0.0.
    EXPECT_EQ(ProgramVersion(), "1.0.0.0");
}

}  // namespace
