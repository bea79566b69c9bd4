/*
 * Places dialogs relative to the main window. PlaceBeside is pure geometry: it picks a side of a
 * rectangle, then clamps into an area. PlaceBesideMainWindow feeds it the main window's frame, the
 * dialog's size and a screen's available geometry. MainWindow finds the main window by object
 * name, both for that and for OwnByMainWindow, which re-parents a dialog and matches its
 * stay-on-top flag. WindowSystemPosition asks the X server through XCB when built with it.
 */
#include "ui/uWindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>

#ifdef BREVANT_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace brevant::ui {

namespace {

// A window manager's frame before the first show, when Qt does not know it yet.
constexpr int GuessedFrameWidth = 2;
constexpr int GuessedTitleHeight = 30;

// std::clamp needs low <= high, so a window larger than the area (high below low) is pinned to the
// low edge instead: an area 0..799 wide and a width of 1000 give high = 799 - 1000 + 1 = -200, and
// the result is 0.
int Clamp(int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); }

}  // namespace

QPoint PlaceBeside(const QRect& avoid, const QSize& size, const QRect& area, int gap) {
    const int w = size.width(), h = size.height();
    // right() and bottom() of a QRect are the last pixel inside it, hence the + 1 in each upper
    // bound.
    const int middleY = Clamp(avoid.center().y() - h / 2, area.top(), area.bottom() - h + 1);
    const int middleX = Clamp(avoid.center().x() - w / 2, area.left(), area.right() - w + 1);
    struct TSide {
        QPoint At;
        int Room;
        bool Fits;
    };
    // Room is the free span beyond the avoided edge, and Fits needs the window plus the gap to end
    // inside the area. Example: avoid (100,100) 200x200, size 300x150, area 1280x800, gap 12.
    // Right is (312,124) with room 980 and fits, and below fits with room 500, so right wins. On a
    // tie the strict > below keeps the earlier side.
    const std::array<TSide, 4> sides = {{
        {{avoid.right() + 1 + gap, middleY}, area.right() - avoid.right(), avoid.right() + gap + w <= area.right()},
        {{avoid.left() - gap - w, middleY}, avoid.left() - area.left(), avoid.left() - gap - w >= area.left()},
        {{middleX, avoid.bottom() + 1 + gap},
         area.bottom() - avoid.bottom(),
         avoid.bottom() + gap + h <= area.bottom()},
        {{middleX, avoid.top() - gap - h}, avoid.top() - area.top(), avoid.top() - gap - h >= area.top()},
    }};
    const TSide* best = nullptr;
    for (const auto& side : sides)
        if (side.Fits && (!best || side.Room > best->Room)) best = &side;
    if (best) return best->At;
    // Nowhere clear of it: the side with the most room, inside the area.
    for (const auto& side : sides)
        if (!best || side.Room > best->Room) best = &side;
    return {Clamp(best->At.x(), area.left(), area.right() - w + 1),
            Clamp(best->At.y(), area.top(), area.bottom() - h + 1)};
}

std::optional<QPoint> WindowSystemPosition(const QWidget* window) {
#ifdef BREVANT_HAVE_XCB
    if (!window || !window->internalWinId() || !qGuiApp) return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    // Translating the window's own origin (0,0) into root-window coordinates gives its screen
    // position in device pixels. XCB replies are allocated with malloc, hence std::free.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry) return std::nullopt;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (!at) return std::nullopt;
    // Device to logical pixels: at ratio 2.0, (400, 300) becomes (200, 150).
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    const QPoint position(qRound(at->dst_x / ratio), qRound(at->dst_y / ratio));
    std::free(at);
    return position;
#else
    (void)window;
    return std::nullopt;
#endif
}

QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TfrmQzMain")) return w;
    return nullptr;
}

void OwnByMainWindow(QWidget* dialog) {
    QWidget* main = MainWindow();
    if (!main || main == dialog) return;
    if (dialog->parentWidget() != main) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        // Passing the current flags keeps the dialog a separate window rather than a child widget.
        // setParent also hides a widget, so a dialog already owned by the main window is left
        // alone.
        dialog->setParent(main, flags);
    }
    const bool onTop = main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

void PlaceBesideMainWindow(QWidget* dialog) {
    QWidget* main = MainWindow();
    QScreen* screen = main && main->isVisible() ? main->screen() : dialog->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QSize size = dialog->frameGeometry().size();
    // Before the first show, the frame geometry equals the widget's size, so a guessed frame is
    // added then: 400x300 becomes 404x332.
    if (size == dialog->size() && !dialog->windowFlags().testFlag(Qt::FramelessWindowHint))
        size += QSize(2 * GuessedFrameWidth, GuessedTitleHeight + GuessedFrameWidth);
    QPoint at;
    if (main && main->isVisible() && main != dialog) {
        at = PlaceBeside(main->frameGeometry(), size, area);
    } else {
        at = QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
    dialog->move(at);
}

}  // namespace brevant::ui
