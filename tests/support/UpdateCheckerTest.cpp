/*
 * Tests checking for updates and downloading them against one local HTTPS reference service, which
 * serves a folder shared by the whole suite. Each test writes the version file, installer,
 * manifest and signature it needs with Put and Publish. It then calls FetchRemoteVersion,
 * EvaluateUpdateCheck or DownloadUpdate through the current Deployment and checks the result, the
 * log lines written since a noted index, and the service's request counts. The last tests cover
 * the installer helpers: clean-up after an update, folder choice, arguments and write-access
 * checks.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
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
        // The public key file goes into the folder before the service is created on it, so it is
        // there from the first request.
        Key = new test::TSigningKey();
        UpdateFolder = new test::TTempDir();
        test::WriteWholeFile(UpdateFolder->File("update-key.pub"), Key->PublicKeyBase64() + "\n");
        test::TReferenceServiceOptions options;
        options.UpdateDir = UpdateFolder->Path().string();
        Service = new test::TReferenceService(options);
    }
    static void TearDownTestSuite() {
        // The service goes first, because it serves UpdateFolder.
        delete Service;
        delete UpdateFolder;
        delete Key;
    }
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        // The deployment comes from the service's own ini, which supplies the update URL, CA file
        // and public key used by Server() and Download().
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        for (const char* name :
             {"version.txt", "BV_Start.exe", "BV_Start.exe.sig", "BV_Start.exe.manifest", "BV_Start.exe.manifest.sig"})
            fs::remove(UpdateFolder->File(name));
        Log = Env.Log->CreateLogger("TUpdateDownloadThread");
        // Target lies inside this test's private folder, so the folder checks see a directory the
        // test controls.
        Target = UpdateFileNameIn(Private.Path().string() + "/update/");
    }
    void TearDown() override {
        // The default deployment is restored so later suites do not inherit this service's URL and
        // key.
        SetDeployment(TDeployment());
        ProcessTest::TearDown();
    }

    // The deployment's update server through the user's proxy as it stands now.
    TUpdateServer Server(const std::string& url = Deployment().UpdateURL) const {
        // Env.Proxy() is read on each call, so proxy settings changed inside a test apply to the
        // next request.
        return {url, Deployment().CACertFile, Env.Proxy()};
    }

    static void Put(const char* name, const std::string& content) {
        test::WriteWholeFile(UpdateFolder->File(name), content);
    }

    // The installer with its manifest for `version`, signed as the release script does.
    void Publish(const std::string& installer, const std::string& version = "1.0.0.2") {
        Put("BV_Start.exe", installer);
        const std::string manifest = test::UpdateManifestFor(version, installer);
        Put("BV_Start.exe.manifest", manifest);
        // Only the manifest is signed. Its size and sha256 lines are what bind the installer to
        // the signature.
        auto signature = Key->Sign(manifest);
        Put("BV_Start.exe.manifest.sig", std::string(signature.begin(), signature.end()));
    }

    TUpdateDownloadResult Download(TVerifiedInstaller& installer, const std::string& local = "1.0.0.1") {
        // The local version defaults to one below the version Publish writes, so a published
        // update counts as newer.
        return DownloadUpdate(Server(), Target, local, Deployment().UpdatePublicKey, Progress, *Log, installer);
    }

    // Counts the requests the service recorded for a path. Tests use it to prove a file was never
    // asked for.
    std::size_t Fetches(const char* path) const { return Service->Requests(path).size(); }

    static test::TSigningKey* Key;
    static test::TTempDir* UpdateFolder;
    static test::TReferenceService* Service;
    test::TNetEnvironment Env;
    std::shared_ptr<ILogger> Log;
    test::TTempDir Private;
    std::string Target;
    TUpdateDownloadProgress Progress;
};

test::TSigningKey* UpdateCheckerTest::Key = nullptr;
test::TTempDir* UpdateCheckerTest::UpdateFolder = nullptr;
test::TReferenceService* UpdateCheckerTest::Service = nullptr;

TEST_F(UpdateCheckerTest, ChecksTheServersVersion) {
    struct TCase {
        const char* Name;
        const char* File;  // nullptr: no version file at all
        TUpdateCheckResult Expected;
        const char* Logged;
    };
    using R = TUpdateCheckResult;
    // "3" is filled out to four parts, and line breaks are stripped before comparing. An empty
    // file logs only the start line, and a missing one logs the 404. Both leave the state
    // unchanged.
    const TCase cases[] = {
        {"newer", "1.0.0.2\r\n", R::ucrNeedsUpdate, "Version on server: 1.0.0.2"},
        {"equal", "1.0.0.1", R::ucrCurrent, "Version on server: 1.0.0.1"},
        {"equal with line break", "1.0.0.1\n", R::ucrCurrent, "Version on server: 1.0.0.1"},
        {"older", "0.9.9.99", R::ucrCurrent, "Version on server: 0.9.9.99"},
        {"one number", "3", R::ucrNeedsUpdate, "Version on server: 3.0.0.0"},
        {"empty file", "", R::ucrUnchanged, "Checking for new version..."},
        {"no file", nullptr, R::ucrUnchanged, "EHttpError: HTTP/1.1 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(UpdateFolder->File("version.txt"));
        if (c.File) Put("version.txt", c.File);
        auto log = Env.Log->CreateLogger("TVersionCheckerThread");
        // Only log lines written after this index count, because the log keeps lines from earlier
        // cases.
        int from = static_cast<int>(Env.Log->Lines().size());
        std::string remote = FetchRemoteVersion(Server(), *log);
        EXPECT_EQ(EvaluateUpdateCheck("1.0.0.1", remote), c.Expected);
        EXPECT_GE(Env.Log->Find("Checking for new version...", from), from);
        EXPECT_GE(Env.Log->Find(c.Logged, from), from);
    }
}

TEST_F(UpdateCheckerTest, TheVersionFileIsCappedAndNeverLoggedAsItCame) {
    const std::string forged = "2026-12-16 10:00:00.000 [TQzUploader]: forged";
    struct TCase {
        const char* Name;
        std::string File;
        TUpdateCheckResult Expected;
        const char* Logged;
    };
    using R = TUpdateCheckResult;
    const TCase cases[] = {
        {"a forged log line after the version", "1.0.0.2\r\n" + forged.substr(0, 40), R::ucrNeedsUpdate,
         "Version on server: 1.0.0.2"},
        {"just over the cap", "1.0.0.2" + std::string(MaxVersionTextBytes - 6, ' '), R::ucrUnchanged,
         "larger than 64 bytes"},
        {"100 MB with a forged line", "1.0.0.2\r\n" + forged + std::string(100 << 20, '\n'), R::ucrUnchanged,
         "larger than 64 bytes"},
        {"not text", std::string("1.0.0.2\0\xff\x1b[2J", 12), R::ucrUnchanged,
         "The version file on the update server is not a version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Put("version.txt", c.File);
        auto log = Env.Log->CreateLogger("TVersionCheckerThread");
        int from = static_cast<int>(Env.Log->Lines().size());
        std::string remote = FetchRemoteVersion(Server(), *log);
        EXPECT_EQ(EvaluateUpdateCheck("1.0.0.1", remote), c.Expected);
        EXPECT_GE(Env.Log->Find(c.Logged, from), from);
        EXPECT_EQ(Env.Log->Find("forged"), -1);
        EXPECT_EQ(Env.Log->Find("\x1b"), -1);
        std::size_t logged = 0;
        // The sum covers every line logged so far, so even the 100 MB case must have stopped
        // reading and echoed almost nothing.
        for (const auto& line : Env.Log->Lines()) logged += line.size();
        EXPECT_LT(logged, 4096u);
    }
    // The expected messages spell out 64, so the constant is pinned to match.
    EXPECT_EQ(MaxVersionTextBytes, 64u);
}

TEST_F(UpdateCheckerTest, AnUnreachableOrPlainServerChangesNothing) {
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    // FreePort yields a port with nothing listening, so the request fails with a network error and
    // gives an empty version.
    std::string remote = FetchRemoteVersion(Server("https://127.0.0.1:" + std::to_string(test::FreePort())), *log);
    EXPECT_EQ(remote, "");
    EXPECT_EQ(EvaluateUpdateCheck("1.0.0.1", remote), TUpdateCheckResult::ucrUnchanged);
    EXPECT_GE(Env.Log->Find("ENetworkError: "), 0);

    // A plain http address is not asked at all.
    Put("version.txt", "9.0.0.0");
    std::size_t before = Fetches("/update/version.txt");
    std::string http = Deployment().UpdateURL;
    // Turns "https" into "http". The unchanged request counts below show that neither the version
    // file nor the manifest was requested.
    http.replace(0, 5, "http");
    EXPECT_EQ(FetchRemoteVersion(Server(http), *log), "");
    EXPECT_GE(Env.Log->Find("The update address is not an https address: " + http), 0);
    TVerifiedInstaller installer;
    Publish("#!/bin/sh\n");
    EXPECT_EQ(DownloadUpdate(Server(http), Target, "1.0.0.1", Deployment().UpdatePublicKey, Progress, *Log, installer),
              TUpdateDownloadResult::udrNotVerified);
    EXPECT_EQ(Fetches("/update/version.txt"), before);
    EXPECT_EQ(Fetches("/update/BV_Start.exe.manifest"), 0u);
    EXPECT_FALSE(IsSecureUpdateURL("HTTP://x"));
    EXPECT_TRUE(IsSecureUpdateURL("HTTPS://x"));
}

// The extra trusted certificate is the one the caller names, not the process's.
TEST_F(UpdateCheckerTest, TheCallersCertificateDecidesWhomToTrust) {
    // CACertFile is the only way the service's certificate is trusted. Without it the fetch fails
    // in TLS, and with it the same fetch succeeds.
    Put("version.txt", "9.0.0.0");
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    TUpdateServer withoutCA = Server();
    withoutCA.CACertFile.clear();
    EXPECT_EQ(FetchRemoteVersion(withoutCA, *log), "");
    EXPECT_GE(Env.Log->Find("ETLSError: "), 0);
    EXPECT_EQ(FetchRemoteVersion(Server(), *log), "9.0.0.0");
}

TEST_F(UpdateCheckerTest, ACancelledCheckFindsNothing) {
    Put("version.txt", "9.0.0.0");
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    std::atomic<bool> cancel{true};
    // A flag that is already set aborts before anything is read. Clearing it shows the same server
    // and log then work.
    EXPECT_EQ(FetchRemoteVersion(Server(), *log, &cancel), "");
    EXPECT_GE(Env.Log->Find("EAbort"), 0);
    cancel = false;
    EXPECT_EQ(FetchRemoteVersion(Server(), *log, &cancel), "9.0.0.0");
}

TEST_F(UpdateCheckerTest, CheckAndDownloadGoThroughTheUsersProxy) {
    test::TTinyProxy proxy;
    Env.Settings->SetBool(keys::UseProxy, true);
    Env.Settings->SetString(keys::ProxyHost, "127.0.0.1");
    Env.Settings->SetString(keys::ProxyPort, std::to_string(proxy.Port()));
    // Counts CONNECT requests for the update host in the proxy's log. Each request through the
    // proxy should add one.
    const std::string tunnel = "CONNECT " + Deployment().UpdateURL.substr(Deployment().UpdateURL.find("://") + 3);
    auto tunnels = [&] {
        std::string log = proxy.Log();
        int count = 0;
        for (auto at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1)) ++count;
        return count;
    };

    Put("version.txt", "1.0.0.2");
    auto log = Env.Log->CreateLogger("TVersionCheckerThread");
    EXPECT_EQ(FetchRemoteVersion(Server(), *log), "1.0.0.2");
    int afterCheck = tunnels();
    EXPECT_GE(afterCheck, 1);

    Publish("#!/bin/sh\nexit 0\n");
    TVerifiedInstaller installer;
    EXPECT_EQ(Download(installer), TUpdateDownloadResult::udrVerified);
    // Each download request must also pass the proxy, which accounts for at least three more
    // tunnels.
    EXPECT_GE(tunnels(), afterCheck + 3);  // manifest, signature, installer
}

TEST_F(UpdateCheckerTest, DownloadsAndVerifiesASignedInstallerIntoAPrivateFolder) {
    // More than 300 KB, so the body arrives in many pieces and the progress counters are checked
    // over a real transfer.
    const std::string content = "#!/bin/sh\n" + std::string(300000, '#') + "\nexit 0\n";
    Publish(content);
    fs::create_directories(fs::path(Target).parent_path());
    chmod(fs::path(Target).parent_path().c_str(), 0755);
    // A leftover partial file at Target must be replaced, not appended to or trusted.
    test::WriteWholeFile(Target, "an older, partly written download");

    TVerifiedInstaller installer;
    ASSERT_EQ(Download(installer), TUpdateDownloadResult::udrVerified);
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer.Path(), Target);
    EXPECT_EQ(installer.Version(), "1.0.0.2");
    EXPECT_TRUE(test::ReadWholeFile(Target) == content);
    struct stat st {};
    ASSERT_EQ(stat(fs::path(Target).parent_path().c_str(), &st), 0);
    // The parent was created as 0755 above. DownloadUpdate must narrow it to owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The installer is open read-only: nothing holds it open for writing, which would keep it from starting.
    EXPECT_EQ(fcntl(installer.Fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
    ASSERT_EQ(fstat(installer.Fd(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
    // Expected comes from the manifest's size and Received from the bytes written, so both equal
    // the content length.
    EXPECT_EQ(Progress.Expected.load(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(Progress.Received.load(), static_cast<std::int64_t>(content.size()));
    int started = Env.Log->Find("Download started...");
    EXPECT_GE(started, 0);
    // These messages must come after "Download started...", which shows they were logged by this
    // download.
    EXPECT_GT(Env.Log->Find("The update's manifest is signed: version 1.0.0.2"), started);
    EXPECT_GT(Env.Log->Find("Downloaded " + std::to_string(content.size()) + " bytes"), started);
    EXPECT_GT(Env.Log->Find("The installer's signature is valid (version 1.0.0.2)"), started);
}

TEST_F(UpdateCheckerTest, RefusesAndRemovesAnUpdateThatIsNotAuthentic) {
    const std::string content = "#!/bin/sh\necho the real one\n";
    using R = TUpdateDownloadResult;
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        R Expected;
        const char* Logged;
    };
    // An unsigned installer fails on the missing manifest, and an installer with only a .sig of
    // its own fails the same way. Both show that only a signed manifest counts.
    const TCase cases[] = {
        {"unsigned", [&] { Put("BV_Start.exe", content); }, R::udrNotVerified, "EHttpError"},
        {"signed the earlier way only",
         [&] {
             Put("BV_Start.exe", content);
             auto signature = Key->Sign(content);
             Put("BV_Start.exe.sig", std::string(signature.begin(), signature.end()));
         },
         R::udrNotVerified, "EHttpError"},
        {"installer changed after signing",
         [&] {
             Publish(content);
             Put("BV_Start.exe", "#!/bin/sh\necho the fake one\n");
         },
         R::udrNotVerified, "The installer does not match its signed manifest"},
        {"installer cut short",
         [&] {
             Publish(content);
             Put("BV_Start.exe", content.substr(0, 10));
         },
         R::udrNotVerified, "The installer has 10 bytes"},
        {"manifest's version raised after signing",
         [&] {
             Publish(content);
             std::string manifest = test::UpdateManifestFor("1.0.0.2", content);
             manifest.replace(manifest.find("1.0.0.2"), 7, "9.0.0.0");
             Put("BV_Start.exe.manifest", manifest);
         },
         R::udrNotVerified, "does not match the update key"},
        {"signed by another key",
         [&] {
             Publish(content);
             test::TSigningKey other;
             auto signature = other.Sign(test::UpdateManifestFor("1.0.0.2", content));
             Put("BV_Start.exe.manifest.sig", std::string(signature.begin(), signature.end()));
         },
         R::udrNotVerified, "EInstallerSignatureError"},
        {"malformed signature",
         [&] {
             Publish(content);
             Put("BV_Start.exe.manifest.sig", "not a signature");
         },
         R::udrNotVerified, "EInstallerSignatureError"},
        {"no key configured",
         [&] {
             Publish(content);
             TDeployment d = Deployment();
             d.UpdatePublicKey.clear();
             SetDeployment(d);
         },
         R::udrNotVerified, "EInstallerSignatureError"},
        {"signed, but no installer",
         [&] {
             // With a valid manifest and signature, a missing installer is a failed download
             // rather than an unverified one.
             Publish(content);
             fs::remove(UpdateFolder->File("BV_Start.exe"));
         },
         R::udrFailed, "EHttpError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reloaded for every case, because the "no key configured" case clears the key.
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        for (const char* name :
             {"BV_Start.exe", "BV_Start.exe.sig", "BV_Start.exe.manifest", "BV_Start.exe.manifest.sig"})
            fs::remove(UpdateFolder->File(name));
        c.Prepare();
        int from = static_cast<int>(Env.Log->Lines().size());
        TVerifiedInstaller installer;
        EXPECT_EQ(Download(installer), c.Expected);
        EXPECT_FALSE(installer);
        // Whatever the reason for refusal, no installer object is handed back and no file is left
        // at Target.
        EXPECT_FALSE(fs::exists(Target));
        EXPECT_GE(Env.Log->Find(c.Logged, from), from);
    }
}

TEST_F(UpdateCheckerTest, AnOlderSignedInstallerIsNotTakenForANewerOne) {
    const std::string content = "#!/bin/sh\necho 1.0.0.1\n";
    const std::pair<const char*, const char*> cases[] = {
        {"1.0.0.1", "the same version"}, {"1.0.0.0", "an older one"}, {"0.9.0.0", "much older"}};
    for (auto [version, name] : cases) {
        SCOPED_TRACE(name);
        // The version file claims a newer release, but only the signed manifest decides.
        Put("version.txt", "1.0.0.2");  // what the server claims
        Publish(content, version);      // what it has signed
        std::size_t before = Fetches("/update/BV_Start.exe");
        TVerifiedInstaller installer;
        int from = static_cast<int>(Env.Log->Lines().size());
        EXPECT_EQ(Download(installer, "1.0.0.1"), TUpdateDownloadResult::udrNotVerified);
        EXPECT_GE(
            Env.Log->Find(
                std::string("The signed update is version ") + version + ", not newer than the running 1.0.0.1", from),
            from);
        // The refusal comes from the manifest alone, so the installer is never requested.
        EXPECT_EQ(Fetches("/update/BV_Start.exe"), before);
        EXPECT_FALSE(fs::exists(Target));
    }
}

TEST_F(UpdateCheckerTest, UpdateFilesAreCappedWhileTheyArrive) {
    const std::string content(200000, 'i');
    using R = TUpdateDownloadResult;
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        const char* Logged;
        bool InstallerFetched;
    };
    const TCase cases[] = {
        {"a manifest beyond its cap",
         [&] {
             Publish(content);
             // One MiB of padding breaks both the signature and the 512-byte cap. The log shows
             // the cap is checked first.
             Put("BV_Start.exe.manifest", test::UpdateManifestFor("1.0.0.2", content) + std::string(1 << 20, '#'));
         },
         "The update's manifest on the update server is larger than 512 bytes", false},
        {"a signature beyond its cap",
         [&] {
             Publish(content);
             Put("BV_Start.exe.manifest.sig", std::string(10 << 20, 's'));
         },
         "The update's signature on the update server is larger than 256 bytes", false},
        {"an installer beyond the size it was signed with",
         [&] {
             Publish(content);
             // The installer is requested, but reading stops once it passes the size in its signed
             // manifest.
             Put("BV_Start.exe", content + std::string(8 << 20, 'x'));
         },
         "larger than its manifest's 200000 bytes", true},
        {"a manifest naming an installer beyond the program's cap",
         [&] {
             Publish(content);
             std::string manifest = test::UpdateManifestFor("1.0.0.2", content);
             // "size=200000" is 11 characters long. The manifest is then signed again, so only the
             // size rule can reject it.
             manifest.replace(manifest.find("size=200000"), 11, "size=" + std::to_string(MaxInstallerBytes + 1));
             Put("BV_Start.exe.manifest", manifest);
             auto signature = Key->Sign(manifest);
             Put("BV_Start.exe.manifest.sig", std::string(signature.begin(), signature.end()));
         },
         "the installer's size is not between 1 and", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Prepare();
        std::size_t before = Fetches("/update/BV_Start.exe");
        int from = static_cast<int>(Env.Log->Lines().size());
        TVerifiedInstaller installer;
        EXPECT_EQ(Download(installer), R::udrNotVerified);
        EXPECT_GE(Env.Log->Find(c.Logged, from), from);
        EXPECT_EQ(Fetches("/update/BV_Start.exe") > before, c.InstallerFetched);
        EXPECT_FALSE(fs::exists(Target));
    }
}

TEST_F(UpdateCheckerTest, NoDownloadIntoAFolderOthersCanChange) {
    Publish("#!/bin/sh\n");
    fs::create_directory(Private.Path() / "shared");
    // A world-writable parent makes the download fail before the update folder is created.
    chmod((Private.Path() / "shared").c_str(), 0777);
    Target = UpdateFileNameIn((Private.Path() / "shared/update/").string());
    TVerifiedInstaller installer;
    EXPECT_EQ(Download(installer), TUpdateDownloadResult::udrFailed);
    EXPECT_GE(Env.Log->Find("others may change its parent folder"), 0);
    EXPECT_FALSE(fs::exists(Private.Path() / "shared/update"));
}

TEST_F(UpdateCheckerTest, TheVerifiedFileRunsEvenWhenItsNameIsSwapped) {
    test::TTempDir program;
    // The script reads the folder from its /DIR="…" argument and writes which script ran into a
    // "ran" file there.
    const std::string genuine =
        "#!/bin/sh\nfor a; do case \"$a\" in /DIR=*) d=${a#/DIR=\\\"}; d=${d%\\\"} ;; esac; done\n"
        "echo genuine > \"$d/ran\"\n";
    Publish(genuine);
    TVerifiedInstaller installer;
    ASSERT_EQ(Download(installer), TUpdateDownloadResult::udrVerified);
    // Between the check and the start another file takes the name.
    test::WriteWholeFile(Target + ".evil",
                         "#!/bin/sh\nfor a; do case \"$a\" in /DIR=*) d=${a#/DIR=\\\"}; "
                         "d=${d%\\\"} ;; esac; done\necho evil > \"$d/ran\"\n");
    chmod((Target + ".evil").c_str(), 0700);
    // A replacement under the same name after verification. StartInstaller must run the verified,
    // open file, not whatever the path now names.
    fs::rename(Target + ".evil", Target);
    StartInstaller(installer, program.Path().string() + "/");
    std::string ran;
    // Polls for up to 300 × 50 ms, so fifteen seconds, for the started installer to write its
    // mark.
    for (int i = 0; i < 300 && ran.empty(); ++i) {
        if (fs::exists(program.File("ran"))) ran = test::ReadWholeFile(program.File("ran"));
        if (ran.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ran, "genuine\n");
}

TEST_F(UpdateCheckerTest, ACancelledDownloadLeavesNothing) {
    Publish(std::string(4 << 20, 'x'));
    // Setting Cancel before starting aborts the 4 MiB download and leaves no partial file.
    Progress.Cancel = true;
    TVerifiedInstaller installer;
    EXPECT_EQ(Download(installer), TUpdateDownloadResult::udrFailed);
    EXPECT_FALSE(fs::exists(Target));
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

TEST(UpdateInstallerTest, DownloadsIntoAFolderOfTheUsersOwn) {
    test::THomeScope scope{{"XDG_CACHE_HOME", "BREVANT_HOME"}};
    // The scope saves and restores the named variables. With neither set, the folder falls under
    // the home folder's .cache.
    EXPECT_EQ(UpdateDownloadFolder(), scope.Home().Path().string() + "/.cache/brevant/update/");
    setenv("XDG_CACHE_HOME", "/c", 1);
    EXPECT_EQ(UpdateDownloadFolder(), "/c/brevant/update/");
    setenv("BREVANT_HOME", "/portable/", 1);
    // A set BREVANT_HOME wins over XDG_CACHE_HOME and takes "update/" directly, without doubling
    // its trailing slash.
    EXPECT_EQ(UpdateDownloadFolder(), "/portable/update/");
}

TEST(UpdateInstallerTest, BuildsTheSilentCommandLine) {
    EXPECT_EQ(InstallerArguments("/home/u/.local/lib/brevant/"),
              (std::vector<std::string>{"/SILENT", "/DIR=\"/home/u/.local/lib/brevant\""}));
    EXPECT_EQ(InstallerArguments("/opt/My Programs/Brevant"),
              (std::vector<std::string>{"/SILENT", "/DIR=\"/opt/My Programs/Brevant\""}));
    // UpdateFileNameIn only appends the installer name, so the folder must already end in a slash.
    EXPECT_EQ(UpdateFileNameIn("/opt/b/"), "/opt/b/BV_Start.exe");
}

TEST(UpdateInstallerTest, KnowsWhetherTheProgramFolderCanBeUpdated) {
    test::TTempDir dir;
    EXPECT_TRUE(CanUpdateProgramFolder(dir.Path().string() + "/"));
    EXPECT_FALSE(CanUpdateProgramFolder((dir.Path() / "missing").string() + "/"));
    EXPECT_FALSE(CanUpdateProgramFolder(""));
    // Root ignores permission bits, so the read-only folder is checked only for other users.
    if (geteuid() != 0) {
        fs::create_directory(dir.Path() / "system");
        chmod((dir.Path() / "system").c_str(), 0555);
        EXPECT_FALSE(CanUpdateProgramFolder((dir.Path() / "system").string() + "/"));
    }
}

}  // namespace
}  // namespace brevant
