#pragma once
// Picking a file up, as both front ends do it: the folder the file goes to,
// and the start.

#include <string>

#include "transfer/uTransferOutcome.h"

namespace brevant {

class ITransferManager;
class TAppSettings;

// The folder a pickup started now would write into: chosenFolder when one was
// picked for this pickup (a relative one resolved against the current
// folder), else the download folder of the settings, and where neither will
// do, the user's download folder. The front ends show it ("The file will be
// downloaded into:", "Show received files...").
std::string PickupFolderFor(TAppSettings& settings, const std::string& chosenFolder = "");

// Starts the pickup of code into folder (as PickupFolderFor gives it).
// Several files sent together are unpacked into a folder of their own, or
// kept as their tar when unpack is false. The outcome reaches onEnd with its
// ErrorText filled from the one error table. Raises ETransferBusy while
// another transfer runs.
void StartPickup(ITransferManager& manager, const std::string& code, const std::string& folder,
                 TTransferOutcomeSink onEnd, bool unpack = true);

// The sink that fills ErrorText from the one error table before onEnd sees the outcome.
TTransferOutcomeSink WithErrorText(TTransferOutcomeSink onEnd);

// The sink both use cases hand the manager: ErrorText filled as above, the
// outcome appended to the history of transfers at historyPath (empty: the
// data folder's), then onEnd (may be empty). A history that cannot be
// written is logged; the front end still hears of the outcome.
TTransferOutcomeSink RecordedOutcomeSink(TTransferOutcomeSink onEnd, std::string historyPath = "");

}  // namespace brevant
