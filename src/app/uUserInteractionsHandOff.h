#pragma once
// The hand-off that carries a worker's questions to the front end's own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "utils/uUserInteractions.h"

namespace brevant {

// The front end serves requests on its own thread by calling Idle (the
// desktop main window's tick, the command-line client's main loop). The
// prompt runs there; the asking worker waits until it is answered.
class TUserInteractionsHandOff : public IUserInteractions {
public:
    // Shows the password prompt: true with the password entered, false when
    // the user aborted.
    using TPasswordPrompt = std::function<bool(std::string& password)>;

    explicit TUserInteractionsHandOff(TPasswordPrompt prompt);

    bool AskForPassword(std::string& password) override;
    void CancelPending() override;

    // Front end thread only: shows the prompt when a request is pending and
    // no prompt is showing yet. Returns true when it served a request.
    bool Idle();
    // A worker waits for an answer.
    bool HasPendingRequest() const;
    // From now on every request is declined at once (the front end is gone).
    void Shutdown();
    // Called on the asking thread once a request is pending, so that a front
    // end between its ticks serves it now; empty for none.
    void SetRequestWake(std::function<void()> wake);

private:
    TPasswordPrompt FPrompt;
    std::mutex FAskLock;  // one request at a time
    mutable std::mutex FLock;
    std::condition_variable FAnswered;
    // Cleared with release once the answer fields are written.
    std::atomic<bool> FPasswordRequest{false};
    bool PasswordRequestShowing = false;
    std::string FPassword;
    bool FPasswordProvided = false;
    std::uint64_t FRequestNumber = 0;
    bool FShutdown = false;
    std::function<void()> FRequestWake;
};

}  // namespace brevant
