#include "app/uPickupUseCase.h"

#include <filesystem>

#include "app/uUserTexts.h"
#include "transfer/uPickupTarget.h"
#include "transfer/uTransferManager.h"
#include "utils/uAppSettings.h"

namespace brevant {

std::string PickupFolderFor(TAppSettings& settings, const std::string& chosenFolder) {
    std::string folder = chosenFolder.empty() ? settings.GetString(keys::DownloadDir) : chosenFolder;
    std::error_code ec;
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
    manager.StartDownload(request, WithErrorText(std::move(onEnd)));
}

TTransferOutcomeSink WithErrorText(TTransferOutcomeSink onEnd) {
    if (!onEnd) return nullptr;
    return [onEnd = std::move(onEnd)](const TTransferOutcome& outcome) {
        TTransferOutcome shown = outcome;
        shown.ErrorText = ErrorText(outcome.Error);
        onEnd(shown);
    };
}

}  // namespace brevant
