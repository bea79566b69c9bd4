/*
 * Tests TThreadTimeCounter, which sums time intervals per group. Start records a group and a start
 * tick into a TTimePart, Stop adds the ticks since that start to the group's total, and GetTime
 * reads the total. A fake clock passed to the constructor makes every sum exact, including across
 * the 32-bit wrap of the tick count and of the total. The last test uses the default clock and
 * only checks that time moves forward.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/uTimeCounter.h"

using namespace brevant;

namespace {

// A tick count the test moves by hand.
struct FakeClock {
    // Atomic because the threads of the overlap test read it at the same time.
    std::atomic<std::uint32_t> now{0};
    std::function<std::uint32_t()> Source() {
        return [this] { return now.load(); };
    }
};

TEST(TimeCounterTest, UnusedGroupsReadZero) {
    TThreadTimeCounter counter;
    for (std::uint32_t g : {1u, 2u, 3u, 4u, 5u, 6u, 99u}) EXPECT_EQ(counter.GetTime(g), 0u) << g;
}

TEST(TimeCounterTest, IntervalsAddUpPerGroup) {
    FakeClock clock;
    TThreadTimeCounter counter(clock.Source());
    TTimePart a, b;
    clock.now = 1000;
    counter.Start(tgCompressing, a);
    // tgCompressing is stored as group 1.
    EXPECT_EQ(a.GroupID, 1u);
    EXPECT_EQ(a.StartTime, 1000u);
    clock.now = 1250;
    counter.Start(tgNetwork, b);
    clock.now = 1500;
    counter.Stop(a);
    counter.Stop(b);
    counter.Stop(a);  // the same interval stopped again counts again
    // Interval a runs from 1000 to 1500, 500 ticks, and is stopped twice, giving 1000. Interval b
    // runs from 1250 to 1500, giving 250.
    EXPECT_EQ(counter.GetTime(tgCompressing), 1000u);
    EXPECT_EQ(counter.GetTime(tgNetwork), 250u);
    EXPECT_EQ(counter.GetTime(tgDiskIO), 0u);
}

TEST(TimeCounterTest, TickCountWrapStillGivesTheLength) {
    FakeClock clock;
    TThreadTimeCounter counter(clock.Source());
    TTimePart part;
    clock.now = 0xFFFFFF00u;
    counter.Start(tgAll, part);
    clock.now = 0x100;
    counter.Stop(part);
    // The length is taken modulo 2^32: 0x100 ticks from 0xFFFFFF00 up to the wrap, plus 0x100
    // after it, makes 0x200.
    EXPECT_EQ(counter.GetTime(tgAll), 0x200u);
}

TEST(TimeCounterTest, GroupSumWrapsAt32Bits) {
    FakeClock clock;
    TThreadTimeCounter counter(clock.Source());
    TTimePart part;
    counter.Start(tgNetwork, part);
    clock.now = 0xC0000000u;
    counter.Stop(part);
    counter.Stop(part);
    // Two stops of 0xC0000000 ticks each sum to 0x180000000, which kept in 32 bits is 0x80000000.
    EXPECT_EQ(counter.GetTime(tgNetwork), 0x80000000u);
}

TEST(TimeCounterTest, ResetAllDropsEverythingAndLaterStopsStartAgain) {
    FakeClock clock;
    TThreadTimeCounter counter(clock.Source());
    TTimePart part;
    counter.Start(tgDiskIO, part);
    clock.now = 700;
    counter.Stop(part);
    counter.ResetAll();
    EXPECT_EQ(counter.GetTime(tgDiskIO), 0u);
    clock.now = 1000;
    counter.Stop(part);  // started before the reset, stopped after it
    // Stop uses only the part's StartTime, which is 0 here, so after the reset the total is 1000 -
    // 0.
    EXPECT_EQ(counter.GetTime(tgDiskIO), 1000u);
}

TEST(TimeCounterTest, OverlappingIntervalsOfTwoThreadsBothCount) {
    FakeClock clock;
    TThreadTimeCounter counter(clock.Source());
    constexpr int Threads = 2;
    constexpr int Rounds = 1000;
    // Each thread measures Rounds intervals that the fake clock makes 1 ms long.
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            // Each thread waits until both have started, so that their Stops overlap.
            ++started;
            while (started < Threads) std::this_thread::yield();
            for (int i = 0; i < Rounds; ++i) {
                TTimePart part;
                part.GroupID = tgNetwork;
                // The fake clock stays at 0, so StartTime wraps to 0xFFFFFFFF and each Stop adds
                // exactly 1. The total is then Threads * Rounds = 2000 unless an addition is lost.
                part.StartTime = clock.now.load() - 1;
                counter.Stop(part);
                // A read between additions, racing the other thread's Stops.
                counter.GetTime(tgNetwork);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter.GetTime(tgNetwork), static_cast<std::uint32_t>(Threads * Rounds));
}

TEST(TimeCounterTest, RealTickCountMovesForward) {
    TThreadTimeCounter counter;
    TTimePart part;
    counter.Start(tgAll, part);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counter.Stop(part);
    EXPECT_GE(counter.GetTime(tgAll), 20u);
}

}  // namespace
