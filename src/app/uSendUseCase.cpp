#include "app/uSendUseCase.h"

#include <algorithm>
#include <filesystem>

#include "app/uPickupUseCase.h"
#include "base/uExceptions.h"
#include "codecs/uChunkProcessor.h"
#include "net/uUserInfoService.h"
#include "transfer/uTransferManager.h"
#include "utils/uIniFile.h"
#include "utils/uSendFileCost.h"

namespace fs = std::filesystem;

namespace brevant {

std::string ResolveSendSource(const std::string& fileName, const std::string& workingFolder) {
    fs::path path(fileName);
    std::error_code ec;
    if (path.is_relative() && !workingFolder.empty()) path = fs::path(workingFolder) / path;
    fs::path absolute = fs::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal();
    if (fs::is_directory(path, ec)) throw EUserError("Sorry, Brevant does not support sending folders yet!");
    if (!fs::is_regular_file(path, ec)) throw EUserError("File not found: " + path.string());
    return path.string();
}

std::string SendCodecName(bool usePassword) { return usePassword ? LZipAES256ProcessorName : LZipProcessorName; }

std::string DefaultSendSubject(const std::string& path) { return fs::path(path).filename().string(); }

std::vector<std::string> RecipientList(const std::string& recipients) {
    std::vector<std::string> list;
    for (std::string line : SplitLines(recipients)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \t");
        list.push_back(line.substr(first, last - first + 1));
    }
    return list;
}

TSendCost PriceSend(TUserInfoService& accounts, const std::string& recipients, std::int64_t fileSize) {
    const int addressed = CountRecipientLines(recipients);
    if (addressed == 0) throw EUserError("Please, enter at least one e-mail address into \"To\" field!");
    accounts.SyncRefresh();
    if (!accounts.LastError().empty()) throw EUserError(accounts.LastError());
    TSendCost cost;
    cost.Required = std::max(addressed, 1) * static_cast<std::int64_t>(accounts.GetRequiredAmountOfCredits(fileSize));
    cost.Balance = accounts.Account().CreditsCount;
    return cost;
}

void CheckSendCost(const TSendCost& cost) {
    if (cost.Enough()) return;
    throw EUserError("Your balance is too low to send this file: " + CreditsText(cost.Required) + " required, " +
                     CreditsText(cost.Balance) + " available.");
}

void StartSend(ITransferManager& manager, const TUploadFileInfo& info, TTransferOutcomeSink onEnd) {
    manager.StartUpload(info, RecordedOutcomeSink(std::move(onEnd)));
}

}  // namespace brevant
