/*
 * Checks the version text parser, the update decision built on it and the four-piece comparison.
 * Each table row runs under SCOPED_TRACE, so a failing row is reported by its input text.
 */
#include <gtest/gtest.h>

#include "support/uUpdateChecker.h"
#include "support/uVersion.h"

namespace brevant {
namespace {

struct TParseCase {
    const char* Text;
    TFileVersion Expected;
};

TEST(VersionTest, ParsesPiecesAndSeparators) {
    // Up to four pieces are read and missing ones become 0. A piece that is not wholly a number,
    // or that exceeds the integer range, becomes 0 but still takes its place. For example, "1..3"
    // has an empty piece between the dots, so 3 lands in Release and gives 1.0.3.0.
    const TParseCase cases[] = {
        {"2.1.0.15", {2, 1, 0, 15}},
        {"2.1.0.15\r\n", {2, 1, 0, 15}},
        {"2.1.0.15\n", {2, 1, 0, 15}},
        {"3", {3, 0, 0, 0}},
        {"2.1", {2, 1, 0, 0}},
        {"2.x.0.0", {2, 0, 0, 0}},
        {"2 1\t0\r\n\r\n7", {2, 1, 0, 7}},  // a run of blanks and controls is one separator
        {"1.2.3.4.5.6", {1, 2, 3, 4}},      // further pieces are ignored
        {"", {0, 0, 0, 0}},
        {"10.20.30.40 beta", {10, 20, 30, 40}},
        {"1.2b.3.4", {1, 0, 3, 4}},       // a piece is a number only as a whole
        {"99999999999.1", {0, 1, 0, 0}},  // beyond an integer is not a number
        {"1..3", {1, 0, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TFileVersion v = ParseVersion(c.Text);
        EXPECT_EQ(v.Major, c.Expected.Major);
        EXPECT_EQ(v.Minor, c.Expected.Minor);
        EXPECT_EQ(v.Release, c.Expected.Release);
        EXPECT_EQ(v.Build, c.Expected.Build);
    }
}

struct TCheckCase {
    const char* Local;
    const char* Remote;
    TUpdateCheckResult Expected;
};

TEST(VersionTest, DecidesWhetherAnUpdateIsNeeded) {
    using R = TUpdateCheckResult;
    const TCheckCase cases[] = {
        {"2.1.0.15", "2.1.0.16", R::ucrNeedsUpdate}, {"2.1.0.15", "2.1.0.15\r\n", R::ucrCurrent},
        {"2.1.0.15", "2.1.0.15", R::ucrCurrent},     {"2.1.0.15", "2.0.9.99", R::ucrCurrent},  // never a downgrade
        {"2.9.9.9", "3", R::ucrNeedsUpdate},         {"2.1.0.0", "2.1", R::ucrCurrent},
        {"1.9.0.0", "2.x.0.0", R::ucrNeedsUpdate},   {"2.0.0.0", "2.x.0.0", R::ucrCurrent},
        {"2.1.0.15", "", R::ucrUnchanged},           // failed check or empty file
        {"1.0.0.9", "1.0.0.10", R::ucrNeedsUpdate},  // numbers, not text
        {"1.10.0.0", "1.9.0.0", R::ucrCurrent},      {"1.0.0.1", "not a version", R::ucrCurrent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Local) + " / " + c.Remote);
        EXPECT_EQ(EvaluateUpdateCheck(c.Local, c.Remote), c.Expected);
        // NeedsUpdate is true only for ucrNeedsUpdate, so ucrUnchanged also means no update.
        EXPECT_EQ(NeedsUpdate(c.Local, c.Remote), c.Expected == R::ucrNeedsUpdate);
    }
}

TEST(VersionTest, ComparesMajorFirst) {
    EXPECT_LT(CompareVersions({1, 9, 9, 9}, {2, 0, 0, 0}), 0);
    EXPECT_GT(CompareVersions({2, 0, 0, 1}, {2, 0, 0, 0}), 0);
    EXPECT_EQ(CompareVersions({2, 0, 0, 0}, {2, 0, 0, 0}), 0);
    // The comparison is signed: a negative Major sorts below 0.
    EXPECT_LT(CompareVersions({-1, 0, 0, 0}, {0, 0, 0, 0}), 0);
}

}  // namespace
}  // namespace brevant
