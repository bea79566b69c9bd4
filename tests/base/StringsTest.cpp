// The shared text helpers: one integer parser, case folding, percent-encoding.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/uStrings.h"

namespace brevant {
namespace {

// One row of the parameterised table: the text handed to ParseInt64 and the value it must give, or
// nullopt when the text must be refused.
struct TIntegerCase {
    const char* Text;
    std::optional<std::int64_t> Expected;
};

class ParseInt64Test : public ::testing::TestWithParam<TIntegerCase> {};

TEST_P(ParseInt64Test, ReadsOnlyWholeDecimalNumbers) {
    // The input text is streamed into the failure message so that a failing row shows which text
    // it was.
    EXPECT_EQ(ParseInt64(GetParam().Text), GetParam().Expected) << '"' << GetParam().Text << '"';
}

// Leading blanks and tabs are accepted, as are one sign directly before the digits and leading
// zeros read as decimal. Trailing blanks or line ends, a doubled or detached sign, hex, fractions,
// exponents and INT64_MAX plus one are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt64Test,
    ::testing::Values(TIntegerCase{"0", 0}, TIntegerCase{"42", 42}, TIntegerCase{"-42", -42}, TIntegerCase{"+42", 42},
                      TIntegerCase{"007", 7}, TIntegerCase{"  8080", 8080}, TIntegerCase{"\t-1", -1},
                      TIntegerCase{"9223372036854775807", INT64_MAX}, TIntegerCase{"-9223372036854775808", INT64_MIN},
                      // Anything but a whole number is no number.
                      TIntegerCase{"", std::nullopt}, TIntegerCase{"   ", std::nullopt},
                      TIntegerCase{"+", std::nullopt}, TIntegerCase{"-", std::nullopt},
                      TIntegerCase{"+-5", std::nullopt}, TIntegerCase{"++5", std::nullopt},
                      TIntegerCase{"--5", std::nullopt}, TIntegerCase{"5 ", std::nullopt},
                      TIntegerCase{"5\r\n", std::nullopt}, TIntegerCase{"12abc", std::nullopt},
                      TIntegerCase{"0x10", std::nullopt}, TIntegerCase{"1.5", std::nullopt},
                      TIntegerCase{"1e3", std::nullopt}, TIntegerCase{"9223372036854775808", std::nullopt},
                      TIntegerCase{"- 5", std::nullopt}));

// The bounds are those of the requested type: int32 takes 2147483647 but refuses one past either
// end. The unsigned 16-bit type refuses -1 yet takes its maximum 65535.
TEST(ParseIntegerTest, RefusesValuesOutsideTheType) {
    EXPECT_EQ(ParseInteger<std::int32_t>("2147483647"), 2147483647);
    EXPECT_EQ(ParseInteger<std::int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInteger<std::int32_t>("-2147483649"), std::nullopt);
    EXPECT_EQ(ParseInteger<std::uint16_t>("-1"), std::nullopt);
    EXPECT_EQ(ParseInteger<std::uint16_t>("65535"), 65535);
}

// Only ASCII letters change case; digits, punctuation and the bytes of a multi-byte UTF-8 letter
// pass through as they are.
TEST(CaseTest, FoldsAsciiOnlyAndLeavesOtherBytes) {
    EXPECT_EQ(LowerCase("Content-Type: TEXT/Plain 123"), "content-type: text/plain 123");
    EXPECT_EQ(UpperCase("ftpPassword"), "FTPPASSWORD");
    // UTF-8 of "Ä" and "ä" stays as it is.
    EXPECT_EQ(LowerCase("\xC3\x84X"), "\xC3\x84x");
    EXPECT_TRUE(SameTextIgnoringCase("Password", "pASSWORD"));
    EXPECT_FALSE(SameTextIgnoringCase("Password", "Passwort"));
    // A case-insensitive prefix is not a match, because the lengths differ; two empty strings do
    // match.
    EXPECT_FALSE(SameTextIgnoringCase("Pass", "Password"));
    EXPECT_TRUE(SameTextIgnoringCase("", ""));
}

// One percent-encoding row. Name labels the generated test, and Keep lists the characters besides
// letters and digits left unencoded. SpaceAsPlus turns a space into '+' rather than %20.
struct TEncodeCase {
    const char* Name;
    std::string Text;
    const char* Keep;
    bool SpaceAsPlus;
    std::string Expected;
};

class PercentEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(PercentEncodeTest, KeepsLettersDigitsAndTheGivenCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(PercentEncode(c.Text, c.Keep, c.SpaceAsPlus), c.Expected);
}

// In FormField '~' is not in Keep and becomes %7E, while FtpName keeps it. Every other byte is
// encoded on its own in upper-case hex, so the two UTF-8 bytes of 'ü' give %C3%BC, a NUL gives %00
// and '%' itself gives %25. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Cases, PercentEncodeTest,
                         ::testing::Values(TEncodeCase{"FormField", "a b&c=d*e~", "*-._", true, "a+b%26c%3Dd*e%7E"},
                                           TEncodeCase{"FtpName", "my file~1.zip", "-._~", false, "my%20file~1.zip"},
                                           TEncodeCase{"FilePath", "/tmp/a b/ü", "/-_.~", false, "/tmp/a%20b/%C3%BC"},
                                           TEncodeCase{"ControlAndHighBytes", std::string("\x00\x0A\xFF", 3), "", false,
                                                       "%00%0A%FF"},
                                           TEncodeCase{"PercentItself", "100%", "-", false, "100%25"},
                                           TEncodeCase{"Empty", "", "", true, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace brevant
