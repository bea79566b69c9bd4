// Private folders of the user's own: where the single-instance names and a
// downloaded installer live instead of a folder others share.

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "support/uPrivateFolder.h"

namespace fs = std::filesystem;

namespace brevant {
namespace {

// Permission bits including setuid, setgid and sticky (07777) of the path itself, since lstat does
// not follow a link. A path lstat cannot read gives 0, so a missing path reads 0.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class PrivateFolderTest : public ::testing::Test {
protected:
    // Names the two variables the tests set and unset; Home is the scope's home folder, which the
    // fallback paths below are expected under.
    test::THomeScope Scope{{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}};
    fs::path Home = Scope.Home().Path();
};

TEST_F(PrivateFolderTest, RuntimeFolderIsTheUsersOwnOrAPrivateOneUnderTheCache) {
    struct TCase {
        const char* Name;
        // Each lambda prepares its folder under Home and returns the path to put in
        // XDG_RUNTIME_DIR.
        std::function<std::string()> Runtime;  // XDG_RUNTIME_DIR; empty: unset
        bool RootOnly = false;
        bool UsesRuntime = false;
    };
    const TCase cases[] = {
        {"unset", [] { return std::string(); }},
        {"private",
         [&] {
             fs::create_directory(Home / "run");
             chmod((Home / "run").c_str(), 0700);
             return (Home / "run").string();
         },
         false, true},
        {"readable by others",
         [&] {
             fs::create_directory(Home / "open");
             chmod((Home / "open").c_str(), 0755);
             return (Home / "open").string();
         }},
        {"shared like /tmp",
         [&] {
             fs::create_directory(Home / "shared");
             chmod((Home / "shared").c_str(), 01777);
             return (Home / "shared").string();
         }},
        {"a link to a private folder",
         [&] {
             fs::create_directory(Home / "target");
             chmod((Home / "target").c_str(), 0700);
             // A link to a private folder still falls back, because the link itself is what gets
             // judged.
             fs::create_directory_symlink(Home / "target", Home / "link");
             return (Home / "link").string();
         }},
        {"missing", [&] { return (Home / "missing").string(); }},
        {"relative", [] { return std::string("run"); }},
        {"another user's",
         [&] {
             fs::create_directory(Home / "theirs");
             chmod((Home / "theirs").c_str(), 0700);
             // When the folder cannot be given away, an empty path is returned, which unsets the
             // variable.
             if (chown((Home / "theirs").c_str(), 65534, 65534) != 0) return std::string();
             return (Home / "theirs").string();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only root can hand a folder to another owner, so those cases are skipped for other
        // users.
        if (c.RootOnly && geteuid() != 0) continue;
        std::error_code ec;
        // .cache is removed before each case so the fallback is built afresh and the "not created"
        // check for the private case means something.
        fs::remove_all(Home / ".cache", ec);
        std::string runtime = c.Runtime();
        if (runtime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string folder = PrivateRuntimeFolder();
        if (c.UsesRuntime) {
            EXPECT_EQ(folder, runtime);
            EXPECT_FALSE(fs::exists(Home / ".cache"));
        } else {
            EXPECT_EQ(folder, (Home / ".cache/brevant/run").string());
            // The fallback and both parents it creates under Home are all 0700.
            EXPECT_EQ(ModeOf(folder), 0700u);
            EXPECT_EQ(ModeOf(Home / ".cache/brevant"), 0700u);
            EXPECT_EQ(ModeOf(Home / ".cache"), 0700u);
        }
        // Whatever was chosen must pass the module's own privacy test.
        EXPECT_TRUE(IsPrivateFolder(folder));
    }
}

TEST_F(PrivateFolderTest, CacheFolderFollowsTheBaseDirectoryRules) {
    EXPECT_EQ(UserCacheFolder(), Home.string() + "/.cache");
    // A trailing slash is dropped, and a relative XDG_CACHE_HOME is ignored in favour of HOME.
    setenv("XDG_CACHE_HOME", (Home / "c/").c_str(), 1);
    EXPECT_EQ(UserCacheFolder(), (Home / "c").string());
    setenv("XDG_CACHE_HOME", "relative", 1);
    EXPECT_EQ(UserCacheFolder(), Home.string() + "/.cache");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    // The password database's home.
    EXPECT_FALSE(UserCacheFolder().empty());
    EXPECT_NE(UserCacheFolder(), Home.string() + "/.cache");
}

TEST_F(PrivateFolderTest, AFolderThatCannotBeMadePrivateIsRefused) {
    struct TCase {
        const char* Name;
        std::function<fs::path()> Prepare;
        bool RootOnly = false;
    };
    const TCase cases[] = {
        {"a file",
         [&] {
             test::WriteWholeFile((Home / "file").string(), "x");
             return Home / "file";
         }},
        {"a link to a folder of ours",
         [&] {
             fs::create_directory(Home / "real");
             fs::create_directory_symlink(Home / "real", Home / "linked");
             return Home / "linked";
         }},
        {"in a folder others may change",
         [&] {
             fs::create_directory(Home / "open");
             chmod((Home / "open").c_str(), 0777);
             // The parent is writable by all and has no sticky bit.
             return Home / "open" / "mine";
         }},
        {"another user's",
         [&] {
             fs::create_directory(Home / "theirs");
             if (chown((Home / "theirs").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "cannot give the folder away";
             chmod((Home / "theirs").c_str(), 0755);
             return Home / "theirs";
         },
         true},
        {"relative", [] { return fs::path("relative/folder"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.RootOnly && geteuid() != 0) continue;
        fs::path path = c.Prepare();
        mode_t before = ModeOf(path);
        // Each refused case throws EInOutError and leaves the mode as it was. For the missing
        // child of the open folder the mode stays 0, so nothing was created.
        EXPECT_THROW(EnsurePrivateFolder(path.string()), EInOutError);
        EXPECT_EQ(ModeOf(path), before);
    }
}

TEST_F(PrivateFolderTest, AFolderOfOursIsNarrowed) {
    fs::create_directories(Home / "a/b");
    chmod((Home / "a/b").c_str(), 0755);
    // A trailing slash is accepted, and our existing 0755 folder is narrowed to 0700.
    EnsurePrivateFolder((Home / "a/b/").string());
    EXPECT_EQ(ModeOf(Home / "a/b"), 0700u);
    // Parents it makes are private too; a sticky shared parent is fine.
    fs::create_directory(Home / "sticky");
    chmod((Home / "sticky").c_str(), 01777);
    // A sticky shared parent is acceptable, and the missing x and y are both created with mode
    // 0700.
    EnsurePrivateFolder((Home / "sticky/x/y").string());
    EXPECT_EQ(ModeOf(Home / "sticky/x"), 0700u);
    EXPECT_EQ(ModeOf(Home / "sticky/x/y"), 0700u);
}

}  // namespace
}  // namespace brevant
