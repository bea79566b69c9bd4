// Device choice and device figures over fake device tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices.h"

namespace trelvix::test {
namespace {

// A DeviceQuery backed by a vector. Properties fails for any index outside 0..Count()-1, so no
// device is seen there.
class TableQuery : public DeviceQuery {
public:
    explicit TableQuery(std::vector<DeviceInfo> devices) : FDevices(std::move(devices)) {}
    int Count() override { return static_cast<int>(FDevices.size()); }
    bool Properties(int device, DeviceInfo& info) override {
        if (device < 0 || device >= Count()) return false;
        info = FDevices[static_cast<std::size_t>(device)];
        return true;
    }

private:
    std::vector<DeviceInfo> FDevices;
};

// The name is built from the generation. clockRate is in kHz and memory defaults to 0.
DeviceInfo Card(int major, int minor, int multiprocessors, int clockKHz, std::size_t memory = 0) {
    DeviceInfo d;
    d.name = "card " + std::to_string(major) + "." + std::to_string(minor);
    d.major = major;
    d.minor = minor;
    d.multiProcessorCount = multiprocessors;
    d.clockRate = clockKHz;
    d.totalGlobalMem = memory;
    return d;
}

// What PickFastestDevice writes for the given devices, and its choice.
std::pair<int, std::string> Pick(const std::vector<DeviceInfo>& devices) {
    TableQuery query(devices);
    // A temporary file collects what PickFastestDevice writes. It is rewound before reading, and
    // fclose removes it.
    std::FILE* out = std::tmpfile();
    const int chosen = PickFastestDevice(query, out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    return {chosen, text};
}

struct PickCase {
    const char* name;
    std::vector<DeviceInfo> devices;
    int expected;
    const char* message;
};

class PickFastest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickFastest, ChoosesTheExpectedDevice) {
    const auto& c = GetParam();
    const auto [chosen, text] = Pick(c.devices);
    EXPECT_EQ(chosen, c.expected);
    EXPECT_EQ(text, c.message);
}

// A device with generation 9999.9999, one multiprocessor and a 1000000 kHz clock.
const DeviceInfo kEmulator = Card(9999, 9999, 1, 1000000);

// For MoreCoresTimesClockWins the figure is cores times clock. Both cards have 128 cores per
// multiprocessor, so 28 * 128 * 1700000 loses to 76 * 128 * 2500000 and index 1 wins. With no
// device, 0 is returned and nothing is written. In AllFiguresZero both products are 0, so the
// lower index stays.
INSTANTIATE_TEST_SUITE_P(
    Tables, PickFastest,
    ::testing::Values(PickCase{"NoDevice", {}, 0, ""}, PickCase{"OneDevice", {Card(8, 6, 28, 1700000)}, 0, ""},
                      PickCase{"MoreCoresTimesClockWins", {Card(8, 6, 28, 1700000), Card(8, 9, 76, 2500000)}, 1, ""},
                      PickCase{"TieKeepsTheLowerIndex", {Card(8, 6, 40, 1500000), Card(8, 6, 40, 1500000)}, 0, ""},
                      // Above generation 2 only the newest generation competes, however slow.
                      PickCase{"NewestGenerationWins", {Card(8, 9, 128, 2500000), Card(12, 0, 20, 1000000)}, 1, ""},
                      PickCase{"OlderGenerationIgnored",
                               {Card(7, 5, 10, 1000000), Card(8, 6, 5, 1000000), Card(7, 5, 80, 2000000)},
                               1,
                               ""},
                      // Up to generation 2 the figure alone decides.
                      PickCase{"EarlyCardsByFigure", {Card(2, 0, 4, 1200000), Card(1, 3, 30, 1300000)}, 1, ""},
                      PickCase{"AllFiguresZero", {Card(8, 6, 0, 1500000), Card(8, 6, 40, 0)}, 0, ""},
                      // The emulation device counts one core per multiprocessor and never sets
                      // the generation: beside cards above generation 2 it never competes.
                      PickCase{"EmulatorBesideAnEarlyCard", {Card(2, 0, 0, 0), kEmulator}, 1, ""},
                      PickCase{"EmulatorBesideACard", {kEmulator, Card(7, 5, 1, 1000)}, 1, ""},
                      // A card outside the table has no positive figure and is reported.
                      PickCase{"UnknownNewestCard",
                               {Card(8, 6, 28, 1700000), Card(99, 1, 100, 3000000)},
                               0,
                               "MapSMtoCores undefined SMversion 99.1!\n"},
                      PickCase{"UnknownOlderCard",
                               {Card(6, 4, 30, 1000000), Card(6, 1, 10, 1000000)},
                               1,
                               "MapSMtoCores undefined SMversion 6.4!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CoresCase {
    int major, minor, multiprocessors, expected;
};

class CoresOfDevice : public ::testing::TestWithParam<CoresCase> {};

TEST_P(CoresOfDevice, CoresPerMultiprocessorTimesMultiprocessors) {
    const auto& c = GetParam();
    TableQuery query({Card(c.major, c.minor, c.multiprocessors, 1000000)});
    // Cores per multiprocessor times multiprocessors: 7.5 with 40 gives 64 * 40 = 2560. A version
    // outside the table counts -1 per multiprocessor, so 99.0 with 10 gives -10.
    EXPECT_EQ(CoresCount(query, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CoresOfDevice,
                         ::testing::Values(CoresCase{1, 0, 2, 16}, CoresCase{1, 3, 30, 240}, CoresCase{2, 0, 16, 512},
                                           CoresCase{2, 1, 4, 192}, CoresCase{7, 5, 40, 2560},
                                           CoresCase{8, 6, 84, 10752}, CoresCase{8, 9, 128, 16384},
                                           CoresCase{9, 0, 132, 16896}, CoresCase{12, 0, 170, 21760},
                                           // outside the table: the negative multiprocessor count
                                           CoresCase{99, 0, 10, -10}, CoresCase{2, 2, 3, -3}));

// Every real architecture the toolkit builds for has a core count.
TEST(CoresPerMultiprocessor, KnowsEveryCurrentArchitecture) {
    const int archs[][2] = {{7, 5}, {8, 0},  {8, 6},  {8, 7},  {8, 8},  {8, 9},
                            {9, 0}, {10, 0}, {10, 3}, {11, 0}, {12, 0}, {12, 1}};
    for (const auto& a : archs) EXPECT_GT(CoresPerMultiprocessor(a[0], a[1]), 0) << a[0] << "." << a[1];
    // 3.1 is not in the table and gives -1.
    EXPECT_EQ(CoresPerMultiprocessor(3, 1), -1);
}

TEST(DeviceFigures, UnknownDevicesGiveZero) {
    TableQuery query({Card(8, 6, 10, 1000000, 1u << 30)});
    // -1, 1 and 7 all lie outside the one-device table, so every figure is 0.
    for (int device : {-1, 1, 7}) {
        EXPECT_EQ(CoresCount(query, device), 0);
        EXPECT_EQ(DeviceMemoryMB(query, device), 0);
        EXPECT_EQ(ComputeCapability(query, device), 0.0f);
    }
}

TEST(DeviceFigures, MemoryInWholeMegabytesAndComputeCapability) {
    TableQuery query(
        {Card(2, 1, 4, 1, 4294967295u), Card(8, 6, 4, 1, std::size_t{24} << 30), Card(12, 1, 4, 1, 1048575)});
    // Bytes are divided by 1048576 and truncated: 4294967295 gives 4095, 24 << 30 gives 24576, and
    // 1048575 gives 0.
    EXPECT_EQ(DeviceMemoryMB(query, 0), 4095);
    EXPECT_EQ(DeviceMemoryMB(query, 1), 24576);
    EXPECT_EQ(DeviceMemoryMB(query, 2), 0);
    // The figure is the major number plus the minor as its first decimal: 2.1 and 12.1.
    EXPECT_FLOAT_EQ(ComputeCapability(query, 0), 2.1f);
    EXPECT_FLOAT_EQ(ComputeCapability(query, 2), 12.1f);
}

TEST(DeviceFigures, ChunkSizeByComputeCapability) {
    // Each row is major, minor and the expected chunk size. 1.0 to 1.3 give 5 to 8, 2.0 gives 10,
    // and 2.1, 8.6 and 0.0 give 5.
    const int cases[][3] = {{1, 0, 5}, {1, 1, 6}, {1, 2, 7}, {1, 3, 8}, {2, 0, 10}, {2, 1, 5}, {8, 6, 5}, {0, 0, 5}};
    for (const auto& c : cases) EXPECT_EQ(ChunkSizeFor(c[0], c[1]), c[2]) << c[0] << "." << c[1];
}

}  // namespace
}  // namespace trelvix::test
