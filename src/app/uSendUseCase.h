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

// The files and folders to send as full paths, in the order given, each
// once. A relative name is resolved against workingFolder, the current folder
// of the process that received it (empty: this process's). Raises EUserError
// "File not found: PATH" for a name that names nothing.
std::vector<std::string> ResolveSendSources(const std::vector<std::string>& names,
                                            const std::string& workingFolder = "");

// What a send of some paths sends, as it is now: one regular file as it is;
// several files, or any folder, as one tar of them all, whose exact length is
// known before anything is sent.
struct TSendSelection {
    struct TItem {
        std::string Name;  // as the recipient finds it: "Holiday/2019/a.jpg"
        std::int64_t Size = 0;
        bool IsFolder = false;
    };
    std::vector<std::string> Paths;  // full paths, as ResolveSendSources gives them
    bool Tar = false;
    std::string Name;       // what the recipients receive: the file's name, or the tar's ("Holiday.tar", "3 files.tar")
    std::int64_t Size = 0;  // bytes sent (and charged): the file's, or the tar's
    std::int64_t FileCount = 0;     // regular files
    std::int64_t FolderCount = 0;   // folders, those given included
    std::int64_t ContentBytes = 0;  // the files' bytes
    std::vector<TItem> Items;       // every file and folder, in the order sent
    // Links and special files met inside folders, which are not sent.
    std::vector<std::string> Skipped;
};

// Looks at paths (as ResolveSendSources gives them) and measures what goes.
// Raises EUserError naming a file or folder that cannot be read ("Nothing
// was sent") or a path that is neither a file nor a folder.
TSendSelection SelectSendSources(const std::vector<std::string>& paths);

// Sets the record's source from the selection: FileName and FileSize, and
// FilePaths for a tar.
void SetSendSource(TUploadFileInfo& info, const TSendSelection& selection);

// "report.pdf, 1.2 MB", "12 files in 3 folders, 34.5 MB": what goes, in a line.
std::string SendSelectionSummary(const TSendSelection& selection);

// The codec a send uses: the combined one with a password, compression alone
// without.
std::string SendCodecName(bool usePassword);

// The subject of a send that has none: the file's name.
std::string DefaultSendSubject(const std::string& path);
// ... or for several, the tar's name without ".tar" ("Holiday", "3 files").
std::string DefaultSendSubject(const TSendSelection& selection);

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
// at least one e-mail address into the \"To\" field!") or the account cannot be
// read (its reason).
TSendCost PriceSend(TUserInfoService& accounts, const std::string& recipients, std::int64_t fileSize);

// Raises EUserError "Your balance is too low to send this file: ..." when the
// balance does not cover the cost.
void CheckSendCost(const TSendCost& cost);

// Starts the send. The outcome reaches onEnd with its ErrorText filled from
// the one error table. Raises ETransferBusy while another transfer runs.
void StartSend(ITransferManager& manager, const TUploadFileInfo& info, TTransferOutcomeSink onEnd);

}  // namespace brevant
