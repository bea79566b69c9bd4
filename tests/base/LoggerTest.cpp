/*
 * Tests a file logger service, where each logger's Print formats a line with a timestamp and its
 * module name. The line is added to an in-memory session text joined by CR LF and appended to a
 * file of LF-terminated lines. The file must stay owner-only and move to a single .1 copy at a
 * size limit, and both outputs must stay consistent under many threads. The fixture builds a
 * service on a fresh file path, while ParseLogLine and the split helpers turn either output back
 * into lines. Muted modules, the process-wide registry and the parameter dump that masks sensitive
 * values are covered as well.
 */
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uFileLogger.h"

using namespace brevant;
using brevant::test::ReadWholeFile;

namespace {

// The service does not create its file on construction: after a muted or refused Print the file
// must still be absent.
class LoggerTest : public brevant::test::ProcessTest {
protected:
    brevant::test::TTempDir dir;
    std::string logFile = dir.File("Brevant.log");
    std::shared_ptr<TFileLoggerService> service = std::make_shared<TFileLoggerService>(logFile);
};

// "YYYY-MM-DD hh:nn:ss.zzz [Module]: message" into module and message; false
// for any other shape. (No std::regex: GCC 12 warns inside it under the sanitizers.)
bool ParseLogLine(const std::string& line, std::string& module, std::string& message) {
    // A 'd' stands for any digit and every other character of the shape must match exactly; the
    // module runs from the '[' up to the first "]: " after it.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd [";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast keeps bytes above 127, as in UTF-8 text, from reaching isdigit as negative
        // values, which it does not accept.
        bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    auto close = line.find("]: ", shape.size());
    if (close == std::string::npos) return false;
    module = line.substr(shape.size(), close - shape.size());
    message = line.substr(close + 3);
    return true;
}

// Splits at every separator and keeps empty pieces, so text ending in the separator gives a final
// empty string; for example "a\nb\n" split at "\n" gives a, b and "". The tests use that empty
// string to show the last line was terminated.
std::vector<std::string> SplitAt(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = text.find(separator, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) return parts;
        start = pos + separator.size();
    }
}
// The session log in memory keeps CR LF; the file is a Unix text file.
std::vector<std::string> SplitCrLf(const std::string& text) { return SplitAt(text, "\r\n"); }
std::vector<std::string> SplitLf(const std::string& text) { return SplitAt(text, "\n"); }

// The session text opens with a "Session started" line that never goes to the file, and a Print
// with no arguments keeps "100% done" as written.
TEST_F(LoggerTest, ThreePrintsGiveSessionStartedAndOneLineEach) {
    auto log = service->CreateLogger("TQzUploader");
    log->Print("Reading file...");
    log->Print("%s has %d bytes", std::string("a.txt"), 42);
    log->Print("100% done");

    auto lines = SplitCrLf(service->GetContent());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Session started");
    const char* messages[] = {"Reading file...", "a.txt has 42 bytes", "100% done"};
    for (int i = 0; i < 3; ++i) {
        std::string module, message;
        ASSERT_TRUE(ParseLogLine(lines[i + 1], module, message)) << lines[i + 1];
        EXPECT_EQ(module, "TQzUploader");
        EXPECT_EQ(message, messages[i]);
    }
    // The session text has no trailing CR LF: its lines are joined, not terminated.
    EXPECT_NE(service->GetContent().substr(service->GetContent().size() - 2), "\r\n");

    // The file holds the same three lines, each ending in LF, and no session marker.
    EXPECT_EQ(ReadWholeFile(logFile), lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
}

// A second service on the same path appends after the first run's line, while its own session text
// holds only its marker and its one line.
TEST_F(LoggerTest, LaterRunsAppendToTheFile) {
    service->CreateLogger("A")->Print("first");
    auto second = std::make_shared<TFileLoggerService>(logFile);
    second->CreateLogger("B")->Print("second");
    auto lines = SplitLf(ReadWholeFile(logFile));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[A]: first"), std::string::npos);
    EXPECT_NE(lines[1].find("[B]: second"), std::string::npos);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(SplitCrLf(second->GetContent()).size(), 2u);
}

// In the file, CR LF and a lone LF both become LF while a lone CR is kept; the session text keeps
// the original CR LF.
TEST_F(LoggerTest, MessageWithLineBreakKeepsItInTheFileAsLF) {
    service->CreateLogger("M")->Print("one\r\ntwo\nthree\rfour");
    EXPECT_NE(ReadWholeFile(logFile).find("[M]: one\ntwo\nthree\rfour\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(logFile).find("\r\n"), std::string::npos);
    EXPECT_NE(service->GetContent().find("[M]: one\r\ntwo"), std::string::npos);
}

// A long-running user's log stays within twice the limit: the full file moves
// to Brevant.log.1 (one copy, the older one replaced) and lines go on in a new one.
TEST_F(LoggerTest, FileIsCutAtTheLimitKeepingOneEarlierCopy) {
    // With a 400-byte limit, 100 lines fill the file several times over. The earlier copy must be
    // more than half full, and no second copy may exist.
    constexpr std::uint64_t Limit = 400;
    auto small = std::make_shared<TFileLoggerService>(logFile, Limit);
    auto log = small->CreateLogger("R");
    for (int i = 0; i < 100; ++i) log->Print("line %d", i);

    const std::string current = ReadWholeFile(logFile), earlier = ReadWholeFile(logFile + ".1");
    EXPECT_LE(current.size(), Limit);
    EXPECT_LE(earlier.size(), Limit);
    EXPECT_GT(earlier.size(), Limit / 2);
    EXPECT_FALSE(std::filesystem::exists(logFile + ".2"));
    // The two files hold the newest lines in order, none cut in half, ending with the last one.
    auto lines = SplitLf(earlier + current);
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_GE(lines.size(), 2u);
    std::string module, message;
    ASSERT_TRUE(ParseLogLine(lines.back(), module, message));
    EXPECT_EQ(message, "line 99");
    const int first = 100 - static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(ParseLogLine(lines[i], module, message)) << lines[i];
        EXPECT_EQ(message, "line " + std::to_string(first + static_cast<int>(i)));
    }
    // The moved copy keeps owner-only permissions too.
    EXPECT_EQ(std::filesystem::status(logFile + ".1").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A line longer than the limit still goes in, alone in its file.
    log->Print("%s", std::string(Limit * 2, 'x'));
    EXPECT_EQ(SplitLf(ReadWholeFile(logFile)).size(), 2u);
    EXPECT_NE(ReadWholeFile(logFile + ".1").find("line 99"), std::string::npos);
}

// Muting compares names exactly: the muted name writes nothing to memory and creates no file,
// while a name that differs only in case is logged.
TEST_F(LoggerTest, MutedModulesMatchExactly) {
    MutedModules().Add("TResImageProvider");
    service->CreateLogger("TResImageProvider")->Print("hidden");
    EXPECT_EQ(service->GetContent(), "Session started");
    EXPECT_FALSE(std::filesystem::exists(logFile));

    service->CreateLogger("tresimageprovider")->Print("shown");
    EXPECT_NE(service->GetContent().find("[tresimageprovider]: shown"), std::string::npos);
    EXPECT_NE(ReadWholeFile(logFile).find("shown"), std::string::npos);
}

// A directive that does not fit its argument, or a missing argument, throws EConvertError before
// anything is stored, so neither output changes.
TEST_F(LoggerTest, BadFormatRaisesAndLogsNothing) {
    auto log = service->CreateLogger("F");
    EXPECT_THROW(log->Print("%d items", std::string("abc")), EConvertError);
    EXPECT_THROW(log->Print("%s and %s", std::string("one")), EConvertError);
    EXPECT_EQ(service->GetContent(), "Session started");
    EXPECT_FALSE(std::filesystem::exists(logFile));
}

// The path lies under a regular file, so it cannot be opened; the line still reaches memory, and
// EInOutError is thrown afterwards.
TEST_F(LoggerTest, UnwritableFileRaisesAfterTheLineIsInMemory) {
    brevant::test::WriteWholeFile(dir.File("file"), "x");
    auto broken = std::make_shared<TFileLoggerService>(dir.File("file") + "/Brevant.log");
    auto log = broken->CreateLogger("IO");
    EXPECT_THROW(log->Print("lost in the file"), EInOutError);
    EXPECT_NE(broken->GetContent().find("[IO]: lost in the file"), std::string::npos);
    // The lock was released: the next line goes through the same way.
    EXPECT_THROW(log->Print("again"), EInOutError);
    // The marker plus two lines: each failed Print still reached the session text.
    EXPECT_EQ(SplitCrLf(broken->GetContent()).size(), 3u);
}

// The log holds pickup codes and addresses: owner only, also for a file an
// earlier version left readable to all.
TEST_F(LoggerTest, LogFileIsReadableByItsOwnerOnly) {
    // A umask of 022 would let an ordinary create give mode 0644, so the owner-only mode checked
    // below must come from the logger itself; the old mask is restored afterwards.
    const mode_t oldMask = umask(022);
    service->CreateLogger("A")->Print("pickup code F123");
    EXPECT_EQ(std::filesystem::status(logFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string older = dir.File("Older.log");
    brevant::test::WriteWholeFile(older, "earlier line\r\n");
    chmod(older.c_str(), 0644);
    // A file already at 0644 is narrowed to owner read and write when the logger appends to it.
    std::make_shared<TFileLoggerService>(older)->CreateLogger("B")->Print("next line");
    umask(oldMask);
    EXPECT_EQ(std::filesystem::status(older).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The logger still writes to the file after both the test and the registry have dropped their
// references to the service.
TEST_F(LoggerTest, LoggerHeldPastTheServiceStillWrites) {
    auto log = service->CreateLogger("Late");
    SetLoggerService(service);
    service.reset();
    SetLoggerService(nullptr);
    log->Print("after release");
    EXPECT_NE(ReadWholeFile(logFile).find("[Late]: after release"), std::string::npos);
}

// %d takes 64-bit values up to the largest int64, and %u takes the largest uint32, with no
// truncation.
TEST_F(LoggerTest, SixtyFourBitArgumentsFormat) {
    auto log = service->CreateLogger("N");
    log->Print("%d of %d bytes", std::int64_t(5000000000), std::int64_t(9223372036854775807));
    log->Print("%u", std::uint32_t(4294967295u));
    auto content = service->GetContent();
    EXPECT_NE(content.find("5000000000 of 9223372036854775807 bytes"), std::string::npos);
    EXPECT_NE(content.find("4294967295"), std::string::npos);
}

// A registry logger that prints before any service is registered drops its line, while a registry
// logger created after SetLoggerService reaches the service.
TEST_F(LoggerTest, RegistryLoggerGoesToTheService) {
    service->CreateLogger("X");
    CreateLogger("Before")->Print("dropped");  // no service registered yet
    SetLoggerService(service);
    CreateLogger("uUtils")->Print("kept");
    EXPECT_EQ(service->GetContent().find("dropped"), std::string::npos);
    EXPECT_NE(service->GetContent().find("[uUtils]: kept"), std::string::npos);
}

// Eight threads print 400 lines each. Memory must hold the marker plus 3200 lines, and the file
// must hold the same lines in the same order.
TEST_F(LoggerTest, ManyThreadsLoseNoLineAndFileAndMemoryAgree) {
    constexpr int Threads = 8;
    constexpr int Lines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([this, t] {
            auto log = service->CreateLogger("T" + std::to_string(t));
            for (int i = 0; i < Lines; ++i) log->Print("line %d", i);
        });
    }
    for (auto& th : threads) th.join();

    auto memory = SplitCrLf(service->GetContent());
    ASSERT_EQ(memory.size(), 1u + Threads * Lines);
    memory.erase(memory.begin());
    auto file = SplitLf(ReadWholeFile(logFile));
    ASSERT_EQ(file.back(), "");
    file.pop_back();
    EXPECT_EQ(file, memory);

    // Each thread's lines arrive whole and in the order it wrote them.
    std::vector<int> next(Threads, 0);
    for (auto& l : memory) {
        std::string module, message;
        ASSERT_TRUE(ParseLogLine(l, module, message)) << l;
        ASSERT_EQ(module[0], 'T') << l;
        ASSERT_EQ(message.rfind("line ", 0), 0u) << l;
        // The module "T<n>" gives the thread index, and each thread's numbers must count up from 0
        // with no gap.
        int t = std::stoi(module.substr(1));
        EXPECT_EQ(std::stoi(message.substr(5)), next[t]++);
    }
}

struct DumpCase {
    std::vector<std::string> params;
    std::string expected;
};

class DumpParamsTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpParamsTest, RendersAndMasksPasswords) { EXPECT_EQ(DumpParams(GetParam().params), GetParam().expected); }

// DumpParams joins name = "value" pairs with commas, gives "(empty)" for no pairs, and splits only
// at the first '='. The exact names password, to, cc[<digits>], subject and message are masked in
// any letter case. An ftpuser value keeps its first three characters, counted as characters rather
// than UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpParamsTest,
    ::testing::Values(DumpCase{{}, "(empty)"},
                      DumpCase{{"username=ann", "password=secret"}, "username = \"ann\", password = \"[FILTERED]\""},
                      DumpCase{{"ftpserver=ftp.example.invalid", "ftpuser=F123", "ftppassword=pw"},
                               "ftpserver = \"ftp.example.invalid\", ftpuser = \"F12[FILTERED]\", ftppassword = "
                               "\"[FILTERED]\""},
                      DumpCase{{"filename=a=b"}, "filename = \"a=b\""},
                      DumpCase{{"password="}, "password = \"[FILTERED]\""},
                      DumpCase{{"Password=x"}, "Password = \"[FILTERED]\""},
                      DumpCase{{"passwords=x"}, "passwords = \"x\""},
                      // The recipients, the subject and the message of an upload.
                      DumpCase{{"to=a@x.test", "cc[0]=b@x.test", "cc[17]=c@x.test", "subject=Hi", "message=pw: tulip"},
                               "to = \"[FILTERED]\", cc[0] = \"[FILTERED]\", cc[17] = \"[FILTERED]\", subject = "
                               "\"[FILTERED]\", message = \"[FILTERED]\""},
                      DumpCase{{"TO=a@x.test", "Cc[1]=b", "SUBJECT=Hi", "Message="},
                               "TO = \"[FILTERED]\", Cc[1] = \"[FILTERED]\", SUBJECT = \"[FILTERED]\", Message = "
                               "\"[FILTERED]\""},
                      // Names that only look alike are left alone.
                      DumpCase{{"cc=x", "cc[]=x", "cc[a]=x", "tos=x", "user1=Project 7"},
                               "cc = \"x\", cc[] = \"x\", cc[a] = \"x\", tos = \"x\", user1 = \"Project 7\""},
                      // The pickup code keeps its first three characters, also in an answer.
                      DumpCase{{"errorno=0", "FtpUser=k7q2m9xw4hz8"}, "errorno = \"0\", FtpUser = \"k7q[FILTERED]\""},
                      DumpCase{{"ftpuser=ab"}, "ftpuser = \"ab[FILTERED]\""},
                      DumpCase{{"ftpuser=Zöëx"}, "ftpuser = \"Zöë[FILTERED]\""}));

}  // namespace
