#pragma once
// The front ends' one handle on file transfers: one upload or download at a
// time, on a thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/uWebService.h"

namespace brevant {

class ITransferManager;

enum TTransferManagerState : int {
    tmsUploading = 0,
    tmsDwnoading = 1,
    tmsIdle = 2,
};

// Called on the coordinator thread after a successful transfer.
using TOnFinishUpload = std::function<void(ITransferManager* Sender, const TUploadFileInfo& Info)>;
using TOnFinishDownload = std::function<void(ITransferManager* Sender, const std::string& FileName)>;

// State and counters are read by the poller while the coordinator writes them;
// each is read as a whole value.
class ITransferManager {
public:
    virtual ~ITransferManager() = default;
    virtual void StartUpload(const TUploadFileInfo& Info) = 0;
    virtual void StartDownload(const std::string& FileID) = 0;
    virtual void Cancel() = 0;
    virtual TTransferManagerState GetState() = 0;
    virtual std::int64_t GetTotalBytes() = 0;
    virtual std::int64_t GetTransferred() = 0;
    virtual void SetOnFinishDownload(TOnFinishDownload Value) = 0;
    virtual void SetOnFinishUpload(TOnFinishUpload Value) = 0;
    // What the running transfer has to tell besides its progress ("retrying
    // chunk 3 (try 2 of 4)"), oldest first, each given once.
    virtual std::vector<std::string> TakeNotices() { return {}; }

    // Blocks until every thread of every transfer has ended. Not from a finish
    // callback or the error handler (they run on the transfer's own thread,
    // which would wait for itself). A download may wait for a password
    // meanwhile: a thread that serves the prompt uses the timed form in a loop
    // and serves between the waits.
    virtual void WaitForIdle() = 0;
    // The same with a limit; false when threads still run after timeout.
    virtual bool WaitForIdle(std::chrono::milliseconds timeout) = 0;
};

}  // namespace brevant
