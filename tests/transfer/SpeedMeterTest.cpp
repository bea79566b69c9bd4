#include <gtest/gtest.h>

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

struct MeterCase {
    std::int64_t total;
    std::int64_t transferred;
    std::uint32_t elapsed;  // without the +1
    std::string speed;
    std::string remaining;
};

class SpeedMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(SpeedMeterTest, TextsFromCounters) {
    auto tm = std::make_shared<FakeTransferManager>();
    tm->Total = GetParam().total;
    tm->Transferred = GetParam().transferred;
    std::uint32_t now = 0xFFFFF000u;  // across the tick-count wrap
    TTransferSpeedMeter meter(tm, [&] { return now; });
    meter.Start();
    now += GetParam().elapsed;
    EXPECT_EQ(meter.GetSpeedAsStr(), GetParam().speed);
    EXPECT_EQ(meter.GetTimeRemainingAsStr(), GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedMeterTest,
                         ::testing::Values(
                             // 100000000 * 30001 / 25000000 - 30001 = 90003 ms
                             MeterCase{100000000, 25000000, 30000, "6.67 Mbit/sec", "1 minute(s) left"},
                             MeterCase{100000000, 0, 30000, "0.00 Mbit/sec", "\u221E"},
                             // estimate exactly 59999 ms, then 60000 ms
                             MeterCase{2, 1, 59998, "0.00 Mbit/sec", "Less than a minute"},
                             MeterCase{2, 1, 59999, "0.00 Mbit/sec", "1 minute(s) left"},
                             // 59999.5 ms is rounded, not cut, to 60000
                             MeterCase{3, 2, 119998, "0.00 Mbit/sec", "1 minute(s) left"},
                             // more transferred than the total: negative estimate
                             MeterCase{1000, 2000000, 1000, "15.98 Mbit/sec", "Less than a minute"},
                             // 10 GB at 1 ms: 64-bit product
                             MeterCase{10000000000LL, 1000, 999, "0.01 Mbit/sec", "166666 minute(s) left"}));

TEST(SpeedMeterWithoutManagerTest, NothingMoves) {
    TTransferSpeedMeter meter(nullptr, [] { return 0u; });
    EXPECT_EQ(meter.GetTimeRemainingAsStr(), "\u221E");
    EXPECT_EQ(meter.GetSpeedAsStr(), "0.00 Mbit/sec");
}

}  // namespace
