/*
 * Runs the program's self-update: it reads the server's version text, compares it with the running
 * version, then downloads and checks an installer and starts it. DownloadUpdate fetches a signed
 * manifest and its signature before the installer. It streams the installer into a freshly created
 * file in a private folder, capped at the manifest's size, then hashes the file through a second
 * descriptor proven to be the same file. That descriptor passes to TVerifiedInstaller, which
 * StartInstaller needs. StartInstaller maps it to descriptor 3 in a new session and executes it
 * through /proc/self/fd/3, so the checked bytes are the ones that run. Failures are logged and
 * turned into result values rather than escaping.
 */
#include "support/uUpdateChecker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uLogger.h"
#include "base/uStreams.h"
#include "base/uStrings.h"
#include "net/uHttpClient.h"
#include "support/uInstallerSignature.h"
#include "support/uPrivateFolder.h"
#include "support/uVersion.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

// Needed because StartInstaller builds the child's environment from this process's own.
extern char** environ;

namespace fs = std::filesystem;

namespace brevant {

namespace {

// More bytes than the update server may send for this file.
BREVANT_EXCEPTION(EUpdateTooLarge, Exception);

// Keeps a lone "/" intact: "/opt/app//" gives "/opt/app", "/" stays "/".
std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Errors go into ec, so cleanup inside a catch block cannot throw, and a file that is not there is
// not an error.
void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// A memory body that stops the transfer once it would hold more than its cap.
class TCappedMemoryStream : public TMemoryStream {
public:
    TCappedMemoryStream(std::size_t cap, std::string what) : FCap(cap), FWhat(std::move(what)) {}
    // Checks before writing, so the body never passes the cap: with cap 64 and 60 bytes held, a
    // 10-byte chunk throws even though 4 of its bytes would fit. ResultOf maps the exception to
    // udrNotVerified.
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (static_cast<std::size_t>(Position()) + count > FCap)
            throw EUpdateTooLarge("The " + FWhat + " on the update server is larger than " + std::to_string(FCap) +
                                  " bytes");
        return TMemoryStream::Write(buffer, count);
    }

private:
    std::size_t FCap;
    std::string FWhat;
};

// Appends the body to an open file, never more than `cap` bytes.
class TCappedDescriptorStream : public TStream {
public:
    // A sink that only appends: Read yields nothing, Seek and GetSize report the bytes written,
    // and SetSize is ignored.
    TCappedDescriptorStream(int fd, std::int64_t cap) : FFd(fd), FCap(cap) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // A chunk that would cross the manifest's size is refused whole, before any of its bytes
        // reach the file.
        if (FWritten + static_cast<std::int64_t>(count) > FCap)
            throw EUpdateTooLarge("The installer on the update server is larger than its manifest's " +
                                  std::to_string(FCap) + " bytes");
        const char* p = static_cast<const char*>(buffer);
        std::size_t left = count;
        // write may take fewer bytes than asked or be interrupted; EINTR retries, and a zero
        // return fails rather than looping forever.
        while (left > 0) {
            ssize_t n = write(FFd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw EWriteError(std::string("The installer cannot be written: ") +
                                  (n < 0 ? std::strerror(errno) : "nothing was written"));
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Counted only once the whole chunk is on disk.
        FWritten += static_cast<std::int64_t>(count);
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FWritten; }
    std::int64_t GetSize() override { return FWritten; }
    void SetSize(std::int64_t) override {}

private:
    int FFd;
    std::int64_t FCap;
    std::int64_t FWritten = 0;
};

// Closes a descriptor unless it was handed on.
class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : FFd(fd) {}
    ~TDescriptor() {
        if (FFd >= 0) close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }
    // After Release the destructor closes nothing; the caller owns the descriptor.
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

std::string FetchCapped(const TUpdateServer& server, const char* path, std::size_t cap, const char* what,
                        TUpdateDownloadProgress& progress) {
    THttpRequest request;
    request.URL = server.BaseURL + path;
    request.Proxy = server.Proxy;
    request.CACertFile = server.CACertFile;
    // The callback answers false once Cancel is set, which is how a download is stopped.
    request.OnProgress = [&progress](std::int64_t, std::int64_t) { return !progress.Cancel.load(); };
    TCappedMemoryStream body(cap, what);
    HttpRequest(request, body);
    return body.AsString();
}

// What the user hears of a failed download: a server that answers without a
// signature, or with a file of the wrong size, offers nothing trustworthy.
TUpdateDownloadResult ResultOf(const std::exception& e, bool fetchingSignature) {
    // A bad signature, a mismatched or replaced installer, or an oversized body all mean the
    // server offered nothing trustworthy.
    if (dynamic_cast<const EInstallerSignatureError*>(&e) || dynamic_cast<const EUpdateTooLarge*>(&e))
        return TUpdateDownloadResult::udrNotVerified;
    // fetchingSignature covers both the manifest and its signature, so a 404 on either is
    // udrNotVerified; a 404 on the installer or the version, and any other status, is udrFailed.
    if (auto* http = dynamic_cast<const EHttpError*>(&e); http && fetchingSignature && http->StatusCode == 404)
        return TUpdateDownloadResult::udrNotVerified;
    return TUpdateDownloadResult::udrFailed;
}

// Printable ASCII plus tab, CR and LF; an empty text passes because all_of is true on an empty
// range.
bool PrintableVersionText(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

// The folder must already end with its separator; none is added.
std::string UpdateFileNameIn(const std::string& folder) { return folder + UpdateInstallerName; }

// A set but empty variable counts as unset; "/data/" becomes "/data/update/". The result is empty
// when no cache folder is known either.
std::string UpdateDownloadFolder() {
    if (const char* home = std::getenv(DataFolderVariable); home && *home)
        return WithoutTrailingSeparator(home) + "/update/";
    const std::string cache = UserCacheFolder();
    return cache.empty() ? std::string() : cache + "/brevant/update/";
}

bool DeleteInstallerAfterUpdate(const std::vector<std::string>& arguments, const std::string& updateFileName) {
    // Only an exact first argument counts; later arguments are ignored.
    if (arguments.empty() || arguments.front() != InstalledArgument) return false;
    std::error_code ec;
    // Returns false when the file was already gone; errors are swallowed through ec.
    return fs::remove(updateFileName, ec);
}

bool CanUpdateProgramFolder(const std::string& programFolder) {
    // access checks against the real user id; an empty folder is refused without a call.
    return !programFolder.empty() && access(programFolder.c_str(), W_OK | X_OK) == 0;
}

bool IsSecureUpdateURL(const std::string& baseURL) { return LowerCase(baseURL.substr(0, 8)) == "https://"; }

std::string FetchRemoteVersion(const TUpdateServer& server, ILogger& log, const std::atomic<bool>* cancel) {
    log.Print("Checking for new version...");
    // Checked before any request, so nothing is fetched over plain http.
    if (!IsSecureUpdateURL(server.BaseURL)) {
        log.Print("The update address is not an https address: %s", server.BaseURL);
        return {};
    }
    try {
        THttpRequest request;
        request.URL = server.BaseURL + UpdateVersionPath;
        request.Proxy = server.Proxy;
        request.CACertFile = server.CACertFile;
        // Without cancel no progress callback is set, so the fetch cannot be stopped early.
        if (cancel) request.OnProgress = [cancel](std::int64_t, std::int64_t) { return !cancel->load(); };
        TCappedMemoryStream body(MaxVersionTextBytes, "version file");
        HttpRequest(request, body);
        std::string version = body.AsString();
        // Only the parsed numbers reach the log: the raw text could forge lines.
        if (!PrintableVersionText(version)) {
            log.Print("The version file on the update server is not a version");
            return {};
        }
        // An empty body is returned unlogged; EvaluateUpdateCheck reads it as ucrUnchanged.
        if (!version.empty()) log.Print("Version on server: %s", FormatVersion(ParseVersion(version)));
        return version;
    } catch (const std::exception& e) {
        log.Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        return {};
    }
}

// Equal strings are current without parsing; otherwise NeedsUpdate decides, so a server version
// older than the local one also gives ucrCurrent.
TUpdateCheckResult EvaluateUpdateCheck(const std::string& localVersion, const std::string& remoteVersion) {
    if (remoteVersion.empty()) return TUpdateCheckResult::ucrUnchanged;
    if (remoteVersion == localVersion) return TUpdateCheckResult::ucrCurrent;
    return NeedsUpdate(localVersion, remoteVersion) ? TUpdateCheckResult::ucrNeedsUpdate
                                                    : TUpdateCheckResult::ucrCurrent;
}

TVerifiedInstaller::~TVerifiedInstaller() { Reset(); }

// The source is left holding -1, so its destructor closes nothing.
TVerifiedInstaller::TVerifiedInstaller(TVerifiedInstaller&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FPath(std::move(other.FPath)),
      FVersion(std::move(other.FVersion)) {}

TVerifiedInstaller& TVerifiedInstaller::operator=(TVerifiedInstaller&& other) noexcept {
    if (this != &other) {
        // Reset closes this object's old descriptor before taking over the other's.
        Reset(std::exchange(other.FFd, -1), std::move(other.FPath), std::move(other.FVersion));
    }
    return *this;
}

void TVerifiedInstaller::Reset(int fd, std::string path, std::string version) {
    // Called with no arguments, Reset just closes the file and clears the path and version.
    if (FFd >= 0) close(FFd);
    FFd = fd;
    FPath = std::move(path);
    FVersion = std::move(version);
}

TUpdateDownloadResult DownloadUpdate(const TUpdateServer& server, const std::string& updateFileName,
                                     const std::string& localVersion, const std::string& publicKeyBase64,
                                     TUpdateDownloadProgress& progress, ILogger& log, TVerifiedInstaller& installer) {
    // Cleared first, so any outcome other than udrVerified leaves the installer empty.
    installer.Reset();
    progress.Expected = -1;
    progress.Received = 0;
    log.Print("Download started...");
    bool fetchingSignature = false;
    // Must stay false until EnsurePrivateFolder succeeds; the catch block relies on it.
    bool ownFolder = false;  // only then is a file of that name this program's to delete
    try {
        if (!IsSecureUpdateURL(server.BaseURL))
            throw EInstallerSignatureError("The update address is not an https address: " + server.BaseURL);
        // The key first: without one nothing can be trusted, so nothing is fetched.
        DecodeUpdatePublicKey(publicKeyBase64);

        fetchingSignature = true;
        const std::string manifestText =
            FetchCapped(server, UpdateManifestPath, MaxManifestBytes, "update's manifest", progress);
        const std::string signature =
            FetchCapped(server, UpdateManifestSignaturePath, MaxSignatureBytes, "update's signature", progress);
        fetchingSignature = false;
        // The signature bytes are copied into a byte vector because the verifier takes bytes
        // rather than text.
        const TUpdateManifest manifest = VerifyUpdateManifest(
            manifestText, std::vector<std::uint8_t>(signature.begin(), signature.end()), publicKeyBase64);
        // A signed installer of an older (or the same) version would roll the program back.
        if (CompareVersions(ParseVersion(localVersion), ParseVersion(manifest.Version)) >= 0)
            throw EInstallerSignatureError("The signed update is version " + manifest.Version +
                                           ", not newer than the running " + FormatVersion(ParseVersion(localVersion)));
        log.Print("The update's manifest is signed: version %s, %d bytes", manifest.Version, manifest.Size);
        // Set only after the manifest has verified, so the progress display never shows an
        // unsigned size.
        progress.Expected = manifest.Size;

        // A folder only this user can enter: nobody can swap the file between the check and the start.
        EnsurePrivateFolder(fs::path(updateFileName).parent_path().string());
        ownFolder = true;
        // O_EXCL would fail on a leftover file of the same name, so that file is removed first.
        RemoveQuietly(updateFileName);
        // O_EXCL and O_NOFOLLOW make the open fail if the name reappeared or is a symlink; mode
        // 0700 lets only the owner run it.
        TDescriptor written(open(updateFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (written.Get() < 0)
            throw EInOutError("Cannot create the installer " + updateFileName + ": " + std::strerror(errno));
        {
            TCappedDescriptorStream out(written.Get(), manifest.Size);
            THttpRequest request;
            request.URL = server.BaseURL + UpdateInstallerPath;
            request.Proxy = server.Proxy;
            request.CACertFile = server.CACertFile;
            // Received follows the transfer as it runs; the final value comes from the stream
            // below.
            request.OnProgress = [&progress](std::int64_t, std::int64_t received) {
                progress.Received = received;
                return !progress.Cancel.load();
            };
            HttpRequest(request, out);
            progress.Received = out.GetSize();
            log.Print("Downloaded %d bytes", out.GetSize());
        }

        // Read back through a descriptor of its own, proven to be the same
        // file: one that is open for writing could not be started.
        TDescriptor readable(open(updateFileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat writtenStat {
        }, readStat{};
        // A file that does not match on device and inode is a different file behind the same name.
        if (readable.Get() < 0 || fstat(written.Get(), &writtenStat) != 0 || fstat(readable.Get(), &readStat) != 0 ||
            writtenStat.st_dev != readStat.st_dev || writtenStat.st_ino != readStat.st_ino)
            throw EInstallerSignatureError("The downloaded installer was replaced");
        // The writing descriptor closes only after the identity check, which needs both
        // descriptors open.
        close(written.Release());
        std::int64_t size = 0;
        // Hashed from the read descriptor, not the name; size and digest must both match the
        // manifest.
        const std::string sha256 = Sha256OfDescriptor(readable.Get(), &size);
        if (size != manifest.Size)
            throw EInstallerSignatureError("The installer has " + std::to_string(size) + " bytes, its manifest " +
                                           std::to_string(manifest.Size));
        if (sha256 != manifest.Sha256)
            throw EInstallerSignatureError("The installer does not match its signed manifest");
        log.Print("The installer's signature is valid (version %s)", manifest.Version);
        // Ownership of the read descriptor passes to installer, so readable's destructor leaves it
        // open.
        installer.Reset(readable.Release(), updateFileName, manifest.Version);
        return TUpdateDownloadResult::udrVerified;
    } catch (const std::exception& e) {
        log.Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        // The file is deleted only when this call made the folder private or the folder is already
        // private; otherwise it is left.
        if (ownFolder || IsPrivateFolder(fs::path(updateFileName).parent_path().string()))
            RemoveQuietly(updateFileName);
        return ResultOf(e, fetchingSignature);
    }
}

std::vector<std::string> InstallerArguments(const std::string& programFolder) {
    // "/opt/app/" gives {"/SILENT", "/DIR=\"/opt/app\""}; the quotes are part of the argument
    // itself, since no shell parses it.
    return {"/SILENT", "/DIR=\"" + WithoutTrailingSeparator(programFolder) + "\""};
}

void StartInstaller(const TVerifiedInstaller& installer, const std::string& programFolder) {
    if (!installer) throw EInOutError("There is no verified installer to start");
    // The child sees the verified file as descriptor 3 and runs it from
    // there; a script reads itself through the same descriptor.
    constexpr int InstallerFd = 3;
    // Moved out of the way first when it is descriptor 3 itself.
    TDescriptor moved(installer.Fd() == InstallerFd ? fcntl(InstallerFd, F_DUPFD_CLOEXEC, 10) : -1);
    // Fails before anything is spawned when the descriptor cannot be moved.
    if (installer.Fd() == InstallerFd && moved.Get() < 0)
        throw EInOutError(std::string("Cannot start the installer: ") + std::strerror(errno));
    const int source = moved.Get() >= 0 ? moved.Get() : installer.Fd();

    // argv[0] is the download path for the installer's sake; the executable itself is reached
    // through descriptor 3.
    std::vector<std::string> args = {installer.Path()};
    for (auto& a : InstallerArguments(programFolder)) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    std::string waitPrefix = std::string(UpdateWaitPidVariable) + "=";
    // Any inherited wait entry is dropped and this process's id appended, so the child sees
    // exactly one.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, waitPrefix.c_str(), waitPrefix.size()) != 0) env.emplace_back(*e);
    env.push_back(waitPrefix + std::to_string(getpid()));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer runs with standard input, output and error on /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // dup2 leaves the new descriptor without close-on-exec, so descriptor 3 survives the exec
    // while source closes.
    posix_spawn_file_actions_adddup2(&actions, source, InstallerFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the installer outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Resolved in the child after the file actions, where descriptor 3 is the verified file.
    const std::string self = "/proc/self/fd/" + std::to_string(InstallerFd);
    int rc = posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), envp.data());
    // Both objects are destroyed on every path; the child is never waited for.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) throw EInOutError("Cannot start the installer " + installer.Path() + ": " + std::strerror(rc));
}

}  // namespace brevant
