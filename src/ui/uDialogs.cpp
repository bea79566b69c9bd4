#include "uDialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

QMessageBox::Icon IconOf(unsigned flags) {
    switch (flags & mbIconMask) {
        case mbIconError: return QMessageBox::Critical;
        case mbIconQuestion: return QMessageBox::Question;
        case mbIconWarning: return QMessageBox::Warning;
        case mbIconInformation: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int ShowDialogMessage(QWidget* parent, const QString& text, unsigned flags) {
    if (HasMessageBoxHandler()) return ShowMessageBox(StdStr(text), flags);

    QMessageBox box(IconOf(flags), QString::fromUtf8(ApplicationTitle), text, QMessageBox::NoButton, parent);
    struct TButton {
        QMessageBox::StandardButton button;
        int result;
    };
    std::vector<TButton> buttons;
    switch (flags & mbButtonsMask) {
        case mbOKCancel: buttons = {{QMessageBox::Ok, idOK}, {QMessageBox::Cancel, idCancel}}; break;
        case mbAbortRetryIgnore:
            buttons = {{QMessageBox::Abort, idAbort}, {QMessageBox::Retry, idRetry}, {QMessageBox::Ignore, idIgnore}};
            break;
        case mbYesNoCancel:
            buttons = {{QMessageBox::Yes, idYes}, {QMessageBox::No, idNo}, {QMessageBox::Cancel, idCancel}};
            break;
        case mbYesNo: buttons = {{QMessageBox::Yes, idYes}, {QMessageBox::No, idNo}}; break;
        case mbRetryCancel: buttons = {{QMessageBox::Retry, idRetry}, {QMessageBox::Cancel, idCancel}}; break;
        default: buttons = {{QMessageBox::Ok, idOK}}; break;
    }
    for (auto& b : buttons) box.addButton(b.button);
    const std::size_t defaultIndex = (flags & mbDefButtonMask) >> 8;
    if (defaultIndex < buttons.size()) box.setDefaultButton(buttons[defaultIndex].button);
    box.exec();
    auto* clicked = box.clickedButton();
    for (auto& b : buttons)
        if (clicked && box.standardButton(clicked) == b.button) return b.result;
    // Closed with Escape or the window's close button.
    for (auto& b : buttons)
        if (b.result == idCancel || b.result == idNo) return b.result;
    return buttons.front().result;
}

void CenterOnScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace brevant
