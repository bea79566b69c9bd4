#pragma once
// Sending a file, as both front ends do it: the front end asks the user and
// shows the result; the checks, the defaults, the cost and the start are here.

#include <cstdint>
#include <string>
#include <vector>

#include "net/uWebService.h"
#include "transfer/uTransferOutcome.h"

namespace brevant {

class ITransferManager;
class TUserInfoService;

// The file to send as a full path. A relative name is resolved against
// workingFolder, the current folder of the process that received it (empty:
// this process's). Raises EUserError for a folder ("Sorry, Brevant does not
// support sending folders yet!") and for what is not a file.
std::string ResolveSendSource(const std::string& fileName, const std::string& workingFolder = "");

// The codec a send uses: the combined one with a password, compression alone
// without.
std::string SendCodecName(bool usePassword);

// The subject of a send that has none: the file's name.
std::string DefaultSendSubject(const std::string& path);

// The recipients text as a list: one address per line, blanks trimmed, empty
// lines left out.
std::vector<std::string> RecipientList(const std::string& recipients);

// The credits a send costs against the balance, as the send dialog shows them.
struct TSendCost {
    std::int64_t Required = 0;
    std::int64_t Balance = 0;
    bool Enough() const { return Balance >= Required; }
};

// Refreshes the account and prices a file of fileSize bytes for the
// recipients text. Raises EUserError when nobody is addressed ("Please, enter
// at least one e-mail address into \"To\" field!") or the account cannot be
// read (its reason).
TSendCost PriceSend(TUserInfoService& accounts, const std::string& recipients, std::int64_t fileSize);

// Raises EUserError "Your balance is too low to send this file: ..." when the
// balance does not cover the cost.
void CheckSendCost(const TSendCost& cost);

// Starts the send. The outcome reaches onEnd with its ErrorText filled from
// the one error table. Raises ETransferBusy while another transfer runs.
void StartSend(ITransferManager& manager, const TUploadFileInfo& info, TTransferOutcomeSink onEnd);

}  // namespace brevant
