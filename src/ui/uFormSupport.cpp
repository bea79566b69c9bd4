/*
 * Helpers for the forms: artwork picked from the resources at the screen's scale, link and header
 * styling, and placing a window inside the screen. It also runs handlers and background work so
 * that a failure reaches the error handler or a callback instead of crossing the event loop.
 */
#include "uFormSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <exception>

#include "app/uErrorHandler.h"

namespace brevant::ui {

QPixmap ArtworkPixmap(const QString& name, qreal devicePixelRatio) {
    // Zero or less means the application's ratio, or 1.0 when there is no application yet.
    if (devicePixelRatio <= 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString base = QStringLiteral(":/images/") + name;
    if (devicePixelRatio > 1.0 && QFile::exists(base + QStringLiteral("@2x.png"))) {
        QPixmap pixmap(base + QStringLiteral("@2x.png"));
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    return QPixmap(base + QStringLiteral(".png"));
}

QString LinkText(const QString& text) {
    return QStringLiteral("<a href=\"#\" style=\"color:#1a64c8;\">%1</a>").arg(text.toHtmlEscaped());
}

void MakeHeaderPanel(QWidget* panel) {
    panel->setAutoFillBackground(true);
    QPalette header = panel->palette();
    header.setColor(QPalette::Window, Qt::black);
    header.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(header);
}

void CentreWindow(QWidget* window, const QWidget* over) {
    QScreen* screen = over ? over->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // A fixed area when no screen is known.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // A hidden `over` gives no frame to centre on, so the screen's area is used.
    const QRect target = over && over->isVisible() ? over->frameGeometry() : area;
    QRect frame = window->frameGeometry();
    frame.moveCenter(target.center());
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    // Left and top are clamped last, so a window larger than the area keeps its top-left corner on
    // screen.
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    window->move(frame.topLeft());
}

void Guarded(const char* where, const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        HandleError(std::current_exception(), where);
    }
}

QThread* RunInBackground(QObject* context, std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    // Shared by both lambdas: the worker writes the failure before the thread finishes, and `done`
    // reads it after.
    auto error = std::make_shared<std::exception_ptr>();
    QThread* worker = QThread::create([work = std::move(work), error] {
        try {
            work();
        } catch (...) {
            *error = std::current_exception();
        }
    });
    // With `context` as receiver the call is queued to its thread and dropped once `context` is
    // destroyed.
    QObject::connect(worker, &QThread::finished, context, [error, done = std::move(done)] { done(*error); });
    // The thread object deletes itself once it has finished.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return worker;
}

}  // namespace brevant::ui
