// brevant-cli against the reference service with a fault proxy in front of
// its FTP server: connections dropped, stalled and refused on the way.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "ReferenceService.h"
#include "TFaultProxy.h"
#include "TestSupport.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// Chunks of 64 KiB of incompressible bytes: faults after 20000 bytes land in
// the middle of a chunk and never touch the small qzo.info.
constexpr std::int64_t kChunkSize = 65536;
constexpr std::int64_t kMidChunk = 20000;
constexpr std::size_t kFileSize = 4 * 65536 + 17;
// Short pauses between tries and a short stall limit, for the child programs.
constexpr const char* kRetryPauseMs = "100";
constexpr const char* kStallLimitMs = "2000";
// Longer than any run may take: a stall the client does not notice by itself
// outlasts the run's guard below.
constexpr auto kLongStall = 150s;
// A guard against a hung run, far above the stall limit and pauses; not a
// timing check. Below libcurl's own minute of waiting for the reply to a
// store, so that only the stall limit gets a stalled store past it.
constexpr auto kRunGuard = 45s;

// What the user is told when the network failed for good.
constexpr const char* kNetworkProblem = "There seems to be a network problem. Please, check your internet connection.";

class FaultNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Env = new TEnvScope({"BREVANT_TEST_RETRY_PAUSE_MS", "BREVANT_TEST_STALL_LIMIT_MS"});
        // The children inherit them.
        setenv("BREVANT_TEST_RETRY_PAUSE_MS", kRetryPauseMs, 1);
        setenv("BREVANT_TEST_STALL_LIMIT_MS", kStallLimitMs, 1);
        Proxy = new TFaultProxy();
        TReferenceServiceOptions options;
        options.FtpAnnounce = Proxy->Address();
        Service = new TReferenceService(options);
        Proxy->SetServerPort(Service->FtpPort());
    }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
        delete Proxy;
        Proxy = nullptr;
        delete Env;
        Env = nullptr;
    }

    void SetUp() override {
        Proxy->Reset();
        fs::copy_file(Service->DeploymentIni(), Home.File("Deployment.ini"));
        static std::atomic<int> counter{0};
        User = "fault" + std::to_string(++counter) + "_" + std::to_string(::getpid());
        Service->AddAccount(User, "pw-" + User, User + "@example.org", 100);
        WriteWholeFile(Home.File("account-pw"), "pw-" + User + "\n");
        auto r = Cli(
            {"login", "--user", User, "--email", User + "@example.org", "--password-file", Home.File("account-pw")});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        ASSERT_EQ(Cli({"settings", "set", "ChunkSize", std::to_string(kChunkSize)}).ExitCode, 0);
        ASSERT_EQ(Cli({"settings", "set", "ThreadsCount", "2"}).ExitCode, 0);
        Content = RandomContent(kFileSize, 7);
        WriteWholeFile(Home.File("sample.bin"), Content);
    }
    void TearDown() override { Proxy->Reset(); }

    // Runs the program to its end, or kills it once the guard is up.
    TCliResult Cli(const Args& args) {
        TCliProcess process(BREVANT_CLI_PROGRAM, args, Home.Path().string(), "");
        if (!process.WaitFor(kRunGuard)) {
            process.Signal(SIGKILL);
            ADD_FAILURE() << "brevant-cli " << args.front() << " still ran after the guard time";
        }
        return process.Wait();
    }

    TCliResult Send() { return Cli({"send", Home.File("sample.bin"), "--to", "friend@example.org"}); }
    TCliResult PickUp(const std::string& code) { return Cli({"pickup", code, "--dir", Home.File("inbox")}); }
    std::string Received() const { return ReadWholeFile((fs::path(Home.File("inbox")) / "sample.bin").string()); }

    std::string RetryLogLines() const {
        std::string lines;
        std::istringstream log(ReadWholeFile(Home.File("Brevant.log")));
        for (std::string line; std::getline(log, line);)
            if (line.find("retrying chunk") != std::string::npos) lines += line + "\n";
        return lines;
    }

    static TEnvScope* Env;
    static TFaultProxy* Proxy;
    static TReferenceService* Service;
    TTempDir Home;
    std::string User;
    std::string Content;
};

TEnvScope* FaultNetwork::Env = nullptr;
TFaultProxy* FaultNetwork::Proxy = nullptr;
TReferenceService* FaultNetwork::Service = nullptr;

// Without faults the proxy is invisible: the transfer goes through it.
TEST_F(FaultNetwork, RoundTripThroughTheProxy) {
    auto sent = Send();
    ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
    auto picked = PickUp(FirstLine(sent.Out));
    ASSERT_EQ(picked.ExitCode, 0) << picked.Err;
    EXPECT_TRUE(Received() == Content) << "content differs";
    EXPECT_THAT(sent.Err + picked.Err, Not(HasSubstr("retrying chunk")));
    EXPECT_GT(Proxy->Links(TLinkKind::Data), 5);
    EXPECT_EQ(Proxy->Strikes(), 0);
}

// ---------------------------------------------------------------- one fault, retried

enum class TPhase {
    Send,
    PickUp
};

struct TRetriedCase {
    const char* Name;
    TPhase Phase;
    TFault Fault;
    const char* Reason = "";  // in the log line of the retry
};

TFault DataFault(TFaultKind kind, TFaultDirection direction) {
    TFault f;
    f.Link = TLinkKind::Data;
    f.Kind = kind;
    f.Direction = direction;
    f.AfterBytes = kMidChunk;
    f.StallFor = kLongStall;
    return f;
}

TFault ControlFault(TFaultKind kind, const char* command, int skip = 0) {
    TFault f;
    f.Link = TLinkKind::Control;
    f.Kind = kind;
    f.AtCommand = command ? command : "";
    f.StallFor = kLongStall;
    f.Skip = skip;
    return f;
}

class FaultRetried : public FaultNetwork, public ::testing::WithParamInterface<TRetriedCase> {};

// The chunk the fault hit is tried again on a fresh connection, the retry is
// shown, and the recipient gets the very bytes that were sent.
TEST_P(FaultRetried, ChunkIsTriedAgainAndTheFileArrivesWhole) {
    const auto& c = GetParam();
    if (c.Phase == TPhase::Send) Proxy->AddFault(c.Fault);
    auto sent = Send();
    ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
    const std::string code = FirstLine(sent.Out);
    EXPECT_EQ(Service->Transfer(code).State, "ready");

    if (c.Phase == TPhase::PickUp) Proxy->AddFault(c.Fault);
    auto picked = PickUp(code);
    ASSERT_EQ(picked.ExitCode, 0) << picked.Err;
    EXPECT_EQ(Proxy->Strikes(), 1);
    EXPECT_TRUE(Received() == Content) << "content differs";
    EXPECT_EQ(Service->Transfer(code).State, "downloaded");

    const auto& faulted = c.Phase == TPhase::Send ? sent : picked;
    const auto& clean = c.Phase == TPhase::Send ? picked : sent;
    EXPECT_THAT(faulted.Err, testing::ContainsRegex("retrying chunk [1-5] \\(try 2 of 4\\)"));
    EXPECT_THAT(faulted.Err, Not(HasSubstr("try 3 of 4")));
    EXPECT_THAT(clean.Err, Not(HasSubstr("retrying chunk")));
    // The log says why the chunk was tried again.
    const std::string log = RetryLogLines();
    EXPECT_THAT(log, testing::ContainsRegex("retrying chunk [1-5] \\(try 2 of 4\\): CHUNK[0-4] failed: "));
    EXPECT_THAT(log, HasSubstr(c.Reason)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultRetried,
    ::testing::Values(
        TRetriedCase{"DataDroppedMidChunkOnSend", TPhase::Send, DataFault(TFaultKind::Drop, TFaultDirection::ToServer)},
        TRetriedCase{"DataDroppedMidChunkOnPickup", TPhase::PickUp,
                     DataFault(TFaultKind::Drop, TFaultDirection::ToClient)},
        // The server keeps what it got as the whole chunk: only asking it
        // what it holds shows the chunk was cut short.
        TRetriedCase{"DataCutShortOnSend", TPhase::Send, DataFault(TFaultKind::Cut, TFaultDirection::ToServer),
                     "stored cut short"},
        TRetriedCase{"ControlDroppedAtStore", TPhase::Send, ControlFault(TFaultKind::Drop, "STOR CHUNK")},
        TRetriedCase{"ControlDroppedAtFetch", TPhase::PickUp, ControlFault(TFaultKind::Drop, "RETR CHUNK")},
        // The first control connection of a send is a chunk's; a pickup's first
        // one fetches qzo.info, so the second is refused there.
        TRetriedCase{"ControlRefusedOnSend", TPhase::Send, ControlFault(TFaultKind::Refuse, nullptr)},
        TRetriedCase{"ControlRefusedOnPickup", TPhase::PickUp, ControlFault(TFaultKind::Refuse, nullptr, 1)},
        // Stalls outlast the run's guard: only the stall limit ends them in time.
        TRetriedCase{"DataStalledMidChunkOnSend", TPhase::Send, DataFault(TFaultKind::Stall, TFaultDirection::ToServer),
                     "response timeout"},
        TRetriedCase{"DataStalledMidChunkOnPickup", TPhase::PickUp,
                     DataFault(TFaultKind::Stall, TFaultDirection::ToClient), "transferred the last 2 seconds"},
        TRetriedCase{"ControlStalledAtStore", TPhase::Send, ControlFault(TFaultKind::Stall, "STOR CHUNK"),
                     "response timeout"},
        TRetriedCase{"ControlStalledAtFetch", TPhase::PickUp, ControlFault(TFaultKind::Stall, "RETR CHUNK"),
                     "response timeout"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- every try failing

// A chunk whose every try breaks fails the send after the last try with a
// network error, and the service is told the upload is cancelled.
TEST_F(FaultNetwork, SendFailsAfterTheLastTryAndCancelsTheUpload) {
    TFault fault = DataFault(TFaultKind::Drop, TFaultDirection::ToServer);
    fault.Times = -1;
    Proxy->AddFault(fault);
    auto sent = Send();
    EXPECT_EQ(sent.ExitCode, 1) << sent.Err;
    EXPECT_TRUE(sent.Out.empty());
    EXPECT_THAT(sent.Err, HasSubstr("(try 4 of 4)"));
    EXPECT_THAT(sent.Err, Not(HasSubstr("(try 5 of")));
    EXPECT_THAT(sent.Err, HasSubstr("The file \"sample.bin\" was not sent."));
    EXPECT_THAT(sent.Err, Not(HasSubstr("successfully uploaded")));
    EXPECT_THAT(sent.Err, HasSubstr(kNetworkProblem));
    EXPECT_GE(Proxy->Strikes(), 4);

    std::vector<TRecordedRequest> completions;
    for (auto& request : Service->Requests("/ftpusers/upload_complete.php")) {
        const std::string id = request.Field("ftpuser");
        if (Service->Transfer(id).Owner == User) completions.push_back(request);
    }
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].Field("cancel"), "1");
    EXPECT_EQ(Service->Transfer(completions[0].Field("ftpuser")).State, "canceled");
}

// A pickup whose chunk cannot be fetched fails after the last try; the
// service is not told the file was received.
TEST_F(FaultNetwork, PickupFailsAfterTheLastTry) {
    auto sent = Send();
    ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
    const std::string code = FirstLine(sent.Out);
    TFault fault = DataFault(TFaultKind::Drop, TFaultDirection::ToClient);
    fault.Times = -1;
    Proxy->AddFault(fault);
    auto picked = PickUp(code);
    EXPECT_EQ(picked.ExitCode, 1) << picked.Err;
    EXPECT_TRUE(picked.Out.empty());
    EXPECT_THAT(picked.Err, HasSubstr("(try 4 of 4)"));
    EXPECT_THAT(picked.Err, Not(HasSubstr("(try 5 of")));
    EXPECT_THAT(picked.Err, Not(HasSubstr("File received:")));
    EXPECT_THAT(picked.Err, HasSubstr(kNetworkProblem));
    EXPECT_GE(Proxy->Strikes(), 4);
    EXPECT_FALSE(fs::exists(fs::path(Home.File("inbox")) / "sample.bin"));
    EXPECT_EQ(Service->Transfer(code).State, "ready");
}

}  // namespace
}  // namespace brevant::test
