// The user's small shared files as another process (or another user) may
// leave them: too large, not a file, a link in their place, a line cut off.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uExceptions.h"
#include "utils/uPrivateFile.h"

namespace brevant {
namespace {

using test::TTempDir;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// With a limit of 20, only the end of the file is taken. The 100000-character line is cut there,
// so it is dropped, and the two whole lines after it come back oldest first.
TEST(PrivateFileTest, AnOversizedFileGivesOnlyItsNewestWholeLines) {
    TTempDir dir;
    const std::string path = dir.File("lines");
    test::WriteWholeFile(path, std::string(100000, 'x') + "\nolder\nnewer\n");
    EXPECT_THAT(ReadPrivateLines(path, 20), ElementsAre("older", "newer"));
    // A single line longer than the limit gives nothing rather than a piece of it.
    test::WriteWholeFile(path, std::string(100000, 'x'));
    // Here the whole file is one line with no line break, so the part that was taken holds no
    // whole line and the result is empty.
    EXPECT_TRUE(ReadPrivateLines(path, 20).empty());
}

// A directory, a named pipe and a symbolic link to a real file must each throw EInOutError for
// both reading and appending.
TEST(PrivateFileTest, WhatIsNotARegularFileIsRefusedAndNoLinkIsFollowed) {
    TTempDir dir;
    fs::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    test::WriteWholeFile(dir.File("elsewhere"), "theirs\n");
    fs::create_symlink(dir.File("elsewhere"), dir.File("link"));
    for (const char* name : {"folder", "fifo", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadPrivateLines(dir.File(name), 1000), EInOutError);
        EXPECT_THROW(AppendPrivateLine(dir.File(name), "mine"), EInOutError);
    }
    // The link's target still holds only its own text, so the append through "link" never reached
    // it.
    EXPECT_EQ(test::ReadWholeFile(dir.File("elsewhere")), "theirs\n");
}

TEST(PrivateFileTest, AppendEndsALineACrashCutOffAndKeepsTheFilePrivate) {
    TTempDir dir;
    const std::string path = dir.File("lines");
    // The file ends without a line break, and its mode is opened to 0644 so the test can see the
    // append narrow it again.
    test::WriteWholeFile(path, "whole\ncut of");
    ::chmod(path.c_str(), 0644);
    AppendPrivateLine(path, "next");
    // The append first ends the open line, so "cut of" stays a line of its own and "next" does not
    // join it.
    EXPECT_THAT(ReadPrivateLines(path, 1000), ElementsAre("whole", "cut of", "next"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared: after an append, only the owner can read and write
    // the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PrivateFileTest, ReplacingLeavesNoTemporaryAndMakesAPrivateFile) {
    TTempDir dir;
    const std::string path = dir.File("lines");
    test::WriteWholeFile(path, "old\n");
    ReplacePrivateFile(path, "new\n");
    EXPECT_EQ(test::ReadWholeFile(path), "new\n");
    // No file named path plus ".new" may be left beside the target after the replacement.
    EXPECT_FALSE(fs::exists(path + ".new"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PrivateFileTest, TimesRoundTripAndAnythingElseIsRefused) {
    // UtcTimeText gives whole seconds in this form, ending in Z, and ParseUtcTime takes back
    // exactly that form. An empty text, a date alone, a time without Z, trailing text or free
    // words give no value.
    const auto time = std::chrono::system_clock::from_time_t(1781667906);
    EXPECT_EQ(UtcTimeText(time), "2026-06-17T03:45:06Z");
    EXPECT_EQ(ParseUtcTime(UtcTimeText(time)), time);
    for (const char* text : {"", "2026-06-17", "2026-06-17T03:45:06", "2026-06-17T03:45:06Z trailing", "yesterday"})
        EXPECT_FALSE(ParseUtcTime(text).has_value()) << text;
}

}  // namespace
}  // namespace brevant
