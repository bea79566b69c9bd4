#include "support/uUpdateChecker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "net/uHttpClient.h"
#include "support/uInstallerSignature.h"
#include "support/uVersion.h"
#include "utils/uDeployment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brevant {

namespace {

std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

std::string UpdateFileNameIn(const std::string& programFolder) { return programFolder + UpdateInstallerName; }

bool DeleteInstallerAfterUpdate(const std::vector<std::string>& arguments, const std::string& updateFileName) {
    if (arguments.empty() || arguments.front() != InstalledArgument) return false;
    std::error_code ec;
    return fs::remove(updateFileName, ec);
}

bool CanUpdateProgramFolder(const std::string& programFolder) {
    return !programFolder.empty() && access(programFolder.c_str(), W_OK | X_OK) == 0;
}

std::string FetchRemoteVersion(const std::string& baseURL, const TProxyChoice& proxy, ILogger& log,
                               const std::atomic<bool>* cancel) {
    log.Print("Checking for new version...");
    try {
        THttpRequest request;
        request.URL = baseURL + UpdateVersionPath;
        request.Proxy = proxy;
        if (cancel) request.OnProgress = [cancel](std::int64_t, std::int64_t) { return !cancel->load(); };
        TMemoryStream body;
        HttpRequest(request, body);
        std::string version = body.AsString();
        log.Print("Version on server: %s", version);
        return version;
    } catch (const std::exception& e) {
        log.Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        return {};
    }
}

TUpdateCheckResult EvaluateUpdateCheck(const std::string& localVersion, const std::string& remoteVersion) {
    if (remoteVersion.empty()) return TUpdateCheckResult::ucrUnchanged;
    if (remoteVersion == localVersion) return TUpdateCheckResult::ucrCurrent;
    return NeedsUpdate(localVersion, remoteVersion) ? TUpdateCheckResult::ucrNeedsUpdate
                                                    : TUpdateCheckResult::ucrCurrent;
}

bool DownloadUpdate(const std::string& baseURL, const TProxyChoice& proxy, const std::string& updateFileName,
                    const std::string& publicKeyBase64, TUpdateDownloadProgress& progress, ILogger& log) {
    progress.Expected = -1;
    progress.Received = 0;
    log.Print("Download started...");
    try {
        {
            TFileStream file(updateFileName, TFileMode::fmCreate);
            THttpRequest request;
            request.URL = baseURL + UpdateInstallerPath;
            request.Proxy = proxy;
            request.OnProgress = [&progress](std::int64_t expected, std::int64_t received) {
                progress.Expected = expected;
                progress.Received = received;
                return !progress.Cancel.load();
            };
            HttpRequest(request, file);
            progress.Received = file.GetSize();
            log.Print("Downloaded %d bytes", file.GetSize());
        }
        THttpRequest signatureRequest;
        signatureRequest.URL = baseURL + UpdateInstallerPath + UpdateSignatureSuffix;
        signatureRequest.Proxy = proxy;
        TMemoryStream signature;
        HttpRequest(signatureRequest, signature);
        std::string signatureFile = updateFileName + UpdateSignatureSuffix;
        {
            TFileStream out(signatureFile, TFileMode::fmCreate);
            out.WriteBuffer(signature.Memory(), signature.Bytes().size());
        }
        try {
            VerifyInstallerSignature(updateFileName, signatureFile, publicKeyBase64);
        } catch (...) {
            RemoveQuietly(signatureFile);
            throw;
        }
        RemoveQuietly(signatureFile);
        log.Print("The installer's signature is valid");
        return true;
    } catch (const std::exception& e) {
        log.Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        RemoveQuietly(updateFileName);
        return false;
    }
}

std::vector<std::string> InstallerArguments(const std::string& programFolder) {
    return {"/SILENT", "/DIR=\"" + WithoutTrailingSeparator(programFolder) + "\""};
}

void StartInstaller(const std::string& updateFileName, const std::string& programFolder) {
    if (chmod(updateFileName.c_str(), 0700) != 0)
        throw EInOutError("Cannot start the installer " + updateFileName + ": " + std::strerror(errno));

    std::vector<std::string> args = {updateFileName};
    for (auto& a : InstallerArguments(programFolder)) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    std::string waitPrefix = std::string(UpdateWaitPidVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, waitPrefix.c_str(), waitPrefix.size()) != 0) env.emplace_back(*e);
    env.push_back(waitPrefix + std::to_string(getpid()));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the installer outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw EInOutError("Cannot start the installer " + updateFileName + ": " + std::strerror(rc));
}

}  // namespace brevant
