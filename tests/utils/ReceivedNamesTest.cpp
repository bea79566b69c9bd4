// Names from a sender or the service, before they name a file of the
// recipient's: one element, visible for what it is, never hidden.

#include <gtest/gtest.h>

#include <string>

#include "base/uExceptions.h"
#include "utils/uReceivedNames.h"

namespace brevant {
namespace {

struct TNameCase {
    const char* Given;
    const char* Expected;  // nullptr: refused
};

TEST(SafeReceivedNameTest, KeepsOnlyTheLastElementAndRefusesUnusableNames) {
    const TNameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"C:\\Users\\ann\\a b.txt", "a b.txt"},
        {"/abs/path/x", "x"},
        {"名前.txt", "名前.txt"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"dir/", nullptr},
        {"a/..", nullptr},
        {"   ", nullptr},
        {"bad\nname", nullptr},
        {"tab\tname", nullptr},
        {"del\x7fname", nullptr},
        {"c1\xC2\x85name", nullptr},  // U+0085, a C1 control
        {"c1\xC2\x9Fname", nullptr},  // U+009F
        {"report\xE2\x80\xAE"
         "fdp.exe",
         nullptr},                                                       // U+202E right-to-left override
        {"lre\xE2\x80\xAAname", nullptr},                                // U+202A
        {"isolate\xE2\x81\xA6name", nullptr},                            // U+2066
        {"isolate\xE2\x81\xA9name", nullptr},                            // U+2069
        {"latin\xC2\xA0\xC3\xA9.txt", "latin\xC2\xA0\xC3\xA9.txt"},      // a single U+00A0, and U+00E9, are fine
        {"dash\xE2\x80\x94name", "dash\xE2\x80\x94name"},                // U+2014 is fine
        {"real\xEF\xBF\xBDreplacement", "real\xEF\xBF\xBDreplacement"},  // U+FFFD as sent
        // Hidden names, shell start-up files among them, never keep their dot.
        {".bash_aliases", "_bash_aliases"},
        {".profile", "_profile"},
        {"..hidden", "__hidden"},
        {"dir/.bashrc", "_bashrc"},
        {"  .bashrc", "_bashrc"},
        {"report.v2.pdf", "report.v2.pdf"},
        // Invisible characters (format characters, category Cf) show as "_".
        {"pay\xE2\x80\x8Bpal.pdf", "pay_pal.pdf"},  // U+200B zero-width space
        {"rlm\xE2\x80\x8F.pdf", "rlm_.pdf"},        // U+200F right-to-left mark
        {"alm\xD8\x9C.pdf", "alm_.pdf"},            // U+061C Arabic letter mark
        {"bom\xEF\xBB\xBF.pdf", "bom_.pdf"},        // U+FEFF
        {"soft\xC2\xADhyphen", "soft_hyphen"},      // U+00AD
        {"tag\xF3\xA0\x80\x81.pdf", "tag_.pdf"},    // U+E0001
        // Line and paragraph separators.
        {"invoice.pdf\xE2\x80\xA8.sh", "invoice.pdf_.sh"},  // U+2028
        {"invoice.pdf\xE2\x80\xA9.sh", "invoice.pdf_.sh"},  // U+2029
        // Slash and backslash look-alikes never separate, and never read as a path.
        {"a\xE2\x88\x95"
         "b",
         "a_b"},  // U+2215
        {"a\xE2\x81\x84"
         "b",
         "a_b"},  // U+2044
        {"a\xE2\xA7\xB8"
         "b",
         "a_b"},  // U+29F8
        {"a\xEF\xBC\x8F"
         "b",
         "a_b"},  // U+FF0F
        {"a\xEF\xBC\xBC"
         "b",
         "a_b"},  // U+FF3C
        // Runs of blanks become one space; blanks at the ends go.
        {"invoice.pdf                                                            .sh", "invoice.pdf .sh"},
        {"a \xC2\xA0\xE3\x80\x80 b", "a b"},  // space, U+00A0, U+3000, space
        {" report.pdf ", "report.pdf"},
        // Bytes that are not UTF-8.
        {"bad\xC3(utf8", "bad_(utf8"},
        {"\xFF\xFE", "__"},
        // Fillers and joiners that show nothing, though not format characters.
        {"hangul\xE3\x85\xA4"
         "filler",
         "hangul_filler"},                // U+3164
        {"cgj\xCD\x8F.pdf", "cgj_.pdf"},  // U+034F
        {"a\xE2\x88\x96"
         "b",
         "a_b"},  // U+2216 set minus, a backslash look-alike
        // A variation selector only picks a glyph: an emoji's name keeps it.
        {"\xE2\x9D\xA4\xEF\xB8\x8F.jpg", "\xE2\x9D\xA4\xEF\xB8\x8F.jpg"},
    };
    for (const auto& c : cases) {
        if (c.Expected) {
            EXPECT_EQ(SafeReceivedName(c.Given), c.Expected) << c.Given;
        } else {
            EXPECT_THROW(SafeReceivedName(c.Given), EUserError) << c.Given;
        }
    }
}

// The division slash of "..∕..∕.bashrc" is replaced, so the name is one
// element whatever reads it later.
TEST(SafeReceivedNameTest, SlashLookAlikesNeverSurvive) {
    for (const char* lookAlike : {"\xE2\x81\x84", "\xE2\x88\x95", "\xE2\xA7\xB8", "\xEF\xBC\x8F", "\xEF\xBC\xBC"}) {
        const std::string name = SafeReceivedName(std::string("..") + lookAlike + ".." + lookAlike + ".bashrc");
        EXPECT_EQ(name, "___.._.bashrc") << lookAlike;
    }
}

// A name longer than a file system allows is cut, keeping its extension and
// whole characters, with room left for the partial, journal and numbered names.
TEST(SafeReceivedNameTest, ShortensLongNamesKeepingTheExtension) {
    const std::string plain = SafeReceivedName(std::string(296, 'a') + ".pdf");
    EXPECT_LE(plain.size(), MaxReceivedNameBytes);
    EXPECT_EQ(plain.substr(plain.size() - 4), ".pdf");
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";  // 300 bytes of U+00E9
    const std::string cut = SafeReceivedName(wide + ".txt");
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << "a character was cut in two";
    EXPECT_EQ(SafeReceivedName(std::string(200, 'b') + ".pdf"), std::string(200, 'b') + ".pdf");
}

// A part of a path in a received folder follows the same rules, except that
// it never refuses (a control becomes "_"), keeps its blanks and its length.
TEST(SafeReceivedPartTest, CleansAsASingleNameWithoutRefusingOrCutting) {
    const TNameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {".profile", "_profile"},
        {"..hidden", "__hidden"},
        {"bad\nname", "bad_name"},
        {"tab\tname", "tab_name"},
        {"report\xE2\x80\xAE"
         "fdp.exe",
         "report_fdp.exe"},
        {"pay\xE2\x80\x8Bpal.pdf", "pay_pal.pdf"},
        {"hangul\xE3\x85\xA4"
         "filler",
         "hangul_filler"},
        {"back\\slash", "back_slash"},
        {"a\xEF\xBC\x8F"
         "b",
         "a_b"},
        {"  two  blanks  ", "  two  blanks  "},
        {"bad\xC3(utf8", "bad_(utf8"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeReceivedPart(c.Given), c.Expected) << c.Given;
    const std::string longName = std::string(250, 'x') + ".txt";
    EXPECT_EQ(SafeReceivedPart(longName), longName);
}

}  // namespace
}  // namespace brevant
