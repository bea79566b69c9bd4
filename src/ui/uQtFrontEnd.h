#pragma once
// What the desktop program installs into the core: message boxes and sounds
// that worker threads may ask for, and the hand-over of work to the UI thread.

#include <functional>
#include <string>

class QObject;
class QWidget;

namespace brevant {

// Runs work on the UI thread and waits until it is done; on the UI thread it
// runs at once. Returns false without running it when the UI thread no longer
// serves such work (the program is ending).
bool RunOnUiThread(const std::function<void()>& work);

// From now on RunOnUiThread runs nothing, and callers still waiting return.
void StopUiThreadWork();
// Serving again (tests that make a new application window).
void StartUiThreadWork();

// The program's one Qt message box: icon, buttons and default as the core's
// flags describe them; closed without a button it answers the cautious
// button (No, Cancel or Abort where the box has one).
int ShowQtMessageBox(QWidget* parent, const std::string& caption, const std::string& text, unsigned flags);

// Every message box of the desktop program goes through here: the Qt box on
// the UI thread, or the stand-in a test installs (empty function: the Qt box).
using TUiMessageBox = std::function<int(const std::string& caption, const std::string& text, unsigned flags)>;
void SetUiMessageBox(TUiMessageBox handler);
// With the application title as caption when caption is empty.
int UiMessageBox(const std::string& caption, const std::string& text, unsigned flags);

// Installs the message box handler and the sound player of the core.
void InstallQtFrontEnd();

}  // namespace brevant
