#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "TestSupport.h"
#include "transfer/uTransferManager.h"
#include "transfer/uTransferSpeedMeter.h"

using namespace brevant;

namespace {

class FakeTransferManager : public ITransferManager {
public:
    std::int64_t Total = 0;
    std::int64_t Transferred = 0;
    void StartUpload(const TUploadFileInfo&, TTransferOutcomeSink) override {}
    void StartDownload(const TPickupRequest&, TTransferOutcomeSink) override {}
    void Cancel() override {}
    TTransferManagerState GetState() override { return tmsIdle; }
    std::int64_t GetTotalBytes() override { return Total; }
    std::int64_t GetTransferred() override { return Transferred; }
    void WaitForIdle() override {}
    bool WaitForIdle(std::chrono::milliseconds) override { return true; }
};

// One look of the window's tick: the time since the last look, the counter
// then, and what the texts read (nullptr: not checked).
struct Look {
    std::uint32_t after;
    std::int64_t transferred;
    const char* speed;
    const char* remaining;
};

struct MeterCase {
    const char* name;
    std::int64_t total;
    std::vector<Look> looks;
};

// 10 Mbit/s: 1250 bytes a millisecond, 1250000 a second.
constexpr std::int64_t PerSecond = 1250000;

std::vector<Look> Steady(int seconds, std::int64_t from = 0) {
    std::vector<Look> looks;
    for (int i = 1; i <= seconds; ++i) looks.push_back({1000, from + i * PerSecond, nullptr, nullptr});
    return looks;
}

std::vector<Look> operator+(std::vector<Look> a, const std::vector<Look>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SpeedMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(SpeedMeterTest, TextsFollowTheCounters) {
    auto tm = std::make_shared<FakeTransferManager>();
    tm->Total = GetParam().total;
    std::uint32_t now = 0xFFFFC000u;  // across the tick-count wrap
    TTransferSpeedMeter meter(tm, [&] { return now; });
    meter.Start();
    int i = 0;
    for (const Look& look : GetParam().looks) {
        now += look.after;
        tm->Transferred = look.transferred;
        const std::string speed = meter.GetSpeedAsStr();
        const std::string remaining = meter.GetTimeRemainingAsStr();
        if (look.speed) {
            EXPECT_EQ(speed, look.speed) << "look " << i;
        }
        if (look.remaining) {
            EXPECT_EQ(remaining, look.remaining) << "look " << i;
        }
        ++i;
    }
}

const MeterCase Cases[] = {
    {"nothing moves yet", 100000000, {{30000, 0, "0.00 Mbit/sec", "\u221E"}, {30000, 0, "0.00 Mbit/sec", "\u221E"}}},
    // Half a minute at the password prompt counts for nothing: the first
    // bytes moved within the last 100 ms.
    {"counting starts at the first byte",
     100000000,
     {{10000, 0, nullptr, nullptr},
      {20000, 0, nullptr, nullptr},
      {100, 125000, "10.00 Mbit/sec", nullptr},
      {1000, 125000 + PerSecond, "10.00 Mbit/sec", nullptr}}},
    // 75 MB to go at 10 Mbit/s: exactly a minute.
    {"steady speed over the last seconds", 100000000,
     Steady(19) + std::vector<Look>{{1000, 20 * PerSecond, "10.00 Mbit/sec", "1 minute(s) left"}}},
    {"uneven looks",
     100000000,
     {{1000, PerSecond, "10.00 Mbit/sec", nullptr},
      {300, PerSecond + 375000, "10.00 Mbit/sec", nullptr},
      {4000, 6 * PerSecond + 375000, "12.00 Mbit/sec", nullptr}}},
    // 175 MB to go at 10 Mbit/s: 140 s.
    {"time left at the recent speed", 200000000,
     Steady(19) + std::vector<Look>{{1000, 20 * PerSecond, "10.00 Mbit/sec", "2 minute(s) left"}}},
    // Ten seconds at 10 Mbit/s, then 2 Mbit/s: after five seconds only the new speed counts.
    {"a slower link shows within the window", 1000000000,
     Steady(10) + std::vector<Look>{{1000, 10 * PerSecond + 250000, "8.40 Mbit/sec", nullptr},
                                    {1000, 10 * PerSecond + 500000, nullptr, nullptr},
                                    {1000, 10 * PerSecond + 750000, nullptr, nullptr},
                                    {1000, 10 * PerSecond + 1000000, nullptr, nullptr},
                                    {1000, 10 * PerSecond + 1250000, "2.00 Mbit/sec", nullptr}}},
    // The service stops: the speed falls to nothing and the time left goes.
    {"a stall", 1000000000,
     Steady(10) + std::vector<Look>{{1000, 10 * PerSecond, "8.00 Mbit/sec", "16 minute(s) left"},
                                    {1000, 10 * PerSecond, "6.00 Mbit/sec", "21 minute(s) left"},
                                    {1000, 10 * PerSecond, "4.00 Mbit/sec", "\u221E"},
                                    {1000, 10 * PerSecond, "2.00 Mbit/sec", "\u221E"},
                                    {1000, 10 * PerSecond, "0.00 Mbit/sec", "\u221E"},
                                    {60000, 10 * PerSecond, "0.00 Mbit/sec", "\u221E"}}},
    {"moving again after a stall", 1000000000,
     Steady(5) +
         std::vector<Look>{{60000, 5 * PerSecond, "0.00 Mbit/sec", "\u221E"},
                           {1000, 6 * PerSecond, "2.00 Mbit/sec", "66 minute(s) left"}} +
         Steady(5, 6 * PerSecond) + std::vector<Look>{{0, 11 * PerSecond, "10.00 Mbit/sec", "13 minute(s) left"}}},
    {"nearly done", 12 * PerSecond, Steady(11) + std::vector<Look>{{0, 11 * PerSecond, nullptr, "Less than a minute"}}},
    // At the very end of a download the in-flight count is in encoded bytes.
    {"more than the total", 1000, Steady(3) + std::vector<Look>{{0, 3 * PerSecond, nullptr, "Less than a minute"}}},
    // A count that goes back is a new transfer the meter was not told of.
    {"a new transfer without a start", 100000000,
     Steady(10) + std::vector<Look>{{1000, 0, "0.00 Mbit/sec", "\u221E"},
                                    {1000, 0, "0.00 Mbit/sec", "\u221E"},
                                    {500, 625000, "10.00 Mbit/sec", nullptr}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeedMeterTest, ::testing::ValuesIn(Cases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

TEST(SpeedMeterStartTest, StartForgetsTheLastTransfer) {
    auto tm = std::make_shared<FakeTransferManager>();
    tm->Total = 100000000;
    std::uint32_t now = 0;
    TTransferSpeedMeter meter(tm, [&] { return now; });
    for (int i = 1; i <= 5; ++i) {
        now += 1000;
        tm->Transferred = i * PerSecond;
        meter.GetSpeedAsStr();
    }
    EXPECT_TRUE(meter.Moving());
    meter.Start();
    EXPECT_FALSE(meter.Moving());
    // The next transfer's coordinator has not cleared the last count yet.
    now += 1000;
    EXPECT_EQ(meter.GetSpeedAsStr(), "0.00 Mbit/sec");
    EXPECT_EQ(meter.GetTimeRemainingAsStr(), "\u221E");
    now += 100;
    tm->Transferred = 0;
    EXPECT_EQ(meter.GetSpeedAsStr(), "0.00 Mbit/sec");
    now += 1000;
    tm->Transferred = PerSecond;
    EXPECT_EQ(meter.GetSpeedAsStr(), "10.00 Mbit/sec");
}

TEST(SpeedMeterWithoutManagerTest, NothingMoves) {
    TTransferSpeedMeter meter(nullptr, [] { return 0u; });
    EXPECT_EQ(meter.GetTimeRemainingAsStr(), "\u221E");
    EXPECT_EQ(meter.GetSpeedAsStr(), "0.00 Mbit/sec");
}

}  // namespace
