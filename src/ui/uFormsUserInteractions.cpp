/*
 * Answers the core's password requests with a dialog: the hand-off base calls ShowPrompt, which
 * brings the front window forward and runs the password dialog. The free functions reach the
 * registered UserInteractions only when it is of this type.
 */
#include "uFormsUserInteractions.h"

#include <QApplication>
#include <QWidget>

#include "app/uServiceRegistry.h"
#include "ufrmPassword.h"

namespace brevant {

// frontWindow may be empty; ShowPrompt then looks for the main window.
TFormsUserInteractions::TFormsUserInteractions(TFrontWindow frontWindow)
    : TUserInteractionsHandOff([this](std::string& password) { return ShowPrompt(password); }),
      FFrontWindow(std::move(frontWindow)) {}

namespace {

// Without a window given: the main window, when it exists.
QWidget* MainWindow() {
    // The main window is found by its object name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TfrmQzMain")) return w;
    return nullptr;
}

}  // namespace

bool TFormsUserInteractions::ShowPrompt(std::string& password) {
    QWidget* front = FFrontWindow ? FFrontWindow() : MainWindow();
    if (front) {
        front->raise();
        front->activateWindow();
        // Flashes the window's taskbar entry while another program has the focus.
        QApplication::alert(front);
    }
    // Cleared so that a cancel leaves no earlier text.
    password.clear();
    // exchange reads and resets the flag, so only the first prompt after a wrong password says it
    // was wrong.
    return TfrmPassword::Execute(password, front, FWrongBefore.exchange(false));
}

void IdleUserInteractions() {
    // Another implementation, such as a test's, casts to null and nothing happens.
    if (auto ours = std::dynamic_pointer_cast<TFormsUserInteractions>(Registry().UserInteractions)) ours->Idle();
}

void PasswordWasWrong() {
    if (auto ours = std::dynamic_pointer_cast<TFormsUserInteractions>(Registry().UserInteractions))
        ours->NextAfterWrongPassword();
}

}  // namespace brevant
