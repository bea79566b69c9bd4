#pragma once
// A suite of brevant-cli runs against one reference service: each test has a
// home of its own and an account name no other test uses.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliRunner.h"
#include "ReferenceService.h"
#include "TestSupport.h"

namespace brevant::test {

class CliServiceTest : public ::testing::Test {
protected:
    using Args = std::vector<std::string>;

    static void StartService(const TReferenceServiceOptions& options = {}) { Service = new TReferenceService(options); }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
    }

    // userPrefix tells the suites' accounts apart in the service's records.
    void SetUpHome(const std::string& userPrefix) {
        std::filesystem::copy_file(Service->DeploymentIni(), Home.File("Deployment.ini"));
        static std::atomic<int> counter{0};
        User = userPrefix + std::to_string(++counter) + "_" + std::to_string(::getpid());
    }

    TCliResult Cli(const Args& args, const std::string& stdinText = "") {
        return RunCliProgram(BREVANT_CLI_PROGRAM, args, Home.Path().string(), stdinText);
    }

    // An account at the service, stored with "login".
    void LogIn(std::int64_t credits = 100, std::int64_t bytesPerCredit = 0) {
        Service->AddAccount(User, "pw-" + User, User + "@example.org", credits, bytesPerCredit);
        WriteWholeFile(Home.File("account-pw"), "pw-" + User + "\n");
        auto r = Cli(
            {"login", "--user", User, "--email", User + "@example.org", "--password-file", Home.File("account-pw")});
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
    }

    static inline TReferenceService* Service = nullptr;
    TTempDir Home;
    std::string User;
};

}  // namespace brevant::test
