#pragma once
// Small helpers shared by the forms: artwork at the screen's scale, a link
// label's text, the dialogs' header band, centring, and the guard that hands a handler's failure to the
// application's error handler instead of letting it cross the event loop.

#include <QPixmap>
#include <QString>
#include <exception>
#include <functional>

class QObject;
class QThread;
class QWidget;

namespace brevant::ui {

// ":/images/<name>.png", the @2x rendering on screens scaled above 100 %.
QPixmap ArtworkPixmap(const QString& name, qreal devicePixelRatio = 0);

// Rich text that shows `text` as a link (clicks come through linkActivated).
QString LinkText(const QString& text);

// The black band at the top of a dialog, its text white.
void MakeHeaderPanel(QWidget* panel);

// Moves `window` so that it is centred on `over` (or on its screen when
// `over` is null), kept inside the screen's available area.
void CentreWindow(QWidget* window, const QWidget* over);

// Runs `handler`; a failure goes to the application's error handler under
// `where`, which shows it (and shows nothing for the silent abort).
void Guarded(const char* where, const std::function<void()>& handler);

// Runs `work` on a worker thread, then `done` on `context`'s thread with the
// failure (null after a success). Nothing runs when `context` is gone; the
// returned thread may be waited for.
QThread* RunInBackground(QObject* context, std::function<void()> work, std::function<void(std::exception_ptr)> done);

}  // namespace brevant::ui
