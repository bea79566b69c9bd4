#pragma once
// The update checker's work without its dialog: the version check, the
// download and verification of the installer, and starting it.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/uHttpClient.h"

namespace brevant {

class ILogger;

inline constexpr const char* UpdateVersionPath = "/update/version.txt";
inline constexpr const char* UpdateInstallerPath = "/update/BV_Start.exe";
// The detached signature lies beside the installer under this suffix.
inline constexpr const char* UpdateSignatureSuffix = ".sig";
inline constexpr const char* UpdateInstallerName = "BV_Start.exe";
inline constexpr const char* InstalledArgument = "/installed";
// The installer waits for the process named here to end before it starts the
// new version, which would otherwise hand over to the old one still running.
inline constexpr const char* UpdateWaitPidVariable = "BREVANT_UPDATE_WAIT_PID";

// programFolder (with its trailing separator) + "BV_Start.exe".
std::string UpdateFileNameIn(const std::string& programFolder);

// Deletes updateFileName when the first argument is "/installed"; true when it did.
bool DeleteInstallerAfterUpdate(const std::vector<std::string>& arguments, const std::string& updateFileName);

// A program folder this user may replace files in; a system-wide install is
// updated by the package manager instead.
bool CanUpdateProgramFolder(const std::string& programFolder);

// Fetches the version file; logs the outcome. Empty on any failure, and when
// *cancel is set while it runs (the program ends).
// Goes through the proxy the user chose.
std::string FetchRemoteVersion(const std::string& baseURL, const TProxyChoice& proxy, ILogger& log,
                               const std::atomic<bool>* cancel = nullptr);

enum class TUpdateCheckResult {
    ucrUnchanged,    // failed check or empty version file: nothing changes
    ucrCurrent,      // the running version is the newest (or newer)
    ucrNeedsUpdate,  // the server has a newer version
};
TUpdateCheckResult EvaluateUpdateCheck(const std::string& localVersion, const std::string& remoteVersion);

// Shared between the download thread and the progress timer.
struct TUpdateDownloadProgress {
    std::atomic<std::int64_t> Expected{-1};  // the length the server announced, -1 for none
    std::atomic<std::int64_t> Received{0};
    std::atomic<bool> Cancel{false};  // set to stop the download (program ends)
};

// Downloads the installer into updateFileName and its signature, and checks
// the signature against publicKeyBase64. Logs the outcome; true when the file
// is there and authentic. Anything else deletes the file, so that nothing
// unchecked is left to run.
bool DownloadUpdate(const std::string& baseURL, const TProxyChoice& proxy, const std::string& updateFileName,
                    const std::string& publicKeyBase64, TUpdateDownloadProgress& progress, ILogger& log);

// The installer's arguments: "/SILENT" and "/DIR=" with the folder (no
// trailing separator) in double quotes.
std::vector<std::string> InstallerArguments(const std::string& programFolder);

// Makes the verified installer executable and starts it by argument vector in
// a session of its own, told to wait for this process. Raises EInOutError
// when it cannot be started.
void StartInstaller(const std::string& updateFileName, const std::string& programFolder);

}  // namespace brevant
