#pragma once
// Message boxes that the core shows through a handler the front end installs.

#include <functional>
#include <string>

namespace brevant {

// Message box flags and answers, with the values of the Windows API.
enum TMessageBoxFlags : unsigned {
    mbOK = 0x0,
    mbOKCancel = 0x1,
    mbAbortRetryIgnore = 0x2,
    mbYesNoCancel = 0x3,
    mbYesNo = 0x4,
    mbRetryCancel = 0x5,
    mbButtonsMask = 0xF,

    mbIconError = 0x10,
    mbIconQuestion = 0x20,
    mbIconWarning = 0x30,
    mbIconInformation = 0x40,
    mbIconMask = 0xF0,

    mbDefButton1 = 0x000,
    mbDefButton2 = 0x100,
    mbDefButton3 = 0x200,
    mbDefButtonMask = 0xF00,
};

enum TMessageBoxResult : int {
    idNoAnswer = 0,  // nobody could answer (no handler, no terminal)
    idOK = 1,
    idCancel = 2,
    idAbort = 3,
    idRetry = 4,
    idIgnore = 5,
    idYes = 6,
    idNo = 7,
};

// Shows a message box and returns the button pressed, or idNoAnswer when
// nobody can answer; may be called from any thread and must block that thread
// until answered. The desktop program answers on its UI thread, the
// command-line client on the terminal. It may raise EAbort (Ctrl-C).
using TMessageBoxHandler = std::function<int(const std::string& caption, const std::string& text, unsigned flags)>;

// Installs (or, with an empty function, removes) the handler.
void SetMessageBoxHandler(TMessageBoxHandler handler);
bool HasMessageBoxHandler();

// The button that a box with these flags takes by default.
int DefaultMessageBoxButton(unsigned flags);

// The answer that keeps existing data and ends the operation: No, else
// Cancel, else Abort, else OK.
int CautiousMessageBoxButton(unsigned flags);

// A message box with the application title as caption. When nobody can
// answer, the question is logged and the cautious button is taken.
int ShowMessageBox(const std::string& text, unsigned flags);
// The same with a caption of its own.
int ShowMessageBox(const std::string& caption, const std::string& text, unsigned flags);
// The same, but idNoAnswer when nobody can answer.
int AskMessageBox(const std::string& text, unsigned flags);

// The name of a button result: "Yes", "No", "OK", ...
std::string ButtonName(int button);

}  // namespace brevant
