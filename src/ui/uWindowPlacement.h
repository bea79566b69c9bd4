#pragma once
// Where the program's dialogs go: owned by the round main window, beside it
// rather than over it, and above it while it stays on top.

#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace brevant::ui {

// The top-left corner for a window of `size` that keeps clear of `avoid` by
// `gap`, inside `area`: to the right of it, else to its left, below, above
// (the side with the most room first among those where it fits), lined up
// with its middle as far as the area allows. Where it fits on no side, the
// side with the most room, kept inside the area.
QPoint PlaceBeside(const QRect& avoid, const QSize& size, const QRect& area, int gap = 12);

// Where the window system has `window` (its top-left corner on the screen),
// asked of the X server itself; nothing on other platforms or before the
// window exists. Qt's own idea can be wrong after a window manager has
// reparented the window.
std::optional<QPoint> WindowSystemPosition(const QWidget* window);

// The main window ("TfrmQzMain") while it exists, shown or hidden; else null.
QWidget* MainWindow();

// Makes `dialog` a window of the main window's (its owner for the window
// manager) and, while the main window stays on top, on top as well. Call
// before the dialog is first shown. Without a main window nothing changes.
void OwnByMainWindow(QWidget* dialog);

// Moves `dialog` beside the main window when that is shown; centred on the
// screen otherwise.
void PlaceBesideMainWindow(QWidget* dialog);

}  // namespace brevant::ui
