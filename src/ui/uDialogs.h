#pragma once
// Small helpers the dialogs share: message boxes and the strings crossing
// between Qt and the core.

#include <QString>
#include <string>

class QWidget;

namespace brevant {

// A message box with the application title: through the installed message
// box handler when there is one (the program's own, or a test's script),
// else a box of our own over `parent`. Flags and answer as in uUtils.
int ShowDialogMessage(QWidget* parent, const QString& text, unsigned flags);

inline QString QStr(const std::string& s) { return QString::fromStdString(s); }
inline std::string StdStr(const QString& s) { return s.toStdString(); }

}  // namespace brevant
