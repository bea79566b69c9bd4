// brevant-cli run as a program against the reference storage service.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "CliServiceTest.h"
#include "ReferenceService.h"
#include "TFaultProxy.h"
#include "TestSupport.h"
#include "transfer/uPickupJournal.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// Fixture for the command-line tests: one reference service for the whole suite, a fresh home
// folder for each test, and helpers that run a send and count the service's recorded requests.
class CliEndToEnd : public CliServiceTest {
protected:
    static void SetUpTestSuite() {
        TReferenceServiceOptions options;
        options.AuthFailedTimeout = 0;
        StartService(options);
    }

    void SetUp() override { SetUpHome("cli"); }

    // Sends to one fixed recipient plus the extra arguments, and expects exit 0 and the upload
    // message on standard error. It returns the first line of standard output, which the tests use
    // as the pickup code.
    std::string SendFile(const std::string& path, const Args& extra, const std::string& stdinText = "") {
        Args args{"send", path, "--to", "friend@example.org"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = Cli(args, stdinText);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_THAT(r.Err, HasSubstr("successfully uploaded"));
        return FirstLine(r.Out);
    }

    // The service is shared by the tests: their requests are told apart by field.
    static std::size_t CountRequests(const std::string& path, const std::string& field, const std::string& value) {
        // Counts the requests to a service path whose field equals value. Matching on the test's
        // own user or code leaves out the requests of earlier tests.
        std::size_t n = 0;
        for (const auto& request : Service->Requests(path))
            if (request.Field(field) == value) ++n;
        return n;
    }
};

// ---------------------------------------------------------------- round trips

enum class TPasswordWay {
    None,
    File,
    Stdin
};

// Name labels the instance, Size is the file's byte count, and Password picks how the password
// reaches send and pickup.
struct TRoundTrip {
    const char* Name;
    std::size_t Size;
    TPasswordWay Password;
};

class CliRoundTrip : public CliEndToEnd, public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(CliRoundTrip, SendThenPickUpGivesTheSameBytes) {
    const auto& c = GetParam();
    LogIn();
    // Small chunks so that even modest files take several.
    ASSERT_EQ(Cli({"settings", "set", "ChunkSize", "65536"}).ExitCode, 0);
    // The size doubles as the random seed, so each case gets its own content.
    std::string content = RandomContent(c.Size, static_cast<unsigned>(c.Size));
    WriteWholeFile(Home.File("sample.bin"), content);
    WriteWholeFile(Home.File("file-pw"), "open sesame\n");

    Args sendExtra, pickupExtra{"--dir", Home.File("inbox")};
    std::string stdinText;
    if (c.Password == TPasswordWay::File) {
        sendExtra = {"--encrypt", "--password-file", Home.File("file-pw")};
        pickupExtra.insert(pickupExtra.end(), {"--password-file", Home.File("file-pw")});
    } else if (c.Password == TPasswordWay::Stdin) {
        sendExtra = {"--encrypt"};
        stdinText = "open sesame\n";
    }
    std::string code = SendFile(Home.File("sample.bin"), sendExtra, stdinText);
    ASSERT_FALSE(code.empty());

    TServiceTransfer transfer = Service->Transfer(code);
    EXPECT_EQ(transfer.State, "ready");
    EXPECT_EQ(transfer.FileName, "sample.bin");
    EXPECT_EQ(transfer.FileSize, static_cast<std::int64_t>(c.Size));
    EXPECT_EQ(transfer.Subject, "sample.bin");  // the file name when no subject is given

    // The stored download folder is read before the pickup, so the test can show that --dir does
    // not replace it.
    const std::string stored = FirstLine(Cli({"settings", "get", "DownloadDir"}).Out);
    Args pickup{"pickup", code};
    pickup.insert(pickup.end(), pickupExtra.begin(), pickupExtra.end());
    auto r = Cli(pickup, stdinText);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::string written = FirstLine(r.Out);
    EXPECT_EQ(written, (fs::path(Home.File("inbox")) / "sample.bin").string());
    EXPECT_TRUE(ReadWholeFile(written) == content) << "content differs";
    EXPECT_EQ(Service->Transfer(code).State, "downloaded");
    // The folder given is this pickup's: the stored download folder stays.
    EXPECT_NE(stored, Home.File("inbox"));
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "DownloadDir"}).Out), stored);
}

// The sizes sit around the 65536-byte chunk set above: 0 bytes, 1 byte, one below a chunk, exactly
// one chunk, one above it, and three chunks plus 17 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, CliRoundTrip,
                         ::testing::Values(TRoundTrip{"Plain", 200000, TPasswordWay::None},
                                           TRoundTrip{"Empty", 0, TPasswordWay::None},
                                           TRoundTrip{"OneByte", 1, TPasswordWay::None},
                                           TRoundTrip{"ChunkLessOne", 65535, TPasswordWay::None},
                                           TRoundTrip{"OneChunk", 65536, TPasswordWay::None},
                                           TRoundTrip{"ChunkAndOne", 65537, TPasswordWay::None},
                                           TRoundTrip{"PasswordFromFile", 3 * 65536 + 17, TPasswordWay::File},
                                           TRoundTrip{"PasswordFromStandardInput", 70000, TPasswordWay::Stdin}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CliEndToEnd, SendTakesSubjectMessageBillingAndSeveralRecipients) {
    LogIn();
    WriteWholeFile(Home.File("a.txt"), "hello");
    // Three recipients come through two --to options, the first holding two addresses separated by
    // a comma.
    auto r = Cli({"send", Home.File("a.txt"), "--to", "one@example.org, two@example.org", "--to", "three@example.org",
                  "--subject", "Report", "--message", "See attached", "--billing", "B-42"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The required 3 credits are charged from the balance of 100, leaving 97.
    EXPECT_THAT(r.Err, HasSubstr("Required: 3 credits, balance: 100 credits"));
    TServiceTransfer t = Service->Transfer(FirstLine(r.Out));
    EXPECT_EQ(t.Recipients, (std::vector<std::string>{"one@example.org", "two@example.org", "three@example.org"}));
    EXPECT_EQ(t.Subject, "Report");
    EXPECT_EQ(t.Message, "See attached");
    EXPECT_EQ(t.Billing, "B-42");
    EXPECT_EQ(t.Charged, 3);
    EXPECT_EQ(Service->Credits(User), 97);
}

// With --stats each transfer ends with its timings, on standard error so that
// the pickup code and the path stay alone on standard output; without it none.
TEST_F(CliEndToEnd, StatsPrintTheTimingsAfterEachTransfer) {
    LogIn();
    WriteWholeFile(Home.File("t.bin"), RandomContent(100000, 3));
    // Without --stats there is no timing block.
    auto plain = Cli({"send", Home.File("t.bin"), "--to", "friend@example.org"});
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_THAT(plain.Err, Not(HasSubstr("Timings:")));

    auto sent = Cli({"send", Home.File("t.bin"), "--to", "friend@example.org", "--stats"});
    ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
    const std::string code = FirstLine(sent.Out);
    auto picked = Cli({"pickup", code, "--dir", Home.File("in"), "--stats"});
    ASSERT_EQ(picked.ExitCode, 0) << picked.Err;
    for (const auto* r : {&sent, &picked}) {
        // Each label must be followed by a whole number of milliseconds, and the saving line by a
        // signed number with two decimals.
        for (const char* label : {"Compressing: ", "Encrypting: ", "Network: ", "Disk IO: ", "All: "})
            EXPECT_THAT(r->Err, ContainsRegex(std::string(label) + "[0-9]+ ms")) << label;
        EXPECT_THAT(r->Err, ContainsRegex("Saved -?[0-9]+\\.[0-9][0-9] seconds"));
        EXPECT_THAT(r->Out, Not(HasSubstr("Timings:")));
    }
}

// ---------------------------------------------------------------- refusals before sending

// A refused completion notice is a failed send: no pickup code, the file
// named, and the service told the upload is cancelled.
TEST_F(CliEndToEnd, RefusedCompletionFailsTheSendAndCancelsTheUpload) {
    LogIn();
    WriteWholeFile(Home.File("refused.txt"), "content");
    // Counted first, so this send's notices can be told apart from earlier tests' ones.
    std::size_t before = Service->Requests("/ftpusers/upload_complete.php").size();
    // The next completion notice gets an error reply instead of success.
    Service->ScriptResponse("/ftpusers/upload_complete.php", "errorno=17\r\nerrorstr=boom\r\n");
    auto r = Cli({"send", Home.File("refused.txt"), "--to", "friend@example.org"});
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_THAT(r.Err, Not(HasSubstr("successfully uploaded")));
    EXPECT_THAT(r.Err, HasSubstr("The file \"refused.txt\" was not sent."));
    EXPECT_THAT(r.Err, HasSubstr("Oh oh. Nerdy stuff not working properly."));
    EXPECT_TRUE(r.Out.empty());
    auto requests = Service->Requests("/ftpusers/upload_complete.php");
    // Exactly two new notices: the completion (cancel 0) that the script refused, then a cancel
    // (cancel 1). The cancel's ftpuser names the transfer that is now canceled.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].Field("cancel"), "0");
    EXPECT_EQ(requests[before + 1].Field("cancel"), "1");
    EXPECT_EQ(Service->Transfer(requests[before + 1].Field("ftpuser")).State, "canceled");
}

TEST_F(CliEndToEnd, ShortBalanceIsRefusedBeforeAnythingIsSent) {
    LogIn(/*credits=*/1, /*bytesPerCredit=*/1000);
    WriteWholeFile(Home.File("big.bin"), std::string(5000, 'x'));
    // Two recipients, separated by a semicolon.
    auto r = Cli({"send", Home.File("big.bin"), "--to", "a@example.org;b@example.org"});
    EXPECT_EQ(r.ExitCode, 1);
    // 5000 bytes at 1000 per credit: 6 credits, for each of two recipients.
    EXPECT_THAT(r.Err, HasSubstr("Required: 12 credits, balance: 1 credit"));
    EXPECT_THAT(r.Err,
                HasSubstr("Your balance is too low to send this file: 12 credits required, 1 credit available."));
    EXPECT_TRUE(r.Out.empty());
    // No upload request carries this user, because the refusal came before any was made.
    EXPECT_EQ(CountRequests("/ftpusers/upload.php", "username", User), 0u);
    EXPECT_EQ(Service->Credits(User), 1);
}

TEST_F(CliEndToEnd, SendRefusalsOfTheSendDialog) {
    WriteWholeFile(Home.File("f.txt"), "x");
    // Before LogIn there is no account, so send refuses at once.
    auto noAccount = Cli({"send", Home.File("f.txt"), "--to", "a@example.org"});
    EXPECT_EQ(noAccount.ExitCode, 1);
    EXPECT_THAT(noAccount.Err, HasSubstr("You did not provide Brevant account information."));

    LogIn();
    struct {
        Args Arguments;
        const char* Message;
    } cases[] = {
        {{"send", Home.File("f.txt"), "--to", "nobody"},
         "Please, enter at least one e-mail address into the \"To\" field!"},
        {{"send", Home.File("missing.txt"), "--to", "a@example.org"}, "File not found: "},
    };
    // Each case must exit with 1 and its own message: a To field with no e-mail address, and a
    // file that does not exist.
    for (const auto& c : cases) {
        auto r = Cli(c.Arguments);
        EXPECT_EQ(r.ExitCode, 1) << c.Message;
        EXPECT_THAT(r.Err, HasSubstr(c.Message));
    }
    EXPECT_EQ(CountRequests("/ftpusers/upload.php", "username", User), 0u);
}

TEST_F(CliEndToEnd, EncryptWithoutAnyPasswordSourceFailsClearly) {
    LogIn();
    WriteWholeFile(Home.File("f.txt"), "x");
    auto r = Cli({"send", Home.File("f.txt"), "--to", "a@example.org", "--encrypt"});  // empty standard input
    EXPECT_EQ(r.ExitCode, 1);
    // The message must name the --password-file option.
    EXPECT_THAT(r.Err, HasSubstr("--password-file"));
    EXPECT_EQ(CountRequests("/ftpusers/upload.php", "username", User), 0u);
}

// ---------------------------------------------------------------- pickup failures

// A wrong password is said as such; the codec's own reason goes to the log.
TEST_F(CliEndToEnd, WrongPasswordFailsThePickupSayingSo) {
    LogIn();
    WriteWholeFile(Home.File("secret.bin"), RandomContent(100000, 7));
    WriteWholeFile(Home.File("right"), "right horse\n");
    WriteWholeFile(Home.File("wrong"), "wrong horse\n");
    std::string code = SendFile(Home.File("secret.bin"), {"--encrypt", "--password-file", Home.File("right")});

    auto r = Cli({"pickup", code, "--dir", Home.File("inbox"), "--password-file", Home.File("wrong")});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_THAT(r.Err, HasSubstr("The password is wrong: the file cannot be decoded with it."));
    // The cipher's format check catches nearly every wrong key; the rare key
    // that passes it leaves bytes that zlib refuses.
    EXPECT_THAT(
        ReadWholeFile(Home.File("Brevant.log")),
        ::testing::ContainsRegex("cannot be decoded: (ECipherException: Invalid file format|EZDecompressionError: )"));
    EXPECT_TRUE(r.Out.empty());
    // A pickup that could not decode reports no download completion.
    EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 0u);
}

// Typed at the terminal, a wrong password is asked again, and the pickup
// goes on with the right one.
TEST_F(CliEndToEnd, AWrongPasswordTypedAtTheTerminalIsAskedAgain) {
    LogIn();
    const std::string content = RandomContent(150000, 11);
    WriteWholeFile(Home.File("secret.bin"), content);
    WriteWholeFile(Home.File("right"), "right horse\n");
    const std::string code = SendFile(Home.File("secret.bin"), {"--encrypt", "--password-file", Home.File("right")});
    // Run with a terminal, so that the program prompts for the password rather than reading piped
    // input.
    TCliProcess process(BREVANT_CLI_PROGRAM, {"pickup", code, "--dir", Home.File("inbox")}, Home.Path().string(),
                        TCliProcess::TTerminal{});
    ASSERT_TRUE(process.WaitForErr("Password: ")) << process.ErrSoFar();
    process.Type("wrong horse\n");
    const std::string again = "The password is wrong: the file cannot be decoded with it. Please, enter it again.";
    ASSERT_TRUE(process.WaitForErr(again)) << process.ErrSoFar();
    // Typed once the prompt is up again: what is typed before it is discarded.
    ASSERT_TRUE(process.WaitForErr("Password: ", process.ErrSoFar().find(again))) << process.ErrSoFar();
    process.Type("right horse\n");
    const TCliResult r = process.Wait();
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(FirstLine(r.Out), Home.File("inbox") + "/secret.bin");
    EXPECT_TRUE(ReadWholeFile(Home.File("inbox/secret.bin")) == content);
    // Exactly one completion, because the failed attempt reported none.
    EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 1u);
}

// brevant-cli records its transfers too: the history holds the send with its
// pickup code and the failed pickup with its cause.
TEST_F(CliEndToEnd, HistoryHoldsTheClientsOwnTransfers) {
    LogIn();
    WriteWholeFile(Home.File("plan.pdf"), "the plan");
    const std::string code = SendFile(Home.File("plan.pdf"), {});
    // An unknown code gives the failed pickup that is recorded second.
    auto failed = Cli({"pickup", "no-such-code", "--dir", Home.File("inbox")});
    EXPECT_EQ(failed.ExitCode, 1);
    auto r = Cli({"history", "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto entries = nlohmann::json::parse(r.Out);
    // The entries come in the order the commands ran: the send, then the failed pickup.
    ASSERT_EQ(entries.size(), 2u) << r.Out;
    EXPECT_EQ(entries[0]["kind"], "send");
    EXPECT_EQ(entries[0]["result"], "done");
    EXPECT_EQ(entries[0]["code"], code);
    EXPECT_EQ(entries[1]["kind"], "pickup");
    EXPECT_EQ(entries[1]["result"], "failed");
    EXPECT_EQ(entries[1]["code"], "no-such-code");
    const std::string cause = entries[1].value("error", "");
    EXPECT_FALSE(cause.empty());
    // The recorded cause is the same text the user saw.
    EXPECT_THAT(failed.Err, HasSubstr(cause));
}

TEST_F(CliEndToEnd, EncryptedPickupWithoutPasswordSourceFailsClearly) {
    LogIn();
    WriteWholeFile(Home.File("secret.bin"), "abc");
    WriteWholeFile(Home.File("pw"), "pw\n");
    std::string code = SendFile(Home.File("secret.bin"), {"--encrypt", "--password-file", Home.File("pw")});
    auto r = Cli({"pickup", code, "--dir", Home.File("inbox")});  // nothing on standard input
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_THAT(r.Err, HasSubstr("A password is needed and there is no terminal"));
    EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 0u);
}

// Without a terminal nobody can say Yes: the existing file is kept and the
// new one takes the numbered name.
TEST_F(CliEndToEnd, OverwriteQuestionWithoutTerminalKeepsTheExistingFile) {
    LogIn();
    WriteWholeFile(Home.File("note.txt"), "new content");
    std::string code = SendFile(Home.File("note.txt"), {});
    fs::create_directories(Home.File("inbox"));
    WriteWholeFile(Home.File("inbox/note.txt"), "old content");

    auto r = Cli({"pickup", code, "--dir", Home.File("inbox")});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("No terminal to answer: taking the answer \"No\""));
    // The numbered name puts " (1)" before the extension.
    EXPECT_EQ(FirstLine(r.Out), Home.File("inbox/note (1).txt"));
    EXPECT_EQ(ReadWholeFile(Home.File("inbox/note (1).txt")), "new content");
    EXPECT_EQ(ReadWholeFile(Home.File("inbox/note.txt")), "old content");
}

TEST_F(CliEndToEnd, AtATerminalThePasswordIsTypedUnseenAndTheOverwriteQuestionAnswered) {
    LogIn();
    WriteWholeFile(Home.File("note.txt"), "new content");
    WriteWholeFile(Home.File("pw"), "typed secret\n");
    std::string code = SendFile(Home.File("note.txt"), {"--encrypt", "--password-file", Home.File("pw")});
    fs::create_directories(Home.File("inbox"));
    WriteWholeFile(Home.File("inbox/note.txt"), "old content");

    TCliProcess process(BREVANT_CLI_PROGRAM, {"pickup", code, "--dir", Home.File("inbox")}, Home.Path().string(),
                        TCliProcess::TTerminal{});
    ASSERT_TRUE(process.WaitForErr("Password: ")) << process.ErrSoFar();
    process.Type("typed secret\n");
    // The existing note.txt makes the pickup ask whether to overwrite it.
    ASSERT_TRUE(process.WaitForErr("[Y]es/[N]o")) << process.ErrSoFar();
    process.Type("maybe\n");  // not an answer: asked again
    ASSERT_TRUE(process.WaitForErr("Please answer [Y]es/[N]o.")) << process.ErrSoFar();
    process.Type("n\n");
    auto r = process.Wait();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("This file is protected with password"));
    EXPECT_EQ(FirstLine(r.Out), Home.File("inbox/note (1).txt"));
    EXPECT_EQ(ReadWholeFile(Home.File("inbox/note (1).txt")), "new content");
    EXPECT_EQ(ReadWholeFile(Home.File("inbox/note.txt")), "old content");
    // Everything the terminal echoed: the password must be absent and the typed answer present.
    std::string echo = process.TerminalEcho();
    EXPECT_THAT(echo, Not(HasSubstr("typed secret")));
    EXPECT_THAT(echo, HasSubstr("maybe"));  // answers to questions are shown as typed
}

TEST_F(CliEndToEnd, CtrlCAtThePasswordPromptEndsThePickupWith130) {
    LogIn();
    WriteWholeFile(Home.File("note.txt"), "content");
    WriteWholeFile(Home.File("pw"), "pw\n");
    std::string code = SendFile(Home.File("note.txt"), {"--encrypt", "--password-file", Home.File("pw")});

    TCliProcess process(BREVANT_CLI_PROGRAM, {"pickup", code, "--dir", Home.File("inbox")}, Home.Path().string(),
                        TCliProcess::TTerminal{});
    ASSERT_TRUE(process.WaitForErr("Password: ")) << process.ErrSoFar();
    process.Type("\x03");  // the terminal turns it into SIGINT
    auto r = process.Wait();
    // Exit code 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(r.ExitCode, 130) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("Transfer canceled."));
    EXPECT_TRUE(r.Out.empty());
    // Nothing was written into the inbox.
    EXPECT_FALSE(fs::exists(Home.File("inbox/note.txt")));
    EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 0u);
}

// Ctrl-C at the overwrite question cancels the pickup: it is no Yes.
TEST_F(CliEndToEnd, CtrlCAtTheOverwriteQuestionCancelsAndKeepsTheFile) {
    LogIn();
    WriteWholeFile(Home.File("note.txt"), "new content");
    std::string code = SendFile(Home.File("note.txt"), {});
    fs::create_directories(Home.File("inbox"));
    WriteWholeFile(Home.File("inbox/note.txt"), "old content");

    TCliProcess process(BREVANT_CLI_PROGRAM, {"pickup", code, "--dir", Home.File("inbox")}, Home.Path().string(),
                        TCliProcess::TTerminal{});
    ASSERT_TRUE(process.WaitForErr("[Y]es/[N]o")) << process.ErrSoFar();
    process.Type("\x03");
    auto r = process.Wait();
    EXPECT_EQ(r.ExitCode, 130) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("Transfer canceled."));
    EXPECT_TRUE(r.Out.empty());
    EXPECT_EQ(ReadWholeFile(Home.File("inbox/note.txt")), "old content");
    // The old file is the only entry in the inbox: no numbered copy and nothing else was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Home.File("inbox")), {}), 1);
    EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 0u);
}

TEST_F(CliEndToEnd, UnknownCodeShowsTheServicesMessage) {
    // Run without logging in, the pickup shows the service's message for the unknown code.
    auto r = Cli({"pickup", "NoSuchCode", "--dir", Home.File("inbox")});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_THAT(r.Err, HasSubstr("There appears to be a problem with the pickup code you have."));
}

// ---------------------------------------------------------------- account and settings

TEST_F(CliEndToEnd, LoginThenAccountShowsBalanceAndSignUpDate) {
    TServiceAccount account;
    account.User = User;
    account.Password = "pw-" + User;
    account.Email = User + "@example.org";
    account.Credits = 42;
    account.SignupDate = "2024-01-02";
    Service->AddAccount(account);

    // Deployment from a file named on the command line, none in the data folder.
    fs::remove(Home.File("Deployment.ini"));
    Args deployment{"--deployment", Service->DeploymentIni()};
    // A service that does not answer: the one network message.
    WriteWholeFile(Home.File("closed.ini"), "[Deployment]\nServiceURL=https://127.0.0.1:1\n");
    // The login names this deployment file, which points at a loopback address on port 1.
    auto unreachable = Cli({"login", "--user", User, "--email", account.Email, "--deployment", Home.File("closed.ini")},
                           account.Password + "\n");
    EXPECT_EQ(unreachable.ExitCode, 1);
    // The one network message, then libcurl's reason.
    EXPECT_THAT(unreachable.Err, ::testing::StartsWith(
                                     "There seems to be a network problem. Please, check your internet connection.\n"));
    EXPECT_THAT(unreachable.Err, HasSubstr("127.0.0.1 port 1"));

    auto wrong = Cli({"login", "--user", User, "--email", account.Email, "--deployment", Service->DeploymentIni()},
                     "not the password\n");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_THAT(wrong.Err, HasSubstr("Your credentials don't match those on our system."));
    // A refused login stores no user name.
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "UserName"}).Out), "");

    auto login = Cli({"login", "--user", User, "--email", account.Email, "--deployment", Service->DeploymentIni()},
                     account.Password + "\n");
    ASSERT_EQ(login.ExitCode, 0) << login.Err;
    EXPECT_THAT(login.Err, HasSubstr("Account information saved"));

    auto r = Cli({"account", "--deployment", Service->DeploymentIni()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Out, HasSubstr("User name: " + User));
    EXPECT_THAT(r.Out, HasSubstr("Balance: 42 credits"));
    EXPECT_THAT(r.Out, HasSubstr("Signed up: 2024-01-02"));
    // The password is stored, but neither in the clear nor shown.
    EXPECT_THAT(ReadWholeFile(Home.File("Settings.ini")), Not(HasSubstr(account.Password)));
    // Reading the stored password gives a fixed placeholder instead of the value.
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "Password"}).Out), "[FILTERED]");
}

TEST_F(CliEndToEnd, LoginAtATerminalAsksForWhatTheCommandLineLeftOut) {
    Service->AddAccount(User, "pw-" + User, User + "@example.org", 5);
    // A login with no options at a terminal asks for the user name, the password and the e-mail
    // address, in that order.
    TCliProcess process(BREVANT_CLI_PROGRAM, {"login"}, Home.Path().string(), TCliProcess::TTerminal{});
    ASSERT_TRUE(process.WaitForErr("User name: ")) << process.ErrSoFar();
    process.Type(User + "\n");
    ASSERT_TRUE(process.WaitForErr("Password: ")) << process.ErrSoFar();
    process.Type("pw-" + User + "\n");
    ASSERT_TRUE(process.WaitForErr("E-mail address: ")) << process.ErrSoFar();
    process.Type(User + "@example.org\n");
    auto r = process.Wait();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("Account information saved"));
    // The typed password is not echoed.
    EXPECT_THAT(process.TerminalEcho(), Not(HasSubstr("pw-" + User)));
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "UserName"}).Out), User);
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "EMail"}).Out), User + "@example.org");
}

TEST_F(CliEndToEnd, LoginChecksItsFieldsBeforeAskingTheService) {
    struct {
        Args Arguments;
        std::string Stdin;
        const char* Message;
    } cases[] = {
        {{"login", "--email", "a@example.org"}, "pw\n", "These fields can't be blank!"},
        {{"login", "--user", User, "--email", "a@example.org"}, "\n", "These fields can't be blank!"},
        {{"login", "--user", User}, "pw\n", "These fields can't be blank!"},
        {{"login", "--user", User, "--email", "not-an-address"}, "pw\n", "Your E-mail address seems invalid"},
        {{"register", "--first-name", "A", "--user", User, "--email", "a@example.org"},
         "pw\n",
         "You need to fill all fields"},
    };
    // Each case is refused with exit 1 by the program itself: a missing user name, an empty
    // password line, a missing e-mail, "not-an-address", and a register without a last name.
    for (const auto& c : cases) {
        auto r = Cli(c.Arguments, c.Stdin);
        EXPECT_EQ(r.ExitCode, 1) << c.Message;
        EXPECT_THAT(r.Err, HasSubstr(c.Message));
    }
    // No request for this user reached either service path.
    EXPECT_EQ(CountRequests("/ftpusers/user_information.php", "username", User), 0u);
    EXPECT_EQ(CountRequests("/ftpusers/create_user.php", "username", User), 0u);
}

TEST_F(CliEndToEnd, RegisterSuggestsTheUserNameAndStoresTheAccount) {
    std::string first = "Ann" + User, last = "Lee";
    auto r =
        Cli({"register", "--first-name", first, "--last-name", last, "--email", User + "@example.org"}, "fresh-pw\n");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The suggested name joins the first and last names in lower case with an underscore, so
    // "Ann"+User and "Lee" give "ann"+User+"_lee".
    std::string expectedUser = "ann" + User + "_lee";
    EXPECT_THAT(r.Err, HasSubstr("User name: " + expectedUser));
    EXPECT_EQ(FirstLine(Cli({"settings", "get", "UserName"}).Out), expectedUser);
    auto account = Cli({"account"});
    ASSERT_EQ(account.ExitCode, 0) << account.Err;
    EXPECT_THAT(account.Out, HasSubstr("Balance: 10 credits"));  // the service's sign-up gift
}

TEST_F(CliEndToEnd, SettingsGetAndSet) {
    struct {
        const char* Key;
        const char* Value;
    } cases[] = {{"ThreadsCount", "8"}, {"ChunkSize", "1048576"}, {"DownloadDir", "/tmp/some where"}, {"NoSound", "1"}};
    for (const auto& c : cases) {
        ASSERT_EQ(Cli({"settings", "set", c.Key, c.Value}).ExitCode, 0);
        auto r = Cli({"settings", "get", c.Key});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, std::string(c.Value) + "\n");
    }
    EXPECT_THAT(ReadWholeFile(Home.File("Settings.ini")), HasSubstr("[Brevant]"));
    // A key never set reads as an empty line with exit 0, not as an error.
    auto unknown = Cli({"settings", "get", "NeverSet"});
    EXPECT_EQ(unknown.ExitCode, 0);
    EXPECT_EQ(unknown.Out, "\n");
}

// ---------------------------------------------------------------- usage

TEST_F(CliEndToEnd, UsageErrorsExitTwoAndHelpExitsZero) {
    // The cases are no command, an unknown command, send without --to, login with a --password
    // option, pickup with two codes, and account with an unknown option.
    Args cases[] = {{}, {"fly"}, {"send", "f"}, {"login", "--password", "x"}, {"pickup", "a", "b"}, {"account", "-x"}};
    for (const auto& args : cases) {
        auto r = Cli(args);
        EXPECT_EQ(r.ExitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_THAT(r.Err, HasSubstr("--help"));
        EXPECT_TRUE(r.Out.empty());
    }
    auto help = Cli({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_THAT(help.Out, HasSubstr("Usage: brevant-cli"));
    // Nothing is created for a usage error or for help.
    EXPECT_FALSE(fs::exists(Home.File("Settings.ini")));
}

TEST_F(CliEndToEnd, InstalledTakesTheEarlierSettingsOver) {
    // The earlier product's folder beside the data folder.
    TTempDir parent;
    fs::path data = parent.Path() / "Brevant";
    fs::create_directories(parent.Path() / "Quazor");
    fs::create_directories(data);
    WriteWholeFile((parent.Path() / "Quazor" / "Settings.ini").string(), "[Quazor]\r\nThreadsCount=7\r\n");
    // The data folder is given as the home for this run, with the earlier product's folder as its
    // sibling.
    auto r = RunCliProgram(BREVANT_CLI_PROGRAM, {"/installed"}, data.string());
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The earlier settings file is taken over: it is gone from its folder, and its ThreadsCount of
    // 7 is read back through the new one.
    EXPECT_FALSE(fs::exists(parent.Path() / "Quazor" / "Settings.ini"));
    auto get = RunCliProgram(BREVANT_CLI_PROGRAM, {"settings", "get", "ThreadsCount"}, data.string());
    EXPECT_EQ(get.Out, "7\n");
}

// ---------------------------------------------------------------- Ctrl-C

TEST_F(CliEndToEnd, InterruptCancelsTheUploadAndExits130) {
    LogIn();
    ASSERT_EQ(Cli({"settings", "set", "ChunkSize", "1048576"}).ExitCode, 0);
    ASSERT_EQ(Cli({"settings", "set", "ThreadsCount", "1"}).ExitCode, 0);
    // 64 MiB in 1 MiB chunks on one thread makes 64 chunks, which leaves time to interrupt after
    // the first.
    WriteWholeFile(Home.File("large.bin"), RandomContent(64 << 20, 3));

    // Users already seen in the FTP events, so that only this upload's user can match below.
    std::set<std::string> earlier;
    for (const auto& e : Service->FtpEvents()) earlier.insert(e.User);
    TCliProcess process(BREVANT_CLI_PROGRAM, {"send", Home.File("large.bin"), "--to", "a@example.org"},
                        Home.Path().string(), "");
    // Interrupt once the first chunk of this upload is stored, well before the last.
    std::string fileID;
    // Polls up to 6000 times at 20 ms, about two minutes, for a new user storing CHUNK0. That user
    // is the upload's file ID.
    for (int i = 0; i < 6000 && fileID.empty(); ++i) {
        for (const auto& e : Service->FtpEvents())
            if (e.Event == "stored" && e.File == "CHUNK0" && !earlier.count(e.User)) fileID = e.User;
        if (fileID.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(fileID.empty()) << process.ErrSoFar();
    process.Signal(SIGINT);
    auto r = process.Wait();
    EXPECT_EQ(r.ExitCode, 130) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("Transfer canceled."));
    EXPECT_TRUE(r.Out.empty());
    // The cancel notice reached the service.
    std::vector<std::string> notices;
    for (const auto& request : Service->Requests("/ftpusers/upload_complete.php"))
        if (request.Field("ftpuser") == fileID) notices.push_back(request.Field("cancel"));
    // Exactly one notice for this upload, and it is the cancel.
    EXPECT_EQ(notices, std::vector<std::string>{"1"});
    EXPECT_EQ(Service->Transfer(fileID).State, "canceled");
}

// ---------------------------------------------------------------- resumable pickups

constexpr int Chunks = 32;

// Fixture with a service of its own whose announced FTP address is a fault proxy, so that chunk
// fetches can be held.
class CliResume : public CliEndToEnd {
protected:
    // A service of their own, behind a proxy that can hold a pickup's chunks:
    // on loopback a pickup is over before Ctrl-C could reach it.
    static void SetUpTestSuite() {
        TFaultProxy::TLimits limits;
        limits.TotalBytes = std::int64_t(4) << 30;
        Proxy = new TFaultProxy(limits);
        TReferenceServiceOptions options;
        options.AuthFailedTimeout = 0;
        options.FtpAnnounce = Proxy->Address();
        Service = new TReferenceService(options);
        // The proxy forwards to the service's FTP port, which exists only once the service is
        // built.
        Proxy->SetServerPort(Service->FtpPort());
    }
    static void TearDownTestSuite() {
        CliEndToEnd::TearDownTestSuite();
        delete Proxy;
        Proxy = nullptr;
    }
    // Each test clears the proxy's faults, so that a hold does not carry over into the next test.
    void TearDown() override { Proxy->Reset(); }

    static TFaultProxy* Proxy;
    static constexpr std::size_t ChunkBytes = 1 << 20;
    // 32 chunks of 1 MiB less 1000 bytes: the last chunk is short but is still the 32nd.
    static constexpr std::size_t Size = Chunks * ChunkBytes - 1000;

    std::string Inbox() const { return Home.File("inbox"); }
    std::string Received() const { return (fs::path(Inbox()) / "sample.bin").string(); }

    // Chunks of the transfer the service has handed out so far.
    static int ChunksSent(const std::string& code) {
        int n = 0;
        for (const auto& e : Service->FtpEvents())
            if (e.User == code && e.Event == "sent" && e.File.rfind("CHUNK", 0) == 0) ++n;
        return n;
    }

    // Sets the chunk size, then sends sample.bin with it and returns the pickup code.
    std::string SendSample(const std::string& content, std::size_t chunkSize) {
        EXPECT_EQ(Cli({"settings", "set", "ChunkSize", std::to_string(chunkSize)}).ExitCode, 0);
        WriteWholeFile(Home.File("sample.bin"), content);
        return SendFile(Home.File("sample.bin"), {});
    }

    // A pickup stopped with Ctrl-C once its journal lists `after` chunks;
    // returns how many it says it kept.
    int InterruptedPickup(const std::string& code, int after) {
        // Every chunk fetch after the first `after` is held, so that the pickup
        // waits there while its journal catches up with what came through.
        TFault hold;
        hold.Link = TLinkKind::Data;
        hold.Kind = TFaultKind::Stall;
        hold.Direction = TFaultDirection::ToClient;
        hold.StallFor = std::chrono::seconds(100);
        hold.Skip = after + 1;  // the descriptor, then `after` chunks
        // -1 places no limit on how many fetches are held.
        hold.Times = -1;
        Proxy->Reset();
        Proxy->AddFault(hold);
        // Resets the proxy on every way out of the function, including the early return, so that
        // no hold outlives the pickup.
        struct TReleased {
            ~TReleased() { Proxy->Reset(); }
        } released;
        TCliProcess process(BREVANT_CLI_PROGRAM, {"pickup", code, "--dir", Inbox()}, Home.Path().string(), "");
        const std::string journal = Received() + JournalFileSuffix;
        TPickupJournalHeader header;
        header.PickupCode = code;
        // The journal is a header followed by one fixed-size record per chunk. The wait ends once
        // the file reaches a header holding this code plus `after` records; for 16 chunks that is
        // the header size plus 16 * JournalRecordBytes.
        const auto wanted =
            static_cast<std::uintmax_t>(EncodeJournalHeader(header).size() + after * JournalRecordBytes);
        // After 120 seconds the wait gives up and interrupts anyway; the kept-count checks then
        // show the shortfall.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::error_code ec;
            const auto size = fs::file_size(journal, ec);
            if (!ec && size >= wanted) break;
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        process.Signal(SIGINT);
        auto r = process.Wait();
        EXPECT_EQ(r.ExitCode, 130) << r.Err;
        EXPECT_THAT(r.Err, HasSubstr("Transfer canceled."));
        EXPECT_TRUE(r.Out.empty());
        std::smatch kept;
        // The program reports the chunks kept out of 32; the number is parsed and returned.
        const std::regex keptLine("kept ([0-9]+) of " + std::to_string(Chunks) +
                                  " chunks; pick up the same code again to continue\n");
        if (!std::regex_search(r.Err, kept, keptLine)) {
            ADD_FAILURE() << "no \"kept\" line in:\n" << r.Err;
            return -1;
        }
        // The partial file and its journal stay for the next pickup; nothing looks received.
        EXPECT_TRUE(fs::is_regular_file(Received() + ".brevant-part"));
        EXPECT_TRUE(fs::is_regular_file(journal));
        EXPECT_FALSE(fs::exists(Received()));
        EXPECT_EQ(CountRequests("/ftpusers/download_complete.php", "ftpuser", code), 0u);
        return std::stoi(kept[1]);
    }
};

TFaultProxy* CliResume::Proxy = nullptr;

struct TStopPoint {
    const char* Name;
    int After;  // chunks in the journal before Ctrl-C
};

class CliResumeAfterCtrlC : public CliResume, public ::testing::WithParamInterface<TStopPoint> {};

TEST_P(CliResumeAfterCtrlC, FetchesOnlyTheMissingChunksTheSecondTime) {
    LogIn();
    // Two threads, so that more than one fetch can be in flight when Ctrl-C arrives.
    ASSERT_EQ(Cli({"settings", "set", "ThreadsCount", "2"}).ExitCode, 0);
    const std::string content = RandomContent(Size, 11);
    const std::string code = SendSample(content, ChunkBytes);
    ASSERT_FALSE(code.empty());

    const int kept = InterruptedPickup(code, GetParam().After);
    // The interrupt must keep exactly the chunks the journal listed.
    ASSERT_EQ(kept, GetParam().After);

    const int sentBefore = ChunksSent(code);
    auto r = Cli({"pickup", code, "--dir", Inbox()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("resuming: " + std::to_string(kept) + " of " + std::to_string(Chunks) +
                                 " chunks already here\n"));
    EXPECT_EQ(FirstLine(r.Out), Received());
    EXPECT_TRUE(ReadWholeFile(Received()) == content) << "content differs";
    // Only the missing chunks are fetched again: 32 - kept, for example 16 for MidWay.
    EXPECT_EQ(ChunksSent(code) - sentBefore, Chunks - kept);
    EXPECT_EQ(Service->Transfer(code).State, "downloaded");
    // Only the received file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Inbox()), {}), 1);
}

// Stop points after 1, 16 and 20 of the 32 chunks.
INSTANTIATE_TEST_SUITE_P(Points, CliResumeAfterCtrlC,
                         ::testing::Values(TStopPoint{"AfterTheFirstChunk", 1}, TStopPoint{"MidWay", Chunks / 2},
                                           TStopPoint{"LateInThePickup", Chunks * 5 / 8}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The transfer behind the code changed after the first pickup stopped (here
// its files are replaced on the service's side by another transfer's, of the
// same name and size but cut differently): the pickup starts afresh.
TEST_F(CliResume, AReplacedTransferIsPickedUpAfresh) {
    LogIn();
    ASSERT_EQ(Cli({"settings", "set", "ThreadsCount", "1"}).ExitCode, 0);
    const std::string code = SendSample(RandomContent(Size, 21), ChunkBytes);
    ASSERT_FALSE(code.empty());
    // Stopped midway, so that there is a journal to be thrown away.
    ASSERT_GT(InterruptedPickup(code, Chunks / 2), 0);

    const std::string replacement = RandomContent(Size, 22);
    // The same size in half-size chunks, so its files are cut into 64 pieces.
    const std::string other = SendSample(replacement, ChunkBytes / 2);
    ASSERT_FALSE(other.empty());
    const fs::path folder = Service->Transfer(code).Folder;
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(Service->Transfer(other).Folder))
        fs::copy_file(entry.path(), folder / entry.path().filename());

    const int sentBefore = ChunksSent(code);
    auto r = Cli({"pickup", code, "--dir", Inbox()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_THAT(r.Err, Not(HasSubstr("resuming")));
    EXPECT_TRUE(ReadWholeFile(Received()) == replacement) << "content differs";
    // All 64 of the replacement's chunks are fetched; none of the kept ones are reused.
    EXPECT_EQ(ChunksSent(code) - sentBefore, 2 * Chunks);
    EXPECT_EQ(std::distance(fs::directory_iterator(Inbox()), {}), 1);
}

}  // namespace
}  // namespace brevant::test
