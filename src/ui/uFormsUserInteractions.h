#pragma once
// The desktop's answer to the core's questions: a worker asks for a password
// and waits; the main window's tick (Idle) shows the prompt on the UI thread.

#include <atomic>
#include <functional>

#include "app/uUserInteractionsHandOff.h"

class QWidget;

namespace brevant {

class TFormsUserInteractions : public TUserInteractionsHandOff {
public:
    // The window brought to the front before the prompt; may return null.
    // Not given: the top-level window named "TfrmQzMain".
    using TFrontWindow = std::function<QWidget*()>;

    explicit TFormsUserInteractions(TFrontWindow frontWindow = {});

    // The next prompt says that the password given last was wrong.
    void NextAfterWrongPassword() { FWrongBefore = true; }

private:
    bool ShowPrompt(std::string& password);

    TFrontWindow FFrontWindow;
    std::atomic<bool> FWrongBefore{false};
};

// For the main window's tick: serves a waiting request of the registry's
// user-interaction service, when it is ours.
void IdleUserInteractions();

// The next prompt of the registry's user-interaction service, when it is
// ours, says that the password given last was wrong.
void PasswordWasWrong();

}  // namespace brevant
