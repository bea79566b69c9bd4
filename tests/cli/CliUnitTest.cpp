// Argument parsing, progress texts, terminal answers and error texts of brevant-cli.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cli/uCliApplication.h"
#include "cli/uCliOptions.h"
#include "cli/uCliProgress.h"
#include "cli/uCliPrompter.h"
#include "net/uNetErrors.h"
#include "utils/uUtils.h"

namespace brevant::cli {
namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------- parsing

struct TParseCase {
    // Name becomes the instantiated test's name suffix, so it must be unique and a valid
    // identifier.
    const char* Name;
    Args Arguments;
    // Runs the expectations for this case on the parsed options.
    std::function<void(const TCliOptions&)> Check;
};

class ParseTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseTest, Parses) {
    const auto& c = GetParam();
    // A usage error thrown here escapes and fails the case, so every case in this suite must
    // parse.
    TCliOptions options = ParseCommandLine(c.Arguments);
    c.Check(options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        TParseCase{"SendWithEverything",
                   {"send", "a b.bin", "--to", "x@y.z", "--to=p@q.r", "--subject", "S", "--message", "", "--billing",
                    "B7", "--encrypt", "--password-file", "pw.txt"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Send);
                       EXPECT_EQ(o.Files, (Args{"a b.bin"}));
                       // The option may repeat, in both the spaced and the "=" form, and values
                       // accumulate in order.
                       EXPECT_EQ(o.To, (Args{"x@y.z", "p@q.r"}));
                       EXPECT_EQ(o.Subject, "S");
                       EXPECT_TRUE(o.HasSubject);
                       EXPECT_TRUE(o.HasMessage);  // given empty on purpose
                       EXPECT_EQ(o.Message, "");
                       EXPECT_EQ(o.Billing, "B7");
                       EXPECT_TRUE(o.Encrypt);
                       EXPECT_EQ(o.PasswordFile, "pw.txt");
                       // Stats stays false unless given.
                       EXPECT_FALSE(o.Stats);
                   }},
        TParseCase{"SendWithStats",
                   {"send", "f", "--to", "a@b.c", "--stats"},
                   [](const TCliOptions& o) { EXPECT_TRUE(o.Stats); }},
        TParseCase{"PickupWithStats", {"pickup", "c", "--stats"}, [](const TCliOptions& o) { EXPECT_TRUE(o.Stats); }},
        TParseCase{"SendDefaults",
                   {"--deployment", "d.ini", "send", "f", "--to", "a@b.c, d@e.f;g@h.i"},
                   [](const TCliOptions& o) {
                       // A global option may come before the command.
                       EXPECT_EQ(o.DeploymentFile, "d.ini");
                       // One value is split on commas, semicolons and blanks into three addresses.
                       EXPECT_EQ(o.To, (Args{"a@b.c", "d@e.f", "g@h.i"}));
                       EXPECT_FALSE(o.HasSubject);
                       EXPECT_FALSE(o.HasMessage);
                       EXPECT_FALSE(o.Encrypt);
                   }},
        TParseCase{"DashFileAfterDoubleDash",
                   {"send", "--to", "a@b.c", "--", "--odd"},
                   [](const TCliOptions& o) { EXPECT_EQ(o.Files, (Args{"--odd"})); }},
        TParseCase{"SendSeveralFilesAndFolders",
                   {"send", "a.txt", "--to", "a@b.c", "Holiday/", "b c.pdf"},
                   [](const TCliOptions& o) { EXPECT_EQ(o.Files, (Args{"a.txt", "Holiday/", "b c.pdf"})); }},
        TParseCase{"PickupUnpacksByDefault",
                   {"pickup", "c"},
                   [](const TCliOptions& o) { EXPECT_FALSE(o.NoUnpack); }},
        TParseCase{"PickupWithoutUnpacking",
                   {"pickup", "c", "--no-unpack"},
                   [](const TCliOptions& o) { EXPECT_TRUE(o.NoUnpack); }},
        TParseCase{"PickupKeepsBlanks",
                   {"pickup", " Ab12 ", "--dir", "/tmp/x"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Pickup);
                       // The code keeps its surrounding blanks; parsing does not trim it.
                       EXPECT_EQ(o.FileID, " Ab12 ");
                       EXPECT_EQ(o.Dir, "/tmp/x");
                   }},
        TParseCase{"Login",
                   {"login", "--user", "u", "--email", "u@x.org"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Login);
                       EXPECT_EQ(o.UserName, "u");
                       EXPECT_EQ(o.EMail, "u@x.org");
                   }},
        TParseCase{"Register",
                   {"register", "--first-name", "Ann", "--last-name", "Lee"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Register);
                       EXPECT_EQ(o.FirstName, "Ann");
                       EXPECT_EQ(o.LastName, "Lee");
                   }},
        TParseCase{"Account", {"account"}, [](const TCliOptions& o) { EXPECT_EQ(o.Command, TCliCommand::Account); }},
        TParseCase{"History",
                   {"history"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::History);
                       EXPECT_FALSE(o.Json);
                   }},
        TParseCase{"HistoryJson", {"history", "--json"}, [](const TCliOptions& o) { EXPECT_TRUE(o.Json); }},
        TParseCase{"SettingsGet",
                   {"settings", "get", "ThreadsCount"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::SettingsGet);
                       EXPECT_EQ(o.Key, "ThreadsCount");
                   }},
        TParseCase{"SettingsSet",
                   {"settings", "set", "DownloadDir", "/a b/c"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::SettingsSet);
                       EXPECT_EQ(o.Key, "DownloadDir");
                       // A value with spaces stays one argument.
                       EXPECT_EQ(o.Value, "/a b/c");
                   }},
        TParseCase{"HelpWinsOverEverything",
                   {"send", "--bogus", "-h"},
                   [](const TCliOptions& o) { EXPECT_EQ(o.Command, TCliCommand::Help); }},
        TParseCase{"HelpCommand", {"help"}, [](const TCliOptions& o) { EXPECT_EQ(o.Command, TCliCommand::Help); }},
        TParseCase{"VersionWinsOverEverything",
                   {"send", "--bogus", "--version"},
                   [](const TCliOptions& o) { EXPECT_EQ(o.Command, TCliCommand::Version); }},
        TParseCase{"QuietLongAndShort",
                   {"-q", "pickup", "c", "--quiet"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Pickup);
                       EXPECT_TRUE(o.Quiet);
                   }},
        TParseCase{"NotQuietByDefault", {"account"}, [](const TCliOptions& o) { EXPECT_FALSE(o.Quiet); }},
        TParseCase{"PasswordFromStandardInput",
                   {"login", "--password-file", "-"},
                   [](const TCliOptions& o) { EXPECT_EQ(o.PasswordFile, "-"); }},
        TParseCase{"InstalledQuietly",
                   {"/installed", "--quiet"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::None);
                       // With only the install flag, the command stays None instead of the "no
                       // command" usage error given for an empty command line.
                       EXPECT_TRUE(o.Installed);
                   }},
        TParseCase{"InstalledAlone",
                   {"/installed"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::None);
                       EXPECT_TRUE(o.Installed);
                   }},
        TParseCase{"InstalledWithCommand",
                   {"--installed", "account"},
                   [](const TCliOptions& o) {
                       EXPECT_EQ(o.Command, TCliCommand::Account);
                       // The install flag also accepts the double-dash form and combines with a
                       // command.
                       EXPECT_TRUE(o.Installed);
                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TUsageCase {
    const char* Name;
    Args Arguments;
    // A substring the error text must contain.
    const char* MessagePart;
};

class UsageErrorTest : public ::testing::TestWithParam<TUsageCase> {};

TEST_P(UsageErrorTest, Refuses) {
    const auto& c = GetParam();
    try {
        // Only EUsageError is caught; any other exception escapes and fails the test, as does
        // parsing successfully.
        ParseCommandLine(c.Arguments);
        FAIL() << "parsed";
    } catch (const EUsageError& e) {
        EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(TUsageCase{"Nothing", {}, "no command"},
                      TUsageCase{"UnknownCommand", {"upload", "f"}, "unknown command"},
                      TUsageCase{"UnknownOption", {"account", "--verbose"}, "unknown option --verbose"},
                      TUsageCase{"SendWithoutTo", {"send", "f"}, "--to"},
                      TUsageCase{"SendWithEmptyTo", {"send", "f", "--to", " , "}, "--to needs an address"},
                      TUsageCase{"SendWithoutFile", {"send", "--to", "a@b.c"}, "one or more FILEs"},
                      TUsageCase{"SendAnEmptyFile", {"send", "f", "", "--to", "a@b.c"}, "a FILE is empty"},
                      TUsageCase{
                          "NoUnpackForASend", {"send", "f", "--to", "a@b.c", "--no-unpack"}, "does not apply to send"},
                      TUsageCase{"MissingValue", {"send", "f", "--to"}, "needs a value"},
                      TUsageCase{"PasswordOnCommandLine", {"login", "--password", "secret"}, "never taken"},
                      TUsageCase{"PasswordInline", {"login", "--password=secret"}, "never taken"},
                      TUsageCase{"PasswordSetting", {"settings", "set", "password", "x"}, "never taken"},
                      TUsageCase{"PickupWithoutCode", {"pickup"}, "one CODE"},
                      TUsageCase{"EmptyPasswordFile", {"login", "--password-file="}, "needs a file"},
                      TUsageCase{"QuietWithValue", {"account", "--quiet=yes"}, "takes no value"},
                      TUsageCase{"PickupEmptyCode", {"pickup", ""}, "empty"},
                      TUsageCase{"OptionOfOtherCommand", {"pickup", "c", "--to", "a@b.c"}, "does not apply to pickup"},
                      TUsageCase{"StatsWithoutTransfer", {"account", "--stats"}, "does not apply to account"},
                      TUsageCase{"FlagWithValue", {"send", "f", "--to", "a@b.c", "--encrypt=yes"}, "takes no value"},
                      TUsageCase{"AccountArgument", {"account", "extra"}, "takes no argument"},
                      TUsageCase{"HistoryArgument", {"history", "all"}, "takes no argument"},
                      TUsageCase{"JsonOfOtherCommand", {"account", "--json"}, "does not apply to account"},
                      TUsageCase{"SettingsNoAction", {"settings"}, "get KEY"},
                      TUsageCase{"SettingsBadAction", {"settings", "list"}, "unknown action"},
                      TUsageCase{"SettingsKeyBreaksIni", {"settings", "set", "a=b", "1"}, "not a settings key"},
                      TUsageCase{"SettingsSection", {"settings", "get", "[Brevant]"}, "not a settings key"},
                      TUsageCase{"SettingsValueLineBreak", {"settings", "set", "Key", "a\nb"}, "line break"},
                      TUsageCase{"SettingsGetTwoKeys", {"settings", "get", "a", "b"}, "one KEY"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SplitRecipientsTest, SeparatorsOfTheSendDialog) {
    struct {
        const char* Text;
        Args Expected;
    } cases[] = {
        {"a@b.c", {"a@b.c"}},
        {"a@b.c, d@e.f", {"a@b.c", "d@e.f"}},
        {";;a@b.c;\td@e.f  ", {"a@b.c", "d@e.f"}},
        {"@", {"@"}},
        {"  ", {}},
    };
    // Commas, semicolons, tabs and spaces all separate; empty pieces are dropped; "@" is kept
    // because no address check is made; all blanks give an empty list.
    for (const auto& c : cases) EXPECT_EQ(SplitRecipients(c.Text), c.Expected) << c.Text;
}

// ---------------------------------------------------------------- progress

TEST(ProgressTest, PercentRoundsHalfToEvenAndClamps) {
    struct {
        std::int64_t Total, Transferred;
        int Expected;
    } cases[] = {
        {0, 0, 0},       {0, 50, 0},   {100, 50, 50},   {200, 1, 0},                       // 0.5
        {200, 3, 2},                                                                       // 1.5
        {200, 5, 2},                                                                       // 2.5
        {100, 150, 100}, {100, -5, 0}, {100, 100, 100}, {5000000000LL, 2500000000LL, 50},  // beyond 32 bits
    };
    // Worked cases: 1 of 200 is 0.5 and rounds to 0, 3 of 200 is 1.5 and rounds to 2, 5 of 200 is
    // 2.5 and rounds to 2. Above-total values give 100, negatives 0, a zero total 0, and totals
    // past 32 bits still give 50.
    for (const auto& c : cases)
        EXPECT_EQ(GetProgressPercent(c.Total, c.Transferred), c.Expected) << c.Total << " " << c.Transferred;
}

TEST(ProgressTest, LineAndCreditTexts) {
    // Uploading is shown as "UP" and downloading as "Down", followed by "<percent>% @ <speed>,
    // <remaining>".
    EXPECT_EQ(FormatProgressLine(tmsUploading, 42, "6.67 Mbit/sec", "1 minute(s) left"),
              "UP 42% @ 6.67 Mbit/sec, 1 minute(s) left");
    EXPECT_EQ(FormatProgressLine(tmsDwnoading, 0, "0.00 Mbit/sec", "\u221E"), "Down 0% @ 0.00 Mbit/sec, \u221E");
    struct {
        std::int64_t Credits;
        const char* Text;
    } credits[] = {{0, "0 credit"}, {1, "1 credit"}, {2, "2 credits"}, {-1, "-1 credit"}, {150, "150 credits"}};
    for (const auto& c : credits) EXPECT_EQ(FormatCredits(c.Credits), c.Text);
}

// Flushes and rewinds, so reading starts at the beginning; tmpfile opens for update, so the same
// stream can be read back.
std::string Captured(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    return text;
}

TEST(ProgressTest, PrinterWithoutTerminalWritesEachTenthOnce) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    TProgressPrinter printer(f, false);
    // The printer writes a line only on entering a new tens bucket: 0 prints, 3 and 9 stay in
    // bucket 0, 10 prints, 15 is skipped, 55 prints, the first 100 prints and the second does not.
    for (int p : {0, 3, 9, 10, 15, 55, 100, 100}) printer.Show(tmsUploading, p, "s", "r");
    // An idle state adds no line, even at 100.
    printer.Show(tmsIdle, 100, "s", "r");
    printer.Finish();
    EXPECT_EQ(Captured(f), "UP 0% @ s, r\nUP 10% @ s, r\nUP 55% @ s, r\nUP 100% @ s, r\n");
    std::fclose(f);
}

TEST(ProgressTest, PrinterOnTerminalRewritesOneLine) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // On a terminal each line starts with a carriage return, so it overwrites the one before.
    TProgressPrinter printer(f, true);
    printer.Show(tmsDwnoading, 5, "10.00 Mbit/sec", "Less than a minute");
    printer.Show(tmsDwnoading, 6, "9.00 Mbit/sec", "x");
    printer.Finish();
    printer.Finish();  // a second end adds nothing
    std::string first = "Down 5% @ 10.00 Mbit/sec, Less than a minute";
    std::string second = "Down 6% @ 9.00 Mbit/sec, x";
    // The first line is 44 columns and the second 26, so 18 blanks wipe the leftover tail; Finish
    // writes the only newline.
    EXPECT_EQ(Captured(f), "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\n");
    std::fclose(f);
}

// A progress line wider than the terminal wraps, and every rewrite then leaves
// a new row behind: the line is shortened to leave the last column free.
TEST(ProgressTest, LineIsShortenedToTheTerminalWidth) {
    // 9 for "UP 42% @ ", 13 for the speed, 2 for ", " and 16 for the time left.
    const std::string full = "UP 42% @ 6.67 Mbit/sec, 1 minute(s) left";  // 40 columns
    struct {
        int Columns;
        std::string Expected;
    } cases[] = {
        {0, full},                       // unknown width: the whole line
        {80, full},                      //
        {41, full},                      // the last column stays free
        {40, "UP 42% @ 6.67 Mbit/sec"},  // without the time left
        {23, "UP 42% @ 6.67 Mbit/sec"},
        {22, "UP 42%"},  // without the speed
        {7, "UP 42%"},
        {4, "UP "},  // cut
        {1, ""},
    };
    // The line must stay strictly narrower than the width. At 41 the full 40 columns fit. At 40
    // the time left is dropped, giving 22 columns, which fits down to a width of 23. At 22 the
    // speed is dropped, giving 6, which fits down to 7. Below that the text is cut, and a width of
    // 1 leaves nothing. Zero means the width is unknown.
    for (const auto& c : cases) {
        std::string line = FitProgressLine(tmsUploading, 42, "6.67 Mbit/sec", "1 minute(s) left", c.Columns);
        EXPECT_EQ(line, c.Expected) << c.Columns;
        if (c.Columns > 0) {
            EXPECT_LT(TextColumns(line), static_cast<std::size_t>(c.Columns)) << c.Columns;
        }
    }
    // A character of several bytes takes one column and is never cut in half.
    EXPECT_EQ(TextColumns("Down 0% @ 0.00 Mbit/sec, \u221E"), 26u);
    EXPECT_EQ(FitProgressLine(tmsDwnoading, 0, "0.00 Mbit/sec", "\u221E", 27), "Down 0% @ 0.00 Mbit/sec, \u221E");
}

TEST(ProgressTest, PrinterFollowsANarrowerTerminalAndQuietPrintsNothing) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int columns = 80;
    // The width function is asked again on each Show, so a resized terminal takes effect at the
    // next line.
    TProgressPrinter printer(f, true, [&] { return columns; });
    printer.Show(tmsUploading, 1, "6.67 Mbit/sec", "1 minute(s) left");
    columns = 20;
    printer.Show(tmsUploading, 2, "6.67 Mbit/sec", "1 minute(s) left");
    printer.Finish();
    // The blanks that cover the longer line stop before the last column too.
    EXPECT_EQ(Captured(f), "\rUP 1% @ 6.67 Mbit/sec, 1 minute(s) left\rUP 2%" + std::string(14, ' ') + "\n");
    std::fclose(f);

    // A null stream turns the printer off: Show and Finish must write nothing and not fail.
    TProgressPrinter quiet(nullptr, true, [] { return 80; });
    quiet.Show(tmsUploading, 1, "s", "r");
    quiet.Finish();  // nothing to write to, nothing fails
}

// ---------------------------------------------------------------- terminal answers

// A terminal whose input is a script of lines; everything said is kept.
class TScriptedTerminal : public ITerminal {
public:
    TScriptedTerminal(bool interactive, std::deque<std::string> lines)
        : FInteractive(interactive),
          Lines(std::move(lines)) {}
    bool Interactive() override { return FInteractive; }
    // Every call is recorded, even when the script is used up; then false is returned, which the
    // prompter sees as the end of input.
    bool ReadLine(const std::string& prompt, bool echo, std::string& line) override {
        Prompts.push_back(prompt);
        Echo.push_back(echo);
        if (Lines.empty()) return false;
        line = Lines.front();
        Lines.pop_front();
        return true;
    }
    // Each message gets its own newline, so tests can search Said for any piece.
    void Say(const std::string& text) override { Said += text + "\n"; }
    bool ReadInterrupted() override { return CtrlC; }

    // Decides whether the prompter treats this as a person at a terminal.
    bool FInteractive;
    bool CtrlC = false;  // the end of the lines is Ctrl-C, not the end of the input
    // The lines not yet read; tests check its size to prove what was consumed.
    std::deque<std::string> Lines;
    // One entry for each ReadLine call, recorded in the same order as Echo.
    std::vector<std::string> Prompts;
    std::vector<bool> Echo;
    std::string Said;
};

TEST(ButtonAnswerTest, NamesOnlyTheButtonsShown) {
    struct {
        unsigned Flags;
        const char* Answer;
        int Expected;
    } cases[] = {
        {mbYesNo, "y", idYes},
        {mbYesNo, " YES ", idYes},
        {mbYesNo, "n", idNo},
        {mbYesNo, "no", idNo},
        {mbYesNo, "c", 0},
        {mbYesNo, "yep", 0},
        {mbYesNo, "", 0},
        {mbYesNoCancel, "c", idCancel},
        {mbOKCancel, "o", idOK},
        {mbAbortRetryIgnore, "i", idIgnore},
        {mbRetryCancel, "retry", idRetry},
        {mbRetryCancel, "y", 0},
    };
    // Answers are trimmed and case-insensitive, either the whole word or its first letter. A
    // letter of a button not shown gives 0 (for example "c" with Yes/No, "y" with Retry/Cancel),
    // as do partial words and empty input.
    for (const auto& c : cases) EXPECT_EQ(ParseButtonAnswer(c.Flags, c.Answer), c.Expected) << c.Answer;
    // Icon bits in the flags do not change the choices listed.
    EXPECT_EQ(ButtonChoices(mbYesNo | mbIconQuestion), "[Y]es/[N]o");
    EXPECT_EQ(ButtonChoices(mbAbortRetryIgnore), "[A]bort/[R]etry/[I]gnore");
}

// Nobody to answer: never the default (Yes would overwrite or retry for
// ever); the core is told nobody answered and the cautious answer is said.
TEST(PrompterTest, MessageBoxWithoutTerminalAnswersNobodyAndSaysTheCautiousAnswer) {
    struct {
        unsigned Flags;
        const char* Named;
    } cases[] = {
        {mbYesNo | mbIconQuestion, "\"No\""},
        {mbYesNo | mbDefButton1, "\"No\""},
        {mbRetryCancel, "\"Cancel\""},
    };
    for (const auto& c : cases) {
        // The scripted "y" must stay unread, because a non-interactive prompter never reads
        // standard input for a question.
        auto terminal = std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{"y"});
        TCliPrompter prompter(terminal, "");
        EXPECT_EQ(prompter.AskMessageBox("Overwrite?", c.Flags), idNoAnswer);
        EXPECT_NE(terminal->Said.find("Overwrite?"), std::string::npos);
        EXPECT_NE(terminal->Said.find("No terminal"), std::string::npos);
        EXPECT_NE(terminal->Said.find(c.Named), std::string::npos) << terminal->Said;
        EXPECT_EQ(terminal->Lines.size(), 1u) << "standard input was read";
    }
}

// Ctrl-C at a question cancels; it is never taken for the default answer.
TEST(PrompterTest, CtrlCAtAQuestionCancels) {
    auto terminal = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"maybe"});
    terminal->CtrlC = true;
    TCliPrompter prompter(terminal, "");
    // The script's line is not understood, so the prompter asks again, and the interruption then
    // ends the question with EAbort.
    EXPECT_THROW(prompter.AskMessageBox("Overwrite?", mbYesNo | mbIconWarning), EAbort);
}

TEST(PrompterTest, MessageBoxAtTerminalAsksUntilUnderstood) {
    struct {
        std::deque<std::string> Lines;
        unsigned Flags;
        int Expected;
    } cases[] = {
        {{"maybe", "n"}, mbYesNo, idNo},
        {{""}, mbYesNo | mbDefButton2, idNo},  // Enter: the default
        {{}, mbYesNo, idNoAnswer},             // end of input: nobody answers
        {{"r"}, mbRetryCancel, idRetry},
    };
    for (auto& c : cases) {
        auto terminal = std::make_shared<TScriptedTerminal>(true, c.Lines);
        TCliPrompter prompter(terminal, "");
        // "maybe" is not understood and the question is asked again; an empty answer takes the
        // default (button 2, No); an empty script gives idNoAnswer; "r" is Retry.
        EXPECT_EQ(prompter.AskMessageBox("Question", c.Flags), c.Expected);
    }
    auto terminal = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"x"});
    TCliPrompter prompter(terminal, "");
    EXPECT_EQ(prompter.AskMessageBox("Just so you know", mbOK | mbIconInformation), idOK);
    // An OK-only box returns idOK at once and reads nothing.
    EXPECT_TRUE(terminal->Prompts.empty()) << "an OK box needs no answer";
}

TEST(PrompterTest, PasswordSources) {
    test::TTempDir dir;
    test::WriteWholeFile(dir.File("pw"), "s3cret pass\r\nsecond line\n");
    test::WriteWholeFile(dir.File("empty"), "");

    {  // the file wins over everything, and is read again for each question
        auto terminal = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"typed"});
        TCliPrompter prompter(terminal, dir.File("pw"));
        // Only the first line of the file is used, without its CR LF.
        EXPECT_EQ(prompter.GetPassword("Password: ", true), "s3cret pass");
        EXPECT_EQ(prompter.GetPassword("Password: ", false), "s3cret pass");
        EXPECT_TRUE(terminal->Prompts.empty());
    }
    {
        TCliPrompter prompter(std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{}), dir.File("empty"));
        // An empty file gives an empty password, not an error.
        EXPECT_EQ(prompter.GetPassword("Password: ", false), "");
    }
    {
        TCliPrompter prompter(std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{}), dir.File("none"));
        // A password file that does not exist is a user error, not a prompt for input.
        EXPECT_THROW(prompter.GetPassword("Password: ", false), EUserError);
    }
    {  // typed twice without echo
        auto terminal = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"abc", "abc"});
        TCliPrompter prompter(terminal, "");
        // With the second argument true, a terminal asks twice, both times without echo, and both
        // answers must match; a mismatch throws EUserError.
        EXPECT_EQ(prompter.GetPassword("Password: ", true), "abc");
        EXPECT_EQ(terminal->Echo, (std::vector<bool>{false, false}));
    }
    {
        auto terminal = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"abc", "abd"});
        TCliPrompter prompter(terminal, "");
        EXPECT_THROW(prompter.GetPassword("Password: ", true), EUserError);
    }
    {  // Ctrl-D at the prompt declines
        TCliPrompter prompter(std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{}), "");
        // At a terminal, running out of input declines with EAbort; without a terminal it is
        // EUserError.
        EXPECT_THROW(prompter.GetPassword("Password: ", false), EAbort);
    }
    {  // standard input gives one line, once
        auto terminal = std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{"from stdin", "more"});
        TCliPrompter prompter(terminal, "");
        EXPECT_EQ(prompter.GetPassword("Password: ", true), "from stdin");
        try {
            prompter.GetPassword("Password: ", false);
            FAIL() << "a second password was read";
        } catch (const EUserError& e) {
            // The second question gets exactly the text of NoPasswordMessage.
            EXPECT_EQ(e.what(), TCliPrompter::NoPasswordMessage());
        }
    }
    {  // nothing on standard input: a clear failure, no waiting
        TCliPrompter prompter(std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{}), "");
        EXPECT_THROW(prompter.GetPassword("Password: ", false), EUserError);
    }
}

// "--password-file -" is standard input as a file: its first line, read once
// and given for each question; never a file named "-".
TEST(PrompterTest, PasswordFileDashIsStandardInput) {
    test::TTempDir dir;
    // A real file named "-" in the current folder proves that "-" is never opened as a file name.
    test::WriteWholeFile(dir.File("-"), "the file named dash\n");
    const std::string oldFolder = std::filesystem::current_path().string();
    // The current folder is changed so that "-" would resolve to the file above, and it is
    // restored at the end.
    std::filesystem::current_path(dir.Path());
    for (bool interactive : {false, true}) {
        auto terminal = std::make_shared<TScriptedTerminal>(interactive, std::deque<std::string>{"piped", "second"});
        TCliPrompter prompter(terminal, "-");
        EXPECT_EQ(prompter.GetPassword("Password: ", true), "piped") << interactive;
        EXPECT_EQ(prompter.GetPassword("Password: ", false), "piped") << interactive;
        // The line is read once, without echo, and reused for the second question, leaving one of
        // the two script lines.
        EXPECT_EQ(terminal->Lines.size(), 1u) << interactive;
        EXPECT_EQ(terminal->Echo, (std::vector<bool>{false})) << interactive;
    }
    {  // empty standard input: said plainly
        TCliPrompter prompter(std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{}), "-");
        try {
            prompter.GetPassword("Password: ", false);
            ADD_FAILURE() << "a password from nothing";
        } catch (const EUserError& e) {
            EXPECT_NE(std::string(e.what()).find("standard input"), std::string::npos) << e.what();
        }
    }
    std::filesystem::current_path(oldFolder);
}

TEST(PrompterTest, FieldsAreAskedOnlyAtATerminal) {
    auto terminal = std::make_shared<TScriptedTerminal>(false, std::deque<std::string>{"x"});
    TCliPrompter prompter(terminal, "");
    // Without a terminal, a field gets an empty answer and nothing is read.
    EXPECT_EQ(prompter.AskField("User name: "), "");
    auto interactive = std::make_shared<TScriptedTerminal>(true, std::deque<std::string>{"ann"});
    TCliPrompter asking(interactive, "");
    EXPECT_EQ(asking.AskField("User name: "), "ann");
    // Fields are typed with echo, unlike passwords.
    EXPECT_EQ(interactive->Echo, (std::vector<bool>{true}));
}

TEST(MainThreadCallsTest, OtherThreadsWaitForThePump) {
    TMainThreadCalls calls;
    // On the main thread, Call runs the function directly and returns its value.
    EXPECT_EQ(calls.Call([] { return 7; }), 7);  // main thread: directly

    // Not pumping: another thread's call runs on that thread.
    std::thread::id ranOn;
    std::thread([&] {
        calls.Call([&] {
            ranOn = std::this_thread::get_id();
            return 0;
        });
    }).join();
    // Before BeginPump, a call from another thread runs on that thread and does not wait.
    EXPECT_NE(ranOn, std::this_thread::get_id());

    calls.BeginPump();
    std::atomic<int> result{0};
    std::thread worker([&] {
        result = calls.Call([&] {
            ranOn = std::this_thread::get_id();
            return 42;
        });
    });
    // The loop waits for a non-zero result, so the call must return 42 and not 0; RunPending runs
    // the queued call on this thread.
    while (result == 0) {
        calls.RunPending();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    std::atomic<bool> raised{false};
    std::thread failing([&] {
        try {
            // The exception raised on the main thread reaches the calling thread; RunPending must
            // not let it escape here, or the test would end with it.
            calls.Call([]() -> int { throw EAbort("declined"); });
        } catch (const EAbort&) {
            raised = true;
        }
    });
    while (!raised) {
        calls.RunPending();
        std::this_thread::yield();
    }
    failing.join();
    calls.EndPump();
}

// The main thread sleeps between its ticks; a queued call wakes it, so that a
// question is served at once. The wake stops with the pump.
TEST(MainThreadCallsTest, AQueuedCallWakesTheMainThread) {
    TMainThreadCalls calls;
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    // The callback is the wake, run when another thread queues a call.
    calls.BeginPump([&] {
        std::lock_guard guard(lock);
        ++wakes;
        woken.notify_all();
    });
    std::thread worker([&] { EXPECT_EQ(calls.Call([] { return 5; }), 5); });
    {
        std::unique_lock guard(lock);
        woken.wait(guard, [&] { return wakes == 1; });  // no tick: only the wake ends this
    }
    // Runs the queued call, which unblocks the worker's Call so that join can return.
    calls.RunPending();
    worker.join();
    calls.EndPump();
    // After EndPump, another thread's call runs on that thread without a wake, so the count stays
    // at 1.
    std::thread([&] { calls.Call([] { return 0; }); }).join();
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace brevant::cli
