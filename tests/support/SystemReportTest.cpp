/*
 * Tests the system report in three layers. The pure formatters for disks, adapters, CUDA, OS and
 * memory are checked first, then the whole report built from a hand-filled TSystemFacts. After
 * that come the inputs read from the machine: PCI name lookup, the DRM folder scan and the live
 * report, whose values are only matched by pattern. A last group checks how the feedback text
 * replaces the home folder with a tilde.
 */
#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "support/uFeedbackThread.h"
#include "support/uSystemReport.h"
#include "utils/uAppSettings.h"

namespace fs = std::filesystem;

namespace brevant {
namespace {

// Sizes are binary units, so 2 * GB is exactly what FormatMemory and FormatDisks print as "2 GB".
constexpr std::uint64_t GB = 1024ull * 1024 * 1024;

TEST(SystemReportTest, FormatsDisksInMountOrder) {
    struct TCase {
        const char* Name;
        std::vector<TDiskInfo> Disks;
        std::string Expected;
    };
    // Each disk is written as a leading space and the mount point, then its fourth field over its
    // third in brackets. Disks keep the order given, and a blank inside a mount point is not
    // quoted.
    const TCase cases[] = {
        {"none", {}, ""},
        {"root and home in mount order",
         {{"/", "ext4", 100 * GB, 10 * GB}, {"/home", "xfs", 2 * GB, 512ull * 1024 * 1024}},
         " /[10 GB/100 GB] /home[512 MB/2 GB]"},
        {"mount point with a blank", {{"/media/USB DISK", "vfat", 8 * GB, 4 * GB}}, " /media/USB DISK[4 GB/8 GB]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatDisks(c.Disks), c.Expected);
    }
}

TEST(SystemReportTest, QuotesAdapterNamesThatNeedIt) {
    struct TCase {
        std::vector<std::string> Names;
        std::string Expected;
    };
    // Names are trimmed, and blank ones are dropped; a list with nothing left prints "(unknown)".
    // A name holding a blank, comma, tab or double quote is put in double quotes with inner quotes
    // doubled, and names are joined by commas without spaces.
    const TCase cases[] = {
        {{}, "(unknown)"},
        {{"  ", ""}, "(unknown)"},
        {{"llvmpipe"}, "llvmpipe"},
        {{"  virtio_gpu \n"}, "virtio_gpu"},
        {{"NVIDIA Corporation GA102 [GeForce RTX 3080]"}, "\"NVIDIA Corporation GA102 [GeForce RTX 3080]\""},
        {{"Vendor, Inc.", "i915"}, "\"Vendor, Inc.\",i915"},
        {{"Card \"Pro\""}, "\"Card \"\"Pro\"\"\""},
        {{"quote\"only"}, "\"quote\"\"only\""},
        {{"tab\tname"}, "\"tab\tname\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatVideoAdapters(c.Names), c.Expected);
    }
}

TEST(SystemReportTest, FormatsSmallValues) {
    // With no CUDA device the name and counts are ignored. The OS line joins name and kernel with
    // ", ", drops an empty name, and prints "FAIL" only when both are empty.
    EXPECT_EQ(FormatCudaDevice(false, "ignored", 1, 1), "(none)");
    EXPECT_EQ(FormatCudaDevice(true, "NVIDIA GeForce RTX 3080", 8704, 10240),
              "NVIDIA GeForce RTX 3080, 8704 cores, 10240MB");
    EXPECT_EQ(FormatOSVersion("Debian GNU/Linux 12 (bookworm)", "Linux 6.1.0 x86_64"),
              "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64");
    EXPECT_EQ(FormatOSVersion("", "Linux 6.1.0 x86_64"), "Linux 6.1.0 x86_64");
    EXPECT_EQ(FormatOSVersion("", ""), "FAIL");
    EXPECT_EQ(FormatMemory({16 * GB, 3 * GB}), "16 GB, 3 GB free");
}

TEST(SystemReportTest, PutsEveryLineInItsPlace) {
    TSystemFacts facts;
    facts.Now = "2026-12-16 10:11:12";
    facts.ApplicationPath = "/opt/brevant/Brevant";
    facts.Version = "1.0.0.2";
    facts.BuildId = std::string(40, 'a');
    facts.DownloadDir = "/home/u/Downloads";
    facts.OSName = "Debian";
    facts.KernelVersion = "Linux 6.1 x86_64";
    facts.Memory = {2 * GB, 1 * GB};
    facts.Disks = {{"/", "ext4", 4 * GB, 2 * GB}};
    facts.ChunkSize = "5242880";
    facts.ThreadsCount = "4";
    // Lines come in a fixed order, each ending in CRLF. The "HDD:" line has two spaces because
    // FormatDisks starts each disk with its own. Facts that leave video and CUDA unset still print
    // "(unknown)" and "(none)".
    EXPECT_EQ(FormatSystemReport(facts),
              "Current date/time: 2026-12-16 10:11:12\r\n"
              "Application path: /opt/brevant/Brevant\r\n"
              "Version: 1.0.0.2\r\n"
              "SHA1: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"
              "Download folder: /home/u/Downloads\r\n"
              "OS version: Debian, Linux 6.1 x86_64\r\n"
              "Memory: 2 GB, 1024 MB free\r\n"  // the size format turns over only above a whole unit
              "HDD:  /[2 GB/4 GB]\r\n"
              "Video: (unknown)\r\n"
              "CUDA GPU: (none)\r\n"
              "Chunk size: 5242880\r\n"
              "Threads count: 4\r\n");
}

// A small pci.ids in the database's own layout. Vendors sit at column zero and devices are
// indented one tab. Two tabs mark subsystem entries, and "C" lines start device classes, which
// share the hex-id shape but are not vendors.
const char* PciIds =
    "# comment\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t67df  Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]\n"
    "\t\t1002 0b37  Radeon RX 480\n"
    "10de  NVIDIA Corporation\n"
    "\t2206  GA102 [GeForce RTX 3080]\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

TEST(SystemReportTest, NamesAdaptersFromThePciDatabase) {
    struct TCase {
        unsigned Vendor, Device;
        std::string Expected;
    };
    // A found device is named as the vendor's name, a space and the device's name. The 67df entry
    // must resolve to its one-tab line even though a two-tab line sits below it.
    const TCase cases[] = {
        {0x10de, 0x2206, "NVIDIA Corporation GA102 [GeForce RTX 3080]"},
        {0x8086, 0x3e92, "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
        {0x1002, 0x67df, "Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/570X/580/580X/590]"},
        {0x8086, 0x0001, "Intel Corporation"},  // device unknown: the vendor alone
        {0x1234, 0x1111, ""},                   // vendor unknown
        {0x0003, 0x0000, ""},                   // a class line is not a vendor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(LookUpPciName(PciIds, c.Vendor, c.Device), c.Expected);
    }
}

TEST(SystemReportTest, FindsTheDisplayAdaptersOfTheDrmDevices) {
    test::TTempDir dir;
    // Builds a fake DRM tree. Each entry gets a device folder holding optional vendor and device
    // files, and a uevent whose DRIVER line is the fallback name.
    auto card = [&](const std::string& name, const std::string& vendor, const std::string& device,
                    const std::string& driver) {
        fs::path folder = dir.Path() / "drm" / name / "device";
        fs::create_directories(folder);
        if (!vendor.empty()) test::WriteWholeFile((folder / "vendor").string(), vendor + "\n");
        if (!device.empty()) test::WriteWholeFile((folder / "device").string(), device + "\n");
        test::WriteWholeFile((folder / "uevent").string(), "DRIVER=" + driver + "\nPCI_ID=x\n");
    };
    card("card1", "0x10de", "0x2206", "nvidia");
    card("card0", "0x8086", "0x3e92", "i915");
    card("card0-HDMI-A-1", "0x8086", "0x3e92", "i915");  // a connector, not an adapter
    card("card2", "", "", "simpledrm");                  // no PCI ids: its driver names it
    card("card3", "0x1234", "0x5678", "mystery");
    fs::create_directories(dir.Path() / "drm" / "renderD128");
    test::WriteWholeFile(dir.File("pci.ids"), PciIds);

    auto names = GetVideoAdapters((dir.Path() / "drm").string(), dir.File("pci.ids"));
    // The result is sorted by entry name, not by creation order, so card0 comes before card1.
    // Connector entries and renderD128 are skipped. Ids missing from the database become "PCI"
    // plus vendor:device in hex without the 0x prefix. A missing DRM folder gives an empty list
    // rather than an error.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]",
                                        "NVIDIA Corporation GA102 [GeForce RTX 3080]", "simpledrm", "PCI 1234:5678"}));
    EXPECT_TRUE(GetVideoAdapters((dir.Path() / "missing").string(), dir.File("pci.ids")).empty());
}

// Runs under the process fixture because BuildSystemReport reads the real machine and global
// state.
class SystemReportMachineTest : public test::ProcessTest {};

TEST_F(SystemReportMachineTest, DescribesThisMachineLineByLine) {
    auto env = test::InstallNetEnvironment();
    env.Settings->SetString(keys::DownloadDir, "/tmp/down loads");
    env.Settings->SetString(keys::ChunkSize, "1048576");
    env.Settings->SetString(keys::ThreadsCount, "8");

    // The null second argument is the GPU binding, so the CUDA line must be "(none)" or a device
    // line.
    std::string report = BuildSystemReport(env.Settings.get(), nullptr);
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on CRLF. The check that start reaches the end proves the report ends with a line
    // break and carries no trailing text.
    for (auto end = report.find("\r\n"); end != std::string::npos; end = report.find("\r\n", start)) {
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, report.size());
    const std::pair<const char*, const char*> expected[] = {
        {"Current date/time", R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"},
        {"Application path", R"(/.+)"},
        {"Version", R"(\d+\.\d+\.\d+\.\d+)"},
        {"SHA1", R"([0-9a-f]{40})"},
        {"Download folder", R"(/tmp/down loads)"},
        {"OS version", R"(.+)"},
        {"Memory", R"(\S.* (bytes|KB|MB|GB), \S.* (bytes|KB|MB|GB) free)"},
        {"HDD", R"(( [^\[]+\[[^/\]]+/[^\]]+\])*)"},
        {"Video", R"(.+)"},
        {"CUDA GPU", R"(\(none\)|.+, \d+ cores, \d+MB)"},
        {"Chunk size", R"(1048576)"},
        {"Threads count", R"(8)"},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::string prefix = std::string(expected[i].first) + ": ";
        // ASSERT rather than EXPECT: once a prefix is wrong the lines are out of step, so matching
        // the rest would only add noise.
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
        EXPECT_TRUE(std::regex_match(lines[i].substr(prefix.size()), std::regex(expected[i].second)));
    }
}

TEST_F(SystemReportMachineTest, WithoutSettingsOrGpuBindingTheirLinesStayEmpty) {
    // Each searched text starts and ends with CRLF, so it matches only as a whole line. An empty
    // value therefore leaves "label: " directly before the break.
    std::string report = BuildSystemReport(nullptr, nullptr);
    for (const char* line :
         {"\r\nDownload folder: \r\n", "\r\nCUDA GPU: (none)\r\n", "\r\nChunk size: \r\n", "\r\nThreads count: \r\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
}

TEST(FeedbackReportTest, WritesTheHomeFolderAsATilde) {
    test::TTempDir dir;
    // The home folder is reached through a symlink so the last case can check that both the link
    // and its target are replaced.
    const std::string real = (dir.Path() / "real home").string();
    const std::string link = (dir.Path() / "home").string();
    fs::create_directory(real);
    fs::create_directory_symlink(real, link);
    struct TCase {
        const char* Name;
        std::string Home;
        std::string Text;
        std::string Expected;
    };
    // The home folder is replaced only where it ends at a slash, a quote, the end of the text, or
    // a period that ends the text. Longer names such as "anna" or "ann.bak" stay unchanged. A
    // trailing slash on the home folder is ignored. A root or relative home does nothing.
    const TCase cases[] = {
        {"path below it", "/home/ann", "open /home/ann/a.pdf\r\n", "open ~/a.pdf\r\n"},
        {"the folder itself", "/home/ann/", "in /home/ann.", "in ~."},
        {"quoted", "/home/ann", "\"/home/ann\" and '/home/ann/x'", "\"~\" and '~/x'"},
        {"a neighbour is another folder", "/home/ann", "/home/anna/x /home/ann-old /home/ann.bak",
         "/home/anna/x /home/ann-old /home/ann.bak"},
        {"every occurrence", "/h/a", "/h/a/1 /h/a/2", "~/1 ~/2"},
        {"root as home changes nothing", "/", "/etc/x", "/etc/x"},
        {"a relative home changes nothing", "home", "home/x", "home/x"},
        {"no home", "", "/home/ann/x", "/home/ann/x"},
        {"the folder the home links to", link, real + "/a " + link + "/b", "~/a ~/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PrepareFeedbackReport(c.Text, c.Home), c.Expected);
    }
}

}  // namespace
}  // namespace brevant
