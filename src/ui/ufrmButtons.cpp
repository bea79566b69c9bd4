/*
 * Shows a small frameless tool window that appears without taking focus. It holds two image
 * labels, close stacked above menu, on a see-through black background. An event filter on the
 * labels swaps their pictures on hover and acts on a press: close closes the main window, and menu
 * pops up the given menu. When the window is activated anyway, it passes activation on to the main
 * window.
 */
#include "ui/ufrmButtons.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

#include "app/uServiceRegistry.h"
#include "ui/uResImageProvider.h"
#include "ui_ufrmButtons.h"

namespace brevant {

TfrmButtons::TfrmButtons(QWidget* MainWindow, QMenu* Menu)
    : QWidget(MainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      ui(std::make_unique<Ui::TfrmButtons>()),
      FMainWindow(MainWindow),
      FMenu(Menu) {
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    // 200 of 255, about 78 per cent opaque.
    setWindowOpacity(200.0 / 255.0);
    ui->imgClose->setProperty("Tag", 1);
    ui->imgClose->setAccessibleName(QStringLiteral("Close Brevant"));
    ui->imgMore->setAccessibleName(QStringLiteral("Menu"));
    ui->imgMore->setAccessibleDescription(QStringLiteral("Opens the menu of every action"));
    ui->imgMore->setProperty("Tag", 2);
    SetPicture(ui->imgClose, "close_normal");
    SetPicture(ui->imgMore, "more_normal");
    ui->imgClose->move(0, 0);
    ui->imgMore->move(0, ui->imgClose->height());
    for (QLabel* image : {ui->imgClose, ui->imgMore}) image->installEventFilter(this);
    // As wide as the close image and as tall as both images together.
    setFixedSize(ui->imgClose->width(), ui->imgClose->height() + ui->imgMore->height());
}

TfrmButtons::~TfrmButtons() = default;

QLabel* TfrmButtons::imgClose() const { return ui->imgClose; }
QLabel* TfrmButtons::imgMore() const { return ui->imgMore; }

void TfrmButtons::SetPicture(QLabel* image, const char* name) {
    const QImage& picture = Registry().ImageProvider->GetImage(name);
    image->setPixmap(QPixmap::fromImage(picture));
    // Sized by the image's device-independent size: a 64x64 image at pixel ratio 2 gives a 32x32
    // label.
    image->resize(picture.deviceIndependentSize().toSize());
}

bool TfrmButtons::eventFilter(QObject* watched, QEvent* event) {
    const bool close = watched == ui->imgClose;
    if (watched != ui->imgClose && watched != ui->imgMore) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Enter: SetPicture(static_cast<QLabel*>(watched), close ? "close_hover" : "more_hover"); break;
        case QEvent::Leave: SetPicture(static_cast<QLabel*>(watched), close ? "close_normal" : "more_normal"); break;
        case QEvent::MouseButtonPress:
            if (close) {
                FMainWindow->close();
            } else if (FMenu) {
                // Opens at the more image's right edge, level with its top, mapped from this
                // window's coordinates, in which the label's position is given.
                FMenu->popup(mapToGlobal(QPoint(ui->imgMore->width(), ui->imgMore->y())));
            }
            // The press is consumed, so the label itself does not see it.
            return true;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmButtons::changeEvent(QEvent* event) {
    // Activated by other means than a click (keyboard, window switcher):
    // bring the program's main window to the front instead.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && FMainWindow && FMainWindow->isVisible()) {
        FMainWindow->raise();
        FMainWindow->activateWindow();
    }
    QWidget::changeEvent(event);
}

}  // namespace brevant
