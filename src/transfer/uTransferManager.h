#pragma once
// The front ends' one handle on file transfers: one upload or download at a
// time, on a thread of its own, each ending in one outcome.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/uWebService.h"
#include "transfer/uTransferOutcome.h"

namespace brevant {

enum TTransferManagerState : int {
    tmsUploading = 0,
    tmsDwnoading = 1,
    tmsIdle = 2,
};

// A pickup as the front end asks for it.
struct TPickupRequest {
    std::string PickupCode;
    // The folder to write into, as the front end chose it for this pickup;
    // PickupFolder (transfer/uPickupTarget.h) says where the file really goes.
    std::string Folder;
    // Several files and folders sent together arrive as one tar: unpacked
    // into a folder of their own, or kept as the tar when false.
    bool Unpack = true;
};

// Start and Cancel come from the front end's thread; state and counters are
// read by its poller while the coordinator writes them, each as a whole value.
class ITransferManager {
public:
    virtual ~ITransferManager() = default;
    // Start the transfer on a thread of its own and return at once; the state
    // reads as busy from the moment they return. OnEnd receives the transfer's
    // outcome once, on the coordinator's thread, whatever way it ends. They
    // raise ETransferBusy while another transfer runs.
    virtual void StartUpload(const TUploadFileInfo& Info, TTransferOutcomeSink OnEnd) = 0;
    virtual void StartDownload(const TPickupRequest& Request, TTransferOutcomeSink OnEnd) = 0;
    // Asks the running transfer to end (and declines its waiting password request).
    virtual void Cancel() = 0;
    virtual TTransferManagerState GetState() = 0;
    virtual std::int64_t GetTotalBytes() = 0;
    virtual std::int64_t GetTransferred() = 0;
    // What the running transfer has to tell besides its progress ("retrying
    // chunk 3 (try 2 of 4)"), oldest first, each given once.
    virtual std::vector<std::string> TakeNotices() { return {}; }

    // Blocks until every thread of every transfer has ended. Not from an
    // outcome sink (it runs on the transfer's own thread, which would wait for
    // itself). A download may wait for a password meanwhile: a thread that
    // serves the prompt uses the timed form in a loop and serves between the waits.
    virtual void WaitForIdle() = 0;
    // The same with a limit; false when threads still run after timeout.
    virtual bool WaitForIdle(std::chrono::milliseconds timeout) = 0;
    // Ends the timed wait now running, or else the next one, at once with
    // false: a question has just come up for the waiting thread to serve.
    // A manager whose timed wait never blocks needs nothing here.
    virtual void WakeWaiter() {}
};

}  // namespace brevant
