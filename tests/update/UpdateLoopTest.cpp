#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <csignal>

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ReferenceService.h"
#include "TestSupport.h"

// The process environment, copied into every child so that the children see the test's own
// variables.
extern char** environ;

namespace fs = std::filesystem;

namespace brevant {
namespace {

// Spawns args[0] with args as argv and waits for it to end. It returns the exit status, or -1 when
// the spawn fails or the child does not exit normally, for example when a signal kills it.
// extraEnv entries are appended after the inherited environment.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    // posix_spawn takes non-const char* arrays, so the arguments are copied; the pointers in argv
    // stay valid while copy lives, which is until the child has been waited for.
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // No PATH search is done: args[0] must be a full path, as every caller here passes.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A result of 2 or 3 is the child's own exit code, which the tests compare against. That is
    // why abnormal ends map to -1 and not to a code a program could return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compared without EXPECT_EQ: a failed comparison of two programs would have
// GoogleTest work out their difference, which takes gigabytes.
bool SameContent(const fs::path& a, const fs::path& b) {
    // Both files are read whole into memory; only the bool reaches the assertion, so a mismatch
    // prints nothing large.
    return test::ReadWholeFile(a.string()) == test::ReadWholeFile(b.string());
}

// A program folder running version 1.0.0.1, a data folder, and an update
// folder offering 1.0.0.2 as a signed installer made by the release scripts.
class UpdateLoopTest : public ::testing::Test {
protected:
    // Each step depends on the one before: the installer needs the staged build, signing needs the
    // installer and the key, and the check on version.txt shows that signing also writes the
    // version offered.
    void SetUp() override {
        ProgramDir = Root.Path() / "program folder";
        DataDir = Root.Path() / "data";
        UpdateDir = Root.Path() / "update";
        fs::path stage = Root.Path() / "stage";
        // "stage" holds only the new build, so the installer carries exactly that one file and
        // nothing of the program folder.
        for (const auto& d : {ProgramDir, DataDir, UpdateDir, stage}) fs::create_directories(d);
        fs::copy_file(PROBE_V1, ProgramDir / "Brevant");
        fs::copy_file(PROBE_V2, stage / "Brevant");
        // The two Settings.ini files get different contents so that the success test can tell that
        // neither was replaced or swapped.
        test::WriteWholeFile((ProgramDir / "Settings.ini").string(), "[Brevant]\nUserName=kept\n");
        test::WriteWholeFile((DataDir / "Settings.ini").string(), "[Brevant]\nUserName=kept too\n");

        std::string scripts = std::string(BREVANT_SOURCE_DIR) + "/scripts/";
        Installer = UpdateDir / "BV_Start.exe";
        ASSERT_EQ(RunProgram({"/bin/bash", scripts + "make-installer.sh", "--bin", stage.string(), "--out",
                              Installer.string()}),
                  0);
        Key = (Root.Path() / "signing.pem").string();
        // A new key per test, written beside the other files in Root, so no test depends on a key
        // kept elsewhere.
        ASSERT_EQ(RunProgram({"/bin/bash", scripts + "sign-update.sh", "--new-key", Key}), 0);
        ASSERT_EQ(Sign("1.0.0.2"), 0);
        EXPECT_EQ(test::ReadWholeFile((UpdateDir / "version.txt").string()), "1.0.0.2\n");
    }

    // Re-signing rewrites the signature files next to Installer and also version.txt. It returns
    // the script's exit status, which is 0 on success and 2 for a version the script refuses.
    int Sign(const std::string& version) const {
        return RunProgram({"/bin/bash", std::string(BREVANT_SOURCE_DIR) + "/scripts/sign-update.sh", Key,
                           Installer.string(), version});
    }

    // Where the program downloads to (BREVANT_HOME is the data folder).
    fs::path Downloaded() const { return DataDir / "update" / "BV_Start.exe"; }

    // Starts the service on the update folder as it is now and runs version 1.0.0.1.
    int RunOldVersion() {
        // A new service is built on each call, so it serves the update folder as the test left it.
        // Assigning to Service ends any earlier one.
        test::TReferenceServiceOptions options;
        options.UpdateDir = UpdateDir.string();
        Service = std::make_unique<test::TReferenceService>(options);
        // The service's Deployment.ini is copied into the data folder, where the program reads its
        // update settings. overwrite_existing lets a second run within one test replace it.
        fs::copy_file(Service->DeploymentIni(), DataDir / "Deployment.ini", fs::copy_options::overwrite_existing);
        return RunProgram({(ProgramDir / "Brevant").string()}, {"BREVANT_HOME=" + DataDir.string()});
    }

    // An empty string when probe.txt does not exist yet, so callers can search it without checking
    // first.
    std::string Probe() const {
        auto path = ProgramDir / "probe.txt";
        return fs::exists(path) ? test::ReadWholeFile(path.string()) : std::string();
    }

    // The installer runs on after the old version has ended.
    bool WaitForProbe(const std::string& text) const {
        // Polls every 100 ms for at most 600 rounds, which gives about 60 seconds for the detached
        // installer and the new version to finish.
        for (int i = 0; i < 600; ++i) {
            if (Probe().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    test::TTempDir Root;
    fs::path ProgramDir, DataDir, UpdateDir, Installer;
    std::string Key;
    std::unique_ptr<test::TReferenceService> Service;
};

TEST_F(UpdateLoopTest, ASignedUpdateIsInstalledAndCleansUpAfterItself) {
    // Exit 0 only says the old version started the installer; the install itself happens after
    // that process ends, hence the wait that follows.
    ASSERT_EQ(RunOldVersion(), 0) << Probe();
    ASSERT_TRUE(WaitForProbe("installed 1.0.0.2")) << Probe();
    // The notes come in this order: the old version notes "installing" after starting the
    // installer; then the new version, started with the installed argument, deletes the downloaded
    // installer and notes its version.
    EXPECT_EQ(Probe(), "installing 1.0.0.2 from 1.0.0.1\ndeleted installer\ninstalled 1.0.0.2\n");
    // No installer may be left either beside the program or in the download folder.
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe"));
    EXPECT_FALSE(fs::exists(Downloaded()));
    EXPECT_TRUE(SameContent(ProgramDir / "Brevant", PROBE_V2));
    // Only the program's own files were replaced.
    EXPECT_EQ(test::ReadWholeFile((ProgramDir / "Settings.ini").string()), "[Brevant]\nUserName=kept\n");
    EXPECT_EQ(test::ReadWholeFile((DataDir / "Settings.ini").string()), "[Brevant]\nUserName=kept too\n");
    // The log is checked for both the version fetched from the server and the signature check, so
    // a success cannot come from skipping verification.
    std::string log = test::ReadWholeFile((DataDir / "Brevant.log").string());
    EXPECT_NE(log.find("Version on server: 1.0.0.2"), std::string::npos);
    EXPECT_NE(log.find("The installer's signature is valid"), std::string::npos);

    // The new version finds itself current.
    ASSERT_EQ(RunProgram({(ProgramDir / "Brevant").string()}, {"BREVANT_HOME=" + DataDir.string()}), 0);
    EXPECT_NE(Probe().find("current 1.0.0.2"), std::string::npos);
}

enum class TSpoil {
    Unsigned,         // no signed manifest
    SignedTheOldWay,  // only the installer's own signature, which earlier versions check
    Tampered,         // the installer changed after signing
    ManifestRaised,   // the manifest's version raised after signing
    OlderSigned,      // a genuine installer signed as 1.0.0.1, offered as 1.0.0.2
};

// The same fixture as UpdateLoopTest, run once for each way of spoiling the update.
class UpdateLoopRefusalTest : public UpdateLoopTest, public ::testing::WithParamInterface<TSpoil> {};

TEST_P(UpdateLoopRefusalTest, AnUpdateThatIsNotAuthenticOrNotNewerIsRefusedAndRemoved) {
    // The signing script's files sit beside the installer: Installer.manifest,
    // Installer.manifest.sig and Installer.sig.
    const fs::path manifest = Installer.string() + ".manifest";
    switch (GetParam()) {
        // The manifest stays but its signature is gone.
        case TSpoil::Unsigned: fs::remove(manifest.string() + ".sig"); break;
        // Only Installer.sig remains; the assertion makes sure the case really tests that file
        // alone.
        case TSpoil::SignedTheOldWay:
            fs::remove(manifest);
            fs::remove(manifest.string() + ".sig");
            ASSERT_TRUE(fs::exists(Installer.string() + ".sig"));
            break;
        case TSpoil::Tampered: {
            // One appended byte is enough to make the installer differ from what was signed.
            std::ofstream out(Installer, std::ios::app | std::ios::binary);
            out << "\n";
            break;
        }
        case TSpoil::ManifestRaised: {
            std::string text = test::ReadWholeFile(manifest.string());
            text.replace(text.find("version=1.0.0.2"), 15, "version=9.0.0.0");
            test::WriteWholeFile(manifest.string(), text);
            break;
        }
        case TSpoil::OlderSigned:
            ASSERT_EQ(Sign("1.0.0.1"), 0);
            test::WriteWholeFile((UpdateDir / "version.txt").string(), "1.0.0.2\n");
            break;
    }
    // Read before the run so that any change to the program file after a refusal shows up.
    const std::string original = test::ReadWholeFile((ProgramDir / "Brevant").string());
    // The probe exits 3 only when the download was not verified, so a failed download (4) or a
    // skipped update (0) fails this case.
    EXPECT_EQ(RunOldVersion(), 3) << Probe();
    // The single note names the running version, which shows that nothing after the refusal ran.
    EXPECT_EQ(Probe(), "refused 1.0.0.1\n");
    EXPECT_FALSE(fs::exists(ProgramDir / "BV_Start.exe"));
    // A refused download is deleted as well as not started.
    EXPECT_FALSE(fs::exists(Downloaded()));
    EXPECT_TRUE(test::ReadWholeFile((ProgramDir / "Brevant").string()) == original);
}

// The lambda gives each instance the spoil's name in place of an index, so the test names say
// which check failed.
INSTANTIATE_TEST_SUITE_P(Spoiled, UpdateLoopRefusalTest,
                         ::testing::Values(TSpoil::Unsigned, TSpoil::SignedTheOldWay, TSpoil::Tampered,
                                           TSpoil::ManifestRaised, TSpoil::OlderSigned),
                         [](const auto& info) {
                             switch (info.param) {
                                 case TSpoil::Unsigned: return "Unsigned";
                                 case TSpoil::SignedTheOldWay: return "SignedTheOldWay";
                                 case TSpoil::Tampered: return "Tampered";
                                 case TSpoil::ManifestRaised: return "ManifestRaised";
                                 case TSpoil::OlderSigned: return "OlderSigned";
                             }
                             return "";
                         });

TEST_F(UpdateLoopTest, TheSigningScriptTakesOnlyAVersionOfFourNumbers) {
    // Each value breaks one rule: three parts, a part above 65535, a non-digit, a leading zero, a
    // trailing newline, and an empty version.
    for (const char* bad : {"1.0.2", "1.0.0.65536", "1.0.0.x", "01.0.0.1", "1.0.0.2\n", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Sign(bad), 2);
    }
    // version.txt still reads as SetUp left it, so a refused signing leaves the offered version
    // untouched.
    EXPECT_EQ(test::ReadWholeFile((UpdateDir / "version.txt").string()), "1.0.0.2\n");
}

// The installer takes its payload from what was verified before it waits for
// the old version to end: a file put in its place meanwhile is not installed.
TEST_F(UpdateLoopTest, TheInstallerExtractsBeforeItWaits) {
    // The installer runs with its own target folder and TMPDIR, so the test can watch where it
    // unpacks.
    fs::path folder = Root.Path() / "target";
    fs::path tmp = Root.Path() / "tmp";
    fs::create_directories(folder);
    fs::create_directories(tmp);
    // Another installer of the same make, carrying version 1.0.0.1.
    fs::path other = Root.Path() / "other";
    fs::create_directories(other);
    fs::copy_file(PROBE_V1, other / "Brevant");
    fs::path swapped = Root.Path() / "swapped.exe";
    ASSERT_EQ(RunProgram({"/bin/bash", std::string(BREVANT_SOURCE_DIR) + "/scripts/make-installer.sh", "--bin",
                          other.string(), "--out", swapped.string()}),
              0);

    // A sleeping process plays the old version: BREVANT_UPDATE_WAIT_PID makes the installer wait
    // for it, and killing it later ends that wait.
    pid_t sleeper = 0;
    std::vector<std::string> sleepArgs = {"/bin/sleep", "120"};
    std::vector<char*> sleepArgv = {sleepArgs[0].data(), sleepArgs[1].data(), nullptr};
    ASSERT_EQ(posix_spawn(&sleeper, sleepArgv[0], nullptr, nullptr, sleepArgv.data(), environ), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("BREVANT_UPDATE_WAIT_PID=" + std::to_string(sleeper));
    env.push_back("TMPDIR=" + tmp.string());
    std::vector<std::string> args = {Installer.string(), "/SILENT", "/DIR=" + folder.string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t installer = 0;
    // The installer is run from the path SetUp signed; that path is what gets replaced below.
    ASSERT_EQ(posix_spawn(&installer, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);

    // Once the payload is out (or after a while), another file takes the installer's name.
    auto extracted = [&] {
        for (const auto& entry : fs::directory_iterator(tmp))
            if (fs::exists(entry.path() / "Brevant")) return true;
        return false;
    };
    // Waits at most 100 × 50 ms, about 5 seconds. The swap below happens whether or not extraction
    // was seen.
    for (int i = 0; i < 100 && !extracted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The rename takes place while the installer is still waiting for the sleeper, so it would
    // pick up the swapped file if it read the installer only after waiting.
    fs::rename(swapped, Installer);
    // The sleeper is killed and reaped so that the installer's wait ends and no child is left
    // behind.
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    int status = 0;
    waitpid(installer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(SameContent(folder / "Brevant", PROBE_V2));
    // Waits at most 300 × 50 ms for the program the installer started to note itself; the result
    // is not checked.
    for (int i = 0; i < 300 && !fs::exists(folder / "probe.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(UpdateLoopTest, TheSameVersionOnTheServerChangesNothing) {
    // The version is written without the newline the signing script adds, and the probe still
    // counts it as equal.
    test::WriteWholeFile((UpdateDir / "version.txt").string(), "1.0.0.1");
    ASSERT_EQ(RunOldVersion(), 0);
    EXPECT_EQ(Probe(), "current 1.0.0.1\n");
    // No installer is fetched or placed when nothing newer is offered.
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
        // The quoted form wraps the path, which contains a space, in double quotes inside the
        // /DIR= argument.
        std::string dir = quoted ? "\"" + folder.string() + "\"" : folder.string();
        ASSERT_EQ(RunProgram({Installer.string(), "/SILENT", "/DIR=" + dir}), 0);
        EXPECT_TRUE(SameContent(folder / "Brevant", PROBE_V2));
        // A file of the user's that the payload does not contain stays in the folder.
        EXPECT_EQ(test::ReadWholeFile((folder / "keep.txt").string()), "mine");
        // The new version was started there with /installed.
        bool started = false;
        // Polls for up to 300 × 100 ms. probe.txt must hold exactly the single "installed" note,
        // which shows the program ran only in installed mode.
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
