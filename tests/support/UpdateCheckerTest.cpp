#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "SigningKey.h"
#include "TestSupport.h"
#include "support/uUpdateChecker.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"

namespace fs = std::filesystem;

namespace brevant {
namespace {

// One service for the whole suite, serving a folder whose files each test sets.
class UpdateCheckerTest : public test::ProcessTest {
protected:
    static void SetUpTestSuite() {
        Key = new test::TSigningKey();
        UpdateFolder = new test::TTempDir();
        test::WriteWholeFile(UpdateFolder->File("update-key.pub"), Key->PublicKeyBase64() + "\n");
        test::TReferenceServiceOptions options;
        options.UpdateDir = UpdateFolder->Path().string();
        Service = new test::TReferenceService(options);
    }
    static void TearDownTestSuite() {
        delete Service;
        delete UpdateFolder;
        delete Key;
    }
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        for (const char* name : {"version.txt", "BV_Start.exe", "BV_Start.exe.sig"})
            fs::remove(UpdateFolder->File(name));
        Log = Env.Log->CreateLogger("TUpdateDownloadThread");
    }
    void TearDown() override {
        SetDeployment(TDeployment());
        ProcessTest::TearDown();
    }

    void Publish(const std::string& installer, bool sign = true) {
        test::WriteWholeFile(UpdateFolder->File("BV_Start.exe"), installer);
        if (sign) {
            auto signature = Key->Sign(installer);
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.sig"),
                                 std::string(signature.begin(), signature.end()));
        }
    }

    bool Download(const std::string& target, TUpdateDownloadProgress& progress) {
        return DownloadUpdate(Deployment().UpdateURL, Env.Proxy(), target, Deployment().UpdatePublicKey, progress,
                              *Log);
    }

    static test::TSigningKey* Key;
    static test::TTempDir* UpdateFolder;
    static test::TReferenceService* Service;
    test::TNetEnvironment Env;
    std::shared_ptr<ILogger> Log;
    test::TTempDir Program;
};

test::TSigningKey* UpdateCheckerTest::Key = nullptr;
test::TTempDir* UpdateCheckerTest::UpdateFolder = nullptr;
test::TReferenceService* UpdateCheckerTest::Service = nullptr;

TEST_F(UpdateCheckerTest, ChecksTheServersVersion) {
    struct TCase {
        const char* Name;
        const char* File;  // nullptr: no version file at all
        TUpdateCheckResult Expected;
    };
    using R = TUpdateCheckResult;
    const TCase cases[] = {
        {"newer", "1.0.0.2\r\n", R::ucrNeedsUpdate},
        {"equal", "1.0.0.1", R::ucrCurrent},
        {"equal with line break", "1.0.0.1\n", R::ucrCurrent},
        {"older", "0.9.9.99", R::ucrCurrent},
        {"empty file", "", R::ucrUnchanged},
        {"no file", nullptr, R::ucrUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(UpdateFolder->File("version.txt"));
        if (c.File) test::WriteWholeFile(UpdateFolder->File("version.txt"), c.File);
        auto log = Env.Log->CreateLogger("TVersionCheckerThread");
        int from = static_cast<int>(Env.Log->Lines().size());
        std::string remote = FetchRemoteVersion(Deployment().UpdateURL, Env.Proxy(), *log);
        EXPECT_EQ(EvaluateUpdateCheck("1.0.0.1", remote), c.Expected);
        EXPECT_GE(Env.Log->Find("Checking for new version...", from), from);
        if (c.File)
            EXPECT_GE(Env.Log->Find(std::string("Version on server: ") + c.File, from), from);
        else
            EXPECT_GE(Env.Log->Find("EHttpError: HTTP/1.1 404", from), from);
    }
}

TEST_F(UpdateCheckerTest, AnUnreachableServerChangesNothing) {
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    std::string remote = FetchRemoteVersion("http://127.0.0.1:" + std::to_string(test::FreePort()), Env.Proxy(), *log);
    EXPECT_EQ(remote, "");
    EXPECT_EQ(EvaluateUpdateCheck("1.0.0.1", remote), TUpdateCheckResult::ucrUnchanged);
    EXPECT_GE(Env.Log->Find("ENetworkError: "), 0);
}

TEST_F(UpdateCheckerTest, ACancelledCheckFindsNothing) {
    test::WriteWholeFile(UpdateFolder->File("version.txt"), "9.0.0.0");
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(FetchRemoteVersion(Deployment().UpdateURL, Env.Proxy(), *log, &cancel), "");
    EXPECT_GE(Env.Log->Find("EAbort"), 0);
    cancel = false;
    EXPECT_EQ(FetchRemoteVersion(Deployment().UpdateURL, Env.Proxy(), *log, &cancel), "9.0.0.0");
}

TEST_F(UpdateCheckerTest, CheckAndDownloadGoThroughTheUsersProxy) {
    test::TTinyProxy proxy;
    Env.Settings->SetBool(keys::UseProxy, true);
    Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
    Env.Settings->SetString(keys::ProxyPort, std::to_string(proxy.Port()));
    const std::string tunnel = "CONNECT " + Deployment().UpdateURL.substr(Deployment().UpdateURL.find("://") + 3);
    auto tunnels = [&] {
        std::string log = proxy.Log();
        int count = 0;
        for (auto at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1)) ++count;
        return count;
    };

    test::WriteWholeFile(UpdateFolder->File("version.txt"), "1.0.0.2");
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    EXPECT_EQ(FetchRemoteVersion(Deployment().UpdateURL, Env.Proxy(), *log), "1.0.0.2");
    int afterCheck = tunnels();
    EXPECT_GE(afterCheck, 1);

    Publish("#!/bin/sh\nexit 0\n");
    TUpdateDownloadProgress progress;
    EXPECT_TRUE(Download(Program.File(UpdateInstallerName), progress));
    EXPECT_GT(tunnels(), afterCheck);
}

TEST_F(UpdateCheckerTest, DownloadsAndVerifiesASignedInstaller) {
    const std::string installer = "#!/bin/sh\n" + std::string(300000, '#') + "\nexit 0\n";
    Publish(installer);
    std::string target = UpdateFileNameIn(Program.Path().string() + "/");
    test::WriteWholeFile(target, "an older, partly written download");
    TUpdateDownloadProgress progress;

    ASSERT_TRUE(Download(target, progress));
    EXPECT_EQ(test::ReadWholeFile(target), installer);
    EXPECT_FALSE(fs::exists(target + ".sig"));
    EXPECT_EQ(progress.Expected.load(), static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(progress.Received.load(), static_cast<std::int64_t>(installer.size()));
    int started = Env.Log->Find("Download started...");
    EXPECT_GE(started, 0);
    EXPECT_GT(Env.Log->Find("Downloaded " + std::to_string(installer.size()) + " bytes"), started);
}

TEST_F(UpdateCheckerTest, RefusesAndRemovesAnInstallerThatIsNotAuthentic) {
    const std::string installer = "#!/bin/sh\necho the real one\n";
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        const char* Logged;
    };
    const TCase cases[] = {
        {"unsigned", [&] { Publish(installer, false); }, "EHttpError"},
        {"tampered after signing",
         [&] {
             Publish(installer);
             test::WriteWholeFile(UpdateFolder->File("BV_Start.exe"), installer + "rm -rf ~\n");
         },
         "EInstallerSignatureError"},
        {"signed by another key",
         [&] {
             Publish(installer, false);
             test::TSigningKey other;
             auto signature = other.Sign(installer);
             test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.sig"),
                                  std::string(signature.begin(), signature.end()));
         },
         "EInstallerSignatureError"},
        {"malformed signature",
         [&] {
             Publish(installer, false);
             test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.sig"), "not a signature");
         },
         "EInstallerSignatureError"},
        {"no key configured",
         [&] {
             Publish(installer);
             TDeployment d = Deployment();
             d.UpdatePublicKey.clear();
             SetDeployment(d);
         },
         "EInstallerSignatureError"},
        {"no installer", [&] {}, "EHttpError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        for (const char* name : {"BV_Start.exe", "BV_Start.exe.sig"}) fs::remove(UpdateFolder->File(name));
        c.Prepare();
        std::string target = UpdateFileNameIn(Program.Path().string() + "/");
        int from = static_cast<int>(Env.Log->Lines().size());
        TUpdateDownloadProgress progress;
        EXPECT_FALSE(Download(target, progress));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target + ".sig"));
        EXPECT_GE(Env.Log->Find(c.Logged, from), from);
    }
}

TEST_F(UpdateCheckerTest, ACancelledDownloadLeavesNothing) {
    Publish(std::string(4 << 20, 'x'));
    std::string target = UpdateFileNameIn(Program.Path().string() + "/");
    TUpdateDownloadProgress progress;
    progress.Cancel = true;
    EXPECT_FALSE(Download(target, progress));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_GE(Env.Log->Find("EAbort"), 0);
}

TEST(UpdateInstallerTest, DeletesTheInstallerOnlyAfterAnUpdate) {
    struct TCase {
        std::vector<std::string> Arguments;
        bool Deleted;
    };
    const TCase cases[] = {
        {{"/installed"}, true},          {{}, false}, {{"/some/file.bin"}, false}, {{"/INSTALLED"}, false},
        {{"file", "/installed"}, false},  // only the first argument counts
    };
    for (const auto& c : cases) {
        test::TTempDir dir;
        std::string installer = UpdateFileNameIn(dir.Path().string() + "/");
        test::WriteWholeFile(installer, "x");
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
        EXPECT_EQ(DeleteInstallerAfterUpdate(c.Arguments, installer), c.Deleted);
        EXPECT_EQ(fs::exists(installer), !c.Deleted);
    }
}

TEST(UpdateInstallerTest, BuildsTheSilentCommandLine) {
    EXPECT_EQ(InstallerArguments("/home/u/.local/lib/brevant/"),
              (std::vector<std::string>{"/SILENT", "/DIR=\"/home/u/.local/lib/brevant\""}));
    EXPECT_EQ(InstallerArguments("/opt/My Programs/Brevant"),
              (std::vector<std::string>{"/SILENT", "/DIR=\"/opt/My Programs/Brevant\""}));
    EXPECT_EQ(UpdateFileNameIn("/opt/b/"), "/opt/b/BV_Start.exe");
}

TEST(UpdateInstallerTest, KnowsWhetherTheProgramFolderCanBeUpdated) {
    test::TTempDir dir;
    EXPECT_TRUE(CanUpdateProgramFolder(dir.Path().string() + "/"));
    EXPECT_FALSE(CanUpdateProgramFolder((dir.Path() / "missing").string() + "/"));
    EXPECT_FALSE(CanUpdateProgramFolder(""));
    if (geteuid() != 0) {
        fs::create_directory(dir.Path() / "system");
        chmod((dir.Path() / "system").c_str(), 0555);
        EXPECT_FALSE(CanUpdateProgramFolder((dir.Path() / "system").string() + "/"));
    }
}

}  // namespace
}  // namespace brevant
