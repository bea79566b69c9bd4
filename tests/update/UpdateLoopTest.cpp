#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ReferenceService.h"
#include "TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brevant {
namespace {

int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program folder running version 1.0.0.1, a data folder, and an update
// folder offering 1.0.0.2 as a signed installer made by the release scripts.
class UpdateLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramDir = Root.Path() / "program folder";
        DataDir = Root.Path() / "data";
        UpdateDir = Root.Path() / "update";
        fs::path stage = Root.Path() / "stage";
        for (const auto& d : {ProgramDir, DataDir, UpdateDir, stage}) fs::create_directories(d);
        fs::copy_file(PROBE_V1, ProgramDir / "Brevant");
        fs::copy_file(PROBE_V2, stage / "Brevant");
        test::WriteWholeFile((ProgramDir / "Settings.ini").string(), "[Brevant]\nUserName=kept\n");
        test::WriteWholeFile((DataDir / "Settings.ini").string(), "[Brevant]\nUserName=kept too\n");

        std::string scripts = std::string(BREVANT_SOURCE_DIR) + "/scripts/";
        Installer = UpdateDir / "BV_Start.exe";
        ASSERT_EQ(RunProgram({"/bin/bash", scripts + "make-installer.sh", "--bin", stage.string(), "--out",
                              Installer.string()}),
                  0);
        std::string key = (Root.Path() / "signing.pem").string();
        ASSERT_EQ(RunProgram({"/bin/bash", scripts + "sign-update.sh", "--new-key", key}), 0);
        ASSERT_EQ(RunProgram({"/bin/bash", scripts + "sign-update.sh", key, Installer.string()}), 0);
        test::WriteWholeFile((UpdateDir / "version.txt").string(), "1.0.0.2\n");
    }

    // Starts the service on the update folder as it is now and runs version 1.0.0.1.
    int RunOldVersion() {
        test::TReferenceServiceOptions options;
        options.UpdateDir = UpdateDir.string();
        Service = std::make_unique<test::TReferenceService>(options);
        fs::copy_file(Service->DeploymentIni(), DataDir / "Deployment.ini", fs::copy_options::overwrite_existing);
        return RunProgram({(ProgramDir / "Brevant").string()}, {"BREVANT_HOME=" + DataDir.string()});
    }

    std::string Probe() const {
        auto path = ProgramDir / "probe.txt";
        return fs::exists(path) ? test::ReadWholeFile(path.string()) : std::string();
    }

    // The installer runs on after the old version has ended.
    bool WaitForProbe(const std::string& text) const {
        for (int i = 0; i < 600; ++i) {
            if (Probe().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    test::TTempDir Root;
    fs::path ProgramDir, DataDir, UpdateDir, Installer;
    std::unique_ptr<test::TReferenceService> Service;
};

TEST_F(UpdateLoopTest, ASignedUpdateIsInstalledAndCleansUpAfterItself) {
    ASSERT_EQ(RunOldVersion(), 0) << Probe();
    ASSERT_TRUE(WaitForProbe("installed 1.0.0.2")) << Probe();
    EXPECT_EQ(Probe(), "installing from 1.0.0.1\ndeleted installer\ninstalled 1.0.0.2\n");
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe"));
    EXPECT_EQ(test::ReadWholeFile((ProgramDir / "Brevant").string()), test::ReadWholeFile(PROBE_V2));
    // Only the program's own files were replaced.
    EXPECT_EQ(test::ReadWholeFile((ProgramDir / "Settings.ini").string()), "[Brevant]\nUserName=kept\n");
    EXPECT_EQ(test::ReadWholeFile((DataDir / "Settings.ini").string()), "[Brevant]\nUserName=kept too\n");
    std::string log = test::ReadWholeFile((DataDir / "Brevant.log").string());
    EXPECT_NE(log.find("Version on server: 1.0.0.2"), std::string::npos);
    EXPECT_NE(log.find("The installer's signature is valid"), std::string::npos);

    // The new version finds itself current.
    ASSERT_EQ(RunProgram({(ProgramDir / "Brevant").string()}, {"BREVANT_HOME=" + DataDir.string()}), 0);
    EXPECT_NE(Probe().find("current 1.0.0.2"), std::string::npos);
}

enum class TSpoil {
    Unsigned,
    Tampered
};

class UpdateLoopRefusalTest : public UpdateLoopTest, public ::testing::WithParamInterface<TSpoil> {};

TEST_P(UpdateLoopRefusalTest, AnInstallerThatIsNotAuthenticIsRefusedAndRemoved) {
    if (GetParam() == TSpoil::Unsigned) {
        fs::remove(fs::path(Installer.string() + ".sig"));
    } else {
        std::ofstream out(Installer, std::ios::app | std::ios::binary);
        out << "\n";
    }
    const std::string original = test::ReadWholeFile((ProgramDir / "Brevant").string());
    EXPECT_EQ(RunOldVersion(), 3) << Probe();
    EXPECT_EQ(Probe(), "refused 1.0.0.1\n");
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe"));
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe.sig"));
    EXPECT_EQ(test::ReadWholeFile((ProgramDir / "Brevant").string()), original);
}

INSTANTIATE_TEST_SUITE_P(Spoiled, UpdateLoopRefusalTest, ::testing::Values(TSpoil::Unsigned, TSpoil::Tampered),
                         [](const auto& info) { return info.param == TSpoil::Unsigned ? "Unsigned" : "Tampered"; });

TEST_F(UpdateLoopTest, TheSameVersionOnTheServerChangesNothing) {
    test::WriteWholeFile((UpdateDir / "version.txt").string(), "1.0.0.1");
    ASSERT_EQ(RunOldVersion(), 0);
    EXPECT_EQ(Probe(), "current 1.0.0.1\n");
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe"));
}

// The installer alone, as a person would run it: the folder with or without
// the quotes of the update's command line.
TEST_F(UpdateLoopTest, TheInstallerTakesItsFolderWithOrWithoutQuotes) {
    for (bool quoted : {true, false}) {
        SCOPED_TRACE(quoted ? "quoted" : "unquoted");
        fs::path folder = Root.Path() / (quoted ? "quoted folder" : "plain folder");
        fs::create_directories(folder);
        test::WriteWholeFile((folder / "keep.txt").string(), "mine");
        std::string dir = quoted ? "\"" + folder.string() + "\"" : folder.string();
        ASSERT_EQ(RunProgram({Installer.string(), "/SILENT", "/DIR=" + dir}), 0);
        EXPECT_EQ(test::ReadWholeFile((folder / "Brevant").string()), test::ReadWholeFile(PROBE_V2));
        EXPECT_EQ(test::ReadWholeFile((folder / "keep.txt").string()), "mine");
        // The new version was started there with /installed.
        bool started = false;
        for (int i = 0; i < 300 && !started; ++i) {
            started = fs::exists(folder / "probe.txt") &&
                      test::ReadWholeFile((folder / "probe.txt").string()) == "installed 1.0.0.2\n";
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(started);
    }
}

}  // namespace
}  // namespace brevant
