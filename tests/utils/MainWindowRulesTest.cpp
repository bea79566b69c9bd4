#include <gtest/gtest.h>

#include "utils/uMainWindowRules.h"

namespace brevant {
namespace {

struct SnapCase {
    const char* Name;
    TWindowPlacement Proposed;
    TWindowPlacement Expected;
};

// Work area 0,0 .. 1280,760 (a 40-pixel panel at the bottom); window 173 x 170.
const TScreenRect WorkArea{0, 0, 1280, 760};

TEST(SnapToWorkArea, FollowsTheFiveSteps) {
    const SnapCase cases[] = {
        {"free in the middle", {500, 300, 173, 170}, {500, 300, 173, 170}},
        {"21 px from the left stays", {21, 300, 173, 170}, {21, 300, 173, 170}},
        {"20 px from the left sticks", {20, 300, 173, 170}, {0, 300, 173, 170}},
        {"past the left sticks", {-50, 300, 173, 170}, {0, 300, 173, 170}},
        {"20 px from the right sticks", {1280 - 173 - 20, 300, 173, 170}, {1107, 300, 173, 170}},
        {"21 px from the right stays", {1280 - 173 - 21, 300, 173, 170}, {1086, 300, 173, 170}},
        {"past the right sticks", {1250, 300, 173, 170}, {1107, 300, 173, 170}},
        {"near the top sticks", {500, 15, 173, 170}, {500, 0, 173, 170}},
        {"past the bottom sticks above the panel", {500, 700, 173, 170}, {500, 590, 173, 170}},
        {"corner: top left", {-30, -30, 173, 170}, {0, 0, 173, 170}},
        {"corner: bottom right", {2000, 2000, 173, 170}, {1107, 590, 173, 170}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto got = SnapToWorkArea(c.Proposed, WorkArea);
        EXPECT_EQ(got.X, c.Expected.X);
        EXPECT_EQ(got.Y, c.Expected.Y);
        EXPECT_EQ(got.Width, c.Expected.Width);
        EXPECT_EQ(got.Height, c.Expected.Height);
    }
}

TEST(SnapToWorkArea, WorkAreaNotAtTheOrigin) {
    // A panel on the left and on top: the work area starts at 64,32.
    const TScreenRect offset{64, 32, 1280, 800};
    const auto got = SnapToWorkArea({70, 40, 173, 170}, offset);
    EXPECT_EQ(got.X, 64);
    EXPECT_EQ(got.Y, 32);
    // Far outside to the top left, it cannot leave the work area.
    const auto outside = SnapToWorkArea({-500, -500, 173, 170}, offset);
    EXPECT_EQ(outside.X, 64);
    EXPECT_EQ(outside.Y, 32);
}

TEST(SnapToWorkArea, WindowWiderThanTheWorkAreaKeepsItsLeftLast) {
    // Steps 1 and 2 both apply; the clamp puts the right edge last, so the
    // left edge ends up outside — the order the steps are given in.
    const TScreenRect narrow{0, 0, 100, 760};
    const auto got = SnapToWorkArea({10, 300, 173, 170}, narrow);
    EXPECT_EQ(got.X, 100 - 173);
}

TEST(GetProgressPercent, RoundsHalfToEvenAndClamps) {
    struct Case {
        std::int64_t Transferred, Total;
        int Expected;
    };
    const Case cases[] = {
        {0, 0, 0},  // nothing to transfer yet
        {5, 0, 0},  // total unknown
        {0, 100, 0},     {1, 3, 33},
        {2, 3, 67},      {1, 200, 0},                                           // 0.5 rounds to even 0
        {3, 200, 2},                                                            // 1.5 rounds to even 2
        {5, 200, 2},                                                            // 2.5 rounds to even 2
        {101, 200, 50},                                                         // 50.5 rounds to even 50
        {103, 200, 52},                                                         // 51.5 rounds to even 52
        {100, 100, 100}, {250, 100, 100},                                       // more than the total
        {-5, 100, 0},    {std::int64_t{1} << 50, (std::int64_t{1} << 51), 50},  // no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Transferred << "/" << c.Total);
        EXPECT_EQ(GetProgressPercent(c.Transferred, c.Total), c.Expected);
    }
}

}  // namespace
}  // namespace brevant
