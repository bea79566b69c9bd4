/*
 * Shows a message box through the installed handler when there is one, else a Qt box over parent
 * with the application title.
 */
#include "uDialogs.h"

#include <QWidget>

#include "ui/uQtFrontEnd.h"
#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace brevant {

int ShowDialogMessage(QWidget* parent, const QString& text, unsigned flags) {
    if (HasMessageBoxHandler()) return ShowMessageBox(StdStr(text), flags);
    return ShowQtMessageBox(parent, ApplicationTitle, StdStr(text), flags);
}

}  // namespace brevant
