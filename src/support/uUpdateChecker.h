#pragma once
// The update checker's work without its dialog: the version check, the
// download and verification of the installer, and starting it.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/uHttpClient.h"
#include "support/uInstallerSignature.h"

namespace brevant {

class ILogger;

inline constexpr const char* UpdateVersionPath = "/update/version.txt";
inline constexpr const char* UpdateInstallerPath = "/update/BV_Start.exe";
// The signed manifest beside the installer (uInstallerSignature.h) and its
// detached signature. The installer's own ".sig" is for earlier versions.
inline constexpr const char* UpdateManifestPath = "/update/BV_Start.exe.manifest";
inline constexpr const char* UpdateManifestSignaturePath = "/update/BV_Start.exe.manifest.sig";
inline constexpr const char* UpdateInstallerName = "BV_Start.exe";
inline constexpr const char* InstalledArgument = "/installed";
// The installer waits for the process named here to end before it starts the
// new version, which would otherwise hand over to the old one still running.
inline constexpr const char* UpdateWaitPidVariable = "BREVANT_UPDATE_WAIT_PID";

// What the update server may send at most; checked while the bytes arrive.
inline constexpr std::size_t MaxVersionTextBytes = 64;
inline constexpr std::size_t MaxSignatureBytes = 256;

// folder (with its trailing separator) + "BV_Start.exe".
std::string UpdateFileNameIn(const std::string& folder);

// The private folder the installer is downloaded into, with a trailing
// separator: $BREVANT_HOME/update/ when BREVANT_HOME is set, else
// UserCacheFolder()/brevant/update/. Made (0700) only when a download starts.
std::string UpdateDownloadFolder();

// Deletes updateFileName when the first argument is "/installed"; true when it did.
bool DeleteInstallerAfterUpdate(const std::vector<std::string>& arguments, const std::string& updateFileName);

// A program folder this user may replace files in; a system-wide install is
// updated by the package manager instead.
bool CanUpdateProgramFolder(const std::string& programFolder);

// Where updates come from: the deployment's update address and extra trusted
// certificate, and the proxy the user chose.
struct TUpdateServer {
    std::string BaseURL;
    std::string CACertFile;  // empty: the system's roots alone
    TProxyChoice Proxy;
};

// Whether the update address is an https one: nothing else is asked.
bool IsSecureUpdateURL(const std::string& baseURL);

// Fetches the version file (at most MaxVersionTextBytes); logs the version
// once it reads as one, never the raw text. Empty on any failure, for text
// that is not a version, and when *cancel is set while it runs (the program
// ends). Goes through the proxy the user chose.
std::string FetchRemoteVersion(const TUpdateServer& server, ILogger& log, const std::atomic<bool>* cancel = nullptr);

enum class TUpdateCheckResult {
    ucrUnchanged,    // failed check or empty version file: nothing changes
    ucrCurrent,      // the running version is the newest (or newer)
    ucrNeedsUpdate,  // the server has a newer version
};
TUpdateCheckResult EvaluateUpdateCheck(const std::string& localVersion, const std::string& remoteVersion);

// Shared between the download thread and the progress timer.
struct TUpdateDownloadProgress {
    std::atomic<std::int64_t> Expected{-1};  // the installer's size, -1 until known
    std::atomic<std::int64_t> Received{0};
    std::atomic<bool> Cancel{false};  // set to stop the download (program ends)
};

// An installer whose manifest verified and whose bytes match it, kept open
// for reading: the file checked is the file that runs, whatever happens to
// its name afterwards. Move-only; closes the file when it goes.
class TVerifiedInstaller {
public:
    TVerifiedInstaller() = default;
    ~TVerifiedInstaller();
    TVerifiedInstaller(TVerifiedInstaller&& other) noexcept;
    TVerifiedInstaller& operator=(TVerifiedInstaller&& other) noexcept;
    TVerifiedInstaller(const TVerifiedInstaller&) = delete;
    TVerifiedInstaller& operator=(const TVerifiedInstaller&) = delete;

    explicit operator bool() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    const std::string& Path() const { return FPath; }        // where it was downloaded
    const std::string& Version() const { return FVersion; }  // as the signed manifest says

    void Reset(int fd = -1, std::string path = {}, std::string version = {});

private:
    int FFd = -1;
    std::string FPath;
    std::string FVersion;
};

enum class TUpdateDownloadResult {
    udrVerified,     // the installer is there and authentic
    udrFailed,       // the network or the disk failed
    udrNotVerified,  // no valid signature, a manifest or installer that does not match, or not newer
};

// Downloads and checks, in this order: the update address is https; the
// signed manifest (its signature under publicKeyBase64, its version newer than
// localVersion); the installer into updateFileName, whose folder is made
// private first, never more bytes than the manifest names; then its size and
// SHA-256, read from the open file. Logs each outcome. On udrVerified,
// `installer` holds the file; anything else deletes it, so that nothing
// unchecked is left to run.
TUpdateDownloadResult DownloadUpdate(const TUpdateServer& server, const std::string& updateFileName,
                                     const std::string& localVersion, const std::string& publicKeyBase64,
                                     TUpdateDownloadProgress& progress, ILogger& log, TVerifiedInstaller& installer);

// The installer's arguments: "/SILENT" and "/DIR=" with the folder (no
// trailing separator) in double quotes.
std::vector<std::string> InstallerArguments(const std::string& programFolder);

// Starts the verified file itself (through its descriptor, not its name) by
// argument vector in a session of its own, told to wait for this process.
// Raises EInOutError when it cannot be started.
void StartInstaller(const TVerifiedInstaller& installer, const std::string& programFolder);

}  // namespace brevant
