/*
 * Checks the plain helpers behind the send-file cost panel: the wording of credit counts, counting
 * recipient lines in the address text, which typed characters separate addresses, and the panel
 * state that ComputeCostPanel derives from a TCostPanelInput. Each test runs a table of cases and
 * traces the case, so a failure names it. For a panel that stays hidden, only its visibility is
 * checked.
 */
#include <gtest/gtest.h>

#include "utils/uSendFileCost.h"

using namespace brevant;

namespace {

// The singular is used for every count up to 1, including 0 and -1. The plural starts at 2.
TEST(SendFileCostTest, CreditsText) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 credit"}, {1, "1 credit"}, {2, "2 credits"}, {1000, "1000 credits"}, {-1, "-1 credit"}};
    for (auto& [n, text] : cases) EXPECT_EQ(CreditsText(n), text) << n;
}

TEST(SendFileCostTest, RecipientsAreLinesWithAnAt) {
    struct Case {
        std::string text;
        int lines;
        bool sendable;
    };
    const Case cases[] = {
        {"", 0, false},
        {"john", 0, false},
        {"@", 1, true},
        {"a@example.org", 1, true},
        // A comma and a blank typed between two addresses both became line breaks.
        {"a@example.org\r\n\r\nb@example.org", 2, true},
        {"a@example.org\nb@example.org\n", 2, true},
        {"a@example.org\rnobody\rb@x", 2, true},
        {"x@y@z", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountRecipientLines(c.text), c.lines);
        EXPECT_EQ(HasRecipientAddress(c.text), c.sendable);
    }
}

TEST(SendFileCostTest, Separators) {
    // Comma, space and semicolon separate addresses. Tab and newline do not, nor do the characters
    // found inside an address.
    for (char32_t c : {U',', U' ', U';'}) EXPECT_TRUE(IsRecipientSeparator(c));
    for (char32_t c : {U'a', U'@', U'.', U'\t', U'\n', U'-'}) EXPECT_FALSE(IsRecipientSeparator(c));
}

TEST(SendFileCostTest, CostPanelStates) {
    struct Case {
        const char* what;
        TCostPanelInput in;
        bool visible;
        std::int64_t required;
        std::string requiredText, balanceText;
        bool sendEnabled;
    };
    // Required is the cost per copy times the recipient lines, and an empty address text counts as
    // one copy: two lines at 3 give 6. Send is enabled while the balance covers Required (4 of 4
    // yes, 3 of 4 no). A refresh error replaces the balance text and disables Send. A true first
    // field, or a false second field, keeps the panel hidden.
    const Case cases[] = {
        {"still loading", {true, true, "a@b", 1, 10, ""}, false, 0, "", "", false},
        {"file gone", {false, false, "a@b", 1, 10, ""}, false, 0, "", "", false},
        {"no address costs one copy", {false, true, "", 3, 10, ""}, true, 3, "3 credits", "10 credits", true},
        {"two recipients", {false, true, "a@b\r\n\r\nc@d", 3, 10, ""}, true, 6, "6 credits", "10 credits", true},
        {"balance exactly enough", {false, true, "a@b\nc@d", 2, 4, ""}, true, 4, "4 credits", "4 credits", true},
        {"one short", {false, true, "a@b\nc@d", 2, 3, ""}, true, 4, "4 credits", "3 credits", false},
        {"single credit", {false, true, "a@b", 1, 1, ""}, true, 1, "1 credit", "1 credit", true},
        {"empty account", {false, true, "a@b", 1, 0, ""}, true, 1, "1 credit", "0 credit", false},
        {"refresh failed",
         {false, true, "a@b", 1, 0, "timeout"},
         true,
         1,
         "1 credit",
         "Error (click for details)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = ComputeCostPanel(c.in);
        EXPECT_EQ(s.Visible, c.visible);
        // The other fields of a hidden panel carry no meaning, so they are not compared.
        if (!c.visible) continue;
        EXPECT_EQ(s.Required, c.required);
        EXPECT_EQ(s.RequiredText, c.requiredText);
        EXPECT_EQ(s.BalanceText, c.balanceText);
        EXPECT_EQ(s.SendEnabled, c.sendEnabled);
    }
}

}  // namespace
