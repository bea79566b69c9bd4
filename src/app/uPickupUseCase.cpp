/*
 * Gives the pickup folder and the outcome sinks both front ends use. StartPickup wraps the
 * caller's sink in RecordedOutcomeSink, which fills ErrorText, appends the outcome to the transfer
 * history, then calls the caller. The pickup's own wrapper around it first fills in a missing
 * folder. WithErrorText is the lighter sink that only fills ErrorText.
 */
#include "app/uPickupUseCase.h"

#include <filesystem>

#include "app/uTransferHistory.h"
#include "app/uUserTexts.h"
#include "base/uLogger.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uTransferManager.h"
#include "utils/uAppSettings.h"

namespace brevant {

std::string PickupFolderFor(TAppSettings& settings, const std::string& chosenFolder) {
    std::string folder = chosenFolder.empty() ? settings.GetString(keys::DownloadDir) : chosenFolder;
    std::error_code ec;
    // A relative folder becomes absolute against the current folder: "Downloads" run from /home/u
    // gives /home/u/Downloads. If that fails, the relative text is passed on unchanged.
    if (!folder.empty() && std::filesystem::path(folder).is_relative()) {
        auto absolute = std::filesystem::absolute(folder, ec);
        if (!ec) folder = absolute.lexically_normal().string();
    }
    return PickupFolder(folder);
}

void StartPickup(ITransferManager& manager, const std::string& code, const std::string& folder,
                 TTransferOutcomeSink onEnd, bool unpack) {
    TPickupRequest request;
    request.PickupCode = code;
    request.Folder = folder;
    request.Unpack = unpack;
    // A pickup that failed before it knew its target still says where it was
    // going, so that picking it up again goes on in the same folder.
    manager.StartDownload(request,
                          [folder, recorded = RecordedOutcomeSink(std::move(onEnd))](const TTransferOutcome& outcome) {
                              // An outcome that already names its folder is passed on as it is;
                              // only an empty Folder gets the one this pickup started with.
                              if (!outcome.Folder.empty()) {
                                  recorded(outcome);
                                  return;
                              }
                              TTransferOutcome withFolder = outcome;
                              withFolder.Folder = folder;
                              recorded(withFolder);
                          });
}

TTransferOutcomeSink WithErrorText(TTransferOutcomeSink onEnd) {
    // An empty sink stays empty, so the caller can still test it for being set.
    if (!onEnd) return nullptr;
    return [onEnd = std::move(onEnd)](const TTransferOutcome& outcome) {
        TTransferOutcome shown = outcome;
        shown.ErrorText = ErrorText(outcome.Error);
        onEnd(shown);
    };
}

TTransferOutcomeSink RecordedOutcomeSink(TTransferOutcomeSink onEnd, std::string historyPath) {
    // The default path is taken when the sink is built, not each time it runs.
    if (historyPath.empty()) historyPath = TTransferHistory::DefaultPath();
    return [onEnd = std::move(onEnd), historyPath = std::move(historyPath)](const TTransferOutcome& outcome) {
        TTransferOutcome shown = outcome;
        shown.ErrorText = ErrorText(outcome.Error);
        try {
            // Each outcome opens the history afresh through a new object, whose Append takes the
            // lock file shared with the other front end.
            TTransferHistory(historyPath).Append(shown);
        } catch (const std::exception& e) {
            CreateLogger("TTransferHistory")->Print("The transfer cannot be recorded in the history: %s", e.what());
        }
        // onEnd runs after recording, whether or not the history could be written, and sees the
        // ErrorText just filled.
        if (onEnd) onEnd(shown);
    };
}

}  // namespace brevant
