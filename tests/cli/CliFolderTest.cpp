// brevant-cli sending several files and whole folders against the reference
// storage service, and picking them up again: the trees that arrive are the
// trees that were sent (names, sizes, bytes, modes of files, times).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "CliServiceTest.h"
#include "ReferenceService.h"
#include "TarTestSupport.h"
#include "TestSupport.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

class CliFolders : public CliServiceTest {
protected:
    static void SetUpTestSuite() { StartService(); }

    void SetUp() override {
        SetUpHome("folders");
        LogIn(1000);
        Out = Home.File("out");
        In = Home.File("in");
        MakeFolder(Out);
    }

    // Sends the paths (under Out) and returns the pickup code.
    std::string Send(const std::vector<std::string>& names, const Args& extra = {}) {
        Args args{"send"};
        for (const auto& name : names) args.push_back(Out + "/" + name);
        args.insert(args.end(), {"--to", "friend@example.org"});
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = Cli(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_THAT(r.Err, HasSubstr("successfully uploaded"));
        LastErr = r.Err;
        return FirstLine(r.Out);
    }

    TCliResult Pickup(const std::string& code, const Args& extra = {}) {
        Args args{"pickup", code, "--dir", In};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    }

    std::string Out, In, LastErr;
};

// A tree with what tends to go wrong: empty folders and files, names beyond
// ASCII and longer than ustar holds, modes and times of its own.
void MakeAwkwardTree(const std::string& root) {
    MakeFolder(root + "/empty folder");
    MakeFolder(root + "/deep/er/est");
    WriteSample(root + "/empty.txt", 0);
    WriteSample(root +
                    "/Gr\xC3\xBC\xC3\x9F"
                    "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt",
                1234, 1);
    WriteSample(root + "/deep/er/est/" + std::string(200, 'L') + ".bin", 70000, 2);
    WriteSample(root + "/deep/script.sh", 300, 3);
    ::chmod((root + "/deep/script.sh").c_str(), 0755);
    WriteSample(root + "/deep/private.key", 32, 4);
    ::chmod((root + "/deep/private.key").c_str(), 0600);
    std::int64_t stamp = 1500000000;
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) all.push_back(e.path().string());
    // Deepest first, so that a folder's time is set after its contents.
    std::sort(all.rbegin(), all.rend());
    for (const auto& path : all) SetModified(path, stamp += 3600);
    SetModified(root, stamp + 3600);
}

struct TFolderCase {
    const char* Name;
    std::vector<std::string> Sent;  // under Out
    std::string TarName;
    bool Encrypted;
};

class CliFolderRoundTrip : public CliFolders, public ::testing::WithParamInterface<TFolderCase> {};

TEST_P(CliFolderRoundTrip, ArrivesAsTheTreeThatWasSent) {
    const auto& c = GetParam();
    ASSERT_EQ(Cli({"settings", "set", "ChunkSize", "65536"}).ExitCode, 0);
    MakeAwkwardTree(Out + "/Holiday");
    WriteSample(Out + "/notes.txt", 5000, 9);
    SetModified(Out + "/notes.txt", 1400000000);
    std::vector<std::string> paths;
    for (const auto& name : c.Sent) paths.push_back(Out + "/" + name);
    const std::int64_t tarSize = static_cast<std::int64_t>(fs::file_size(MakeTarFile(paths, Home.File("ref.tar"))));
    WriteWholeFile(Home.File("file-pw"), "open sesame\n");
    const Args password{"--password-file", Home.File("file-pw")};

    const std::string code =
        Send(c.Sent, c.Encrypted ? Args{"--encrypt", "--password-file", Home.File("file-pw")} : Args{});
    ASSERT_FALSE(code.empty());
    const TServiceTransfer transfer = Service->Transfer(code);
    EXPECT_EQ(transfer.FileName, c.TarName);
    EXPECT_EQ(transfer.FileSize, tarSize);
    EXPECT_EQ(transfer.Subject, c.TarName.substr(0, c.TarName.size() - 4));
    EXPECT_THAT(LastErr, HasSubstr("as \"" + c.TarName + "\""));

    auto r = Pickup(code, c.Encrypted ? password : Args{});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string folder = In + "/" + c.TarName.substr(0, c.TarName.size() - 4);
    EXPECT_EQ(FirstLine(r.Out), folder);
    EXPECT_THAT(r.Err, HasSubstr("Files received into:"));
    const std::string expected = c.Sent.size() == 1 ? Out + "/" + c.Sent[0] : Out;
    EXPECT_EQ(TreeDifferences(ReadTree(expected), ReadTree(folder)), "");
    // Only the folder stays: no tar, no partial file, no journal.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(In)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ElementsAre(fs::path(folder).filename().string()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFolderRoundTrip,
                         ::testing::Values(TFolderCase{"OneFolder", {"Holiday"}, "Holiday.tar", false},
                                           TFolderCase{
                                               "AFolderAndAFile", {"Holiday", "notes.txt"}, "2 files.tar", false},
                                           TFolderCase{"Encrypted", {"Holiday"}, "Holiday.tar", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --no-unpack keeps the tar, which GNU tar unpacks to the same tree.
TEST_F(CliFolders, WithoutUnpackingTheTarOpensWithGnuTar) {
    MakeAwkwardTree(Out + "/Holiday");
    const std::string code = Send({"Holiday"});
    auto r = Pickup(code, {"--no-unpack"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string tar = In + "/Holiday.tar";
    EXPECT_EQ(FirstLine(r.Out), tar);
    MakeFolder(Home.File("gnu"));
    ASSERT_EQ(RunCommand("cd '" + Home.File("gnu") + "' && tar -xf '" + tar + "'"), 0);
    EXPECT_EQ(TreeDifferences(ReadTree(Out + "/Holiday"), ReadTree(Home.File("gnu/Holiday"))), "");
}

// A .tar sent on its own is one file, as an older sender's: it arrives as it is.
TEST_F(CliFolders, ATarSentAsOneFileArrivesAsThatFile) {
    MakeAwkwardTree(Out + "/Holiday");
    MakeTarFile({Out + "/Holiday"}, Out + "/bundle.tar");
    const std::string code = Send({"bundle.tar"});
    EXPECT_EQ(Service->Transfer(code).FileName, "bundle.tar");
    auto r = Pickup(code);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(FirstLine(r.Out), In + "/bundle.tar");
    EXPECT_TRUE(ReadWholeFile(In + "/bundle.tar") == ReadWholeFile(Out + "/bundle.tar"));
}

// Links inside a folder are said and left out; nothing they point at goes.
TEST_F(CliFolders, LinksInsideAFolderAreLeftOutAndSaid) {
    MakeFolder(Out + "/Holiday");
    WriteSample(Out + "/Holiday/a.txt", 10);
    WriteSample(Home.File("secret.txt"), 10);
    fs::create_symlink(Home.File("secret.txt"), Out + "/Holiday/secret-link");
    const std::string code = Send({"Holiday"});
    EXPECT_THAT(LastErr, HasSubstr("Left out (a link or special file): " + Out + "/Holiday/secret-link"));
    auto r = Pickup(code);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadTree(In + "/Holiday").count("secret-link"), 0u);
    EXPECT_EQ(ReadTree(In + "/Holiday").count("a.txt"), 1u);
}

// Ten thousand small files make the round trip whole.
TEST_F(CliFolders, TenThousandSmallFilesArriveWhole) {
    ASSERT_EQ(Cli({"settings", "set", "ChunkSize", "1048576"}).ExitCode, 0);
    for (int d = 0; d < 100; ++d) {
        const std::string folder = Out + "/Many/" + std::to_string(d);
        MakeFolder(folder);
        for (int f = 0; f < 100; ++f)
            WriteSample(folder + "/" + std::to_string(f) + ".txt", (d * 100 + f) % 2000, static_cast<unsigned>(f));
    }
    const std::string code = Send({"Many"});
    EXPECT_THAT(LastErr, HasSubstr("10000 files in 101 folders"));
    auto r = Pickup(code);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto received = ReadTree(In + "/Many", /*withFolderTimes=*/false);
    EXPECT_EQ(received.size(), 10100u);
    EXPECT_EQ(TreeDifferences(ReadTree(Out + "/Many", false), received), "");
}

// A member past 4 GiB (sparse where it is sent from) arrives with every byte.
TEST_F(CliFolders, AMemberLargerThanFourGiBArrivesWhole) {
    ASSERT_EQ(Cli({"settings", "set", "ChunkSize", "52428800"}).ExitCode, 0);
    ASSERT_EQ(Cli({"settings", "set", "ThreadsCount", "2"}).ExitCode, 0);
    MakeFolder(Out + "/Big");
    const std::string big = Out + "/Big/disk.img";
    const std::int64_t size = (std::int64_t{4} << 30) + 12345;
    {
        WriteSample(big, 4096, 5);
        ASSERT_EQ(::truncate(big.c_str(), size - 4096), 0);
        // Bytes at the far end too, so a cut or misplaced piece shows.
        FILE* f = std::fopen(big.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        const std::string tail = RandomContent(4096, 6);
        ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
        std::fclose(f);
    }
    WriteSample(Out + "/Big/small.txt", 100, 7);
    SetModified(big, 1300000000);
    const std::string code = Send({"Big"});
    auto r = Pickup(code);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(FirstLine(r.Out), In + "/Big");
    EXPECT_EQ(fs::file_size(In + "/Big/disk.img"), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(TreeDifferences(ReadTree(Out + "/Big"), ReadTree(In + "/Big")), "");
    fs::remove_all(Out);
    fs::remove_all(In);
}

// Files that arrive but cannot be unpacked (here a path too long for the
// recipient's deeper folder) stay in their tar: its path is printed, the
// reason said, and the exit status says the pickup did not give the files.
TEST_F(CliFolders, FilesThatCannotBeUnpackedStayInTheirTar) {
    const std::string step = std::string(200, 'd');
    std::string chain = Out + "/Holiday";
    while (chain.size() + step.size() + 20 < 3900) chain += "/" + step;
    MakeFolder(chain);
    WriteSample(chain + "/f.txt", 10);
    const std::string code = Send({"Holiday"});
    std::string deep = In;
    for (int i = 0; i < 3; ++i) deep += "/" + std::string(200, 'r');
    MakeFolder(deep);
    auto r = Cli({"pickup", code, "--dir", deep});
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_EQ(FirstLine(r.Out), deep + "/Holiday.tar");
    EXPECT_THAT(r.Err, HasSubstr("Cannot unpack \"Holiday.tar\": a path in it is too long"));
    EXPECT_THAT(r.Err, HasSubstr("It is kept as it arrived"));
    EXPECT_TRUE(fs::is_regular_file(deep + "/Holiday.tar"));
    EXPECT_FALSE(fs::exists(deep + "/Holiday"));
}

}  // namespace
}  // namespace brevant::test
