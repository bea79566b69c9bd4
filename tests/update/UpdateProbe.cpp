// A stand-in for the desktop program in the update loop: it runs the update
// checker's steps in the order the update dialog does, without a window, and
// notes what happened in probe.txt beside itself.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/uFileLogger.h"
#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "support/uUpdateChecker.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

using namespace brevant;

namespace {

// Appends one line to probe.txt in the program's folder; each call opens and closes the file, so
// notes from successive processes follow one another.
void Note(const std::string& line) {
    std::ofstream out(ProgramFolder() + "probe.txt", std::ios::app);
    out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // PROBE_VERSION is set at build time, and is different in each probe build.
    const std::string version = PROBE_VERSION;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    SetLoggerService(std::make_shared<TFileLoggerService>(LogFilePath()));
    auto log = CreateLogger("TUpdateProbe");
    log->Print("Started. Version: %s", version);

    // The download folder's installer name is worked out once and used both for cleanup and as
    // DownloadUpdate's target.
    const std::string updateFileName = UpdateFileNameIn(UpdateDownloadFolder());
    // Each cleanup call is noted only when it returns true. Both run before the installed-mode
    // check, so a newly installed version removes the installer first.
    if (DeleteInstallerAfterUpdate(arguments, updateFileName)) Note("deleted installer");
    if (DeleteInstallerAfterUpdate(arguments, UpdateFileNameIn(ProgramFolder()))) Note("deleted an earlier installer");
    // The installed argument marks the run the installer starts; it ends here with no update
    // check.
    if (!arguments.empty() && arguments.front() == InstalledArgument) {
        Note("installed " + version);
        return 0;
    }

    const TUpdateServer server{Deployment().UpdateURL, Deployment().CACertFile, TProxyChoice{}};
    auto checkLog = CreateLogger("TVersionCheckerThread");
    std::string remote = FetchRemoteVersion(server, *checkLog);
    switch (EvaluateUpdateCheck(version, remote)) {
        // Two of the three results end the run with exit 0, each with a note of its own.
        case TUpdateCheckResult::ucrUnchanged: Note("unchanged " + version); return 0;
        case TUpdateCheckResult::ucrCurrent: Note("current " + version); return 0;
        case TUpdateCheckResult::ucrNeedsUpdate: break;
    }
    // A program folder the user cannot change is left alone; the probe only notes it.
    if (!CanUpdateProgramFolder(ProgramFolder())) {
        Note("system-wide " + version);
        return 0;
    }
    auto downloadLog = CreateLogger("TUpdateDownloadThread");
    TUpdateDownloadProgress progress;
    TVerifiedInstaller installer;
    switch (DownloadUpdate(server, updateFileName, version, Deployment().UpdatePublicKey, progress, *downloadLog,
                           installer)) {
        case TUpdateDownloadResult::udrVerified: break;
        // Exit codes 3 and 4 tell the tests a refusal apart from a failed download.
        case TUpdateDownloadResult::udrNotVerified: Note("refused " + version); return 3;
        case TUpdateDownloadResult::udrFailed: Note("failed " + version); return 4;
    }
    // The note follows StartInstaller because the installer waits for this process to end; in the
    // success test this line therefore comes before the new version's notes.
    StartInstaller(installer, ProgramFolder());
    Note("installing " + installer.Version() + " from " + version);
    return 0;
}
