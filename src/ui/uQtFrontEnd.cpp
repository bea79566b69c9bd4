/*
 * Connects the core's message boxes and sounds to Qt for callers on any thread. RunOnUiThread
 * posts work to the application's event queue and blocks the caller on a shared mutex and
 * condition variable. The wait ends when the job marks itself finished or when StopUiThreadWork
 * ends serving. UiMessageBox routes each box through it, to a handler a test installed or to
 * ShowQtMessageBox, which maps the core's flag bits to Qt buttons. Sounds are queued to the UI
 * thread, where each effect deletes itself once it stops or fails.
 */
#include "ui/uQtFrontEnd.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QSoundEffect>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "base/uLogger.h"
#include "ui/uWindowPlacement.h"
#include "utils/uApplication.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Shared by the posted lambda and the waiting thread, so it lives until both are done with it.
struct TUiWork {
    std::function<void()> Work;
    bool Finished = false;  // under ServeLock
};

// Guards Serving and every job's Finished; ServeChanged tells a waiting
// worker that its job finished or that the UI thread stopped serving.
std::mutex& ServeLock() {
    static std::mutex lock;
    return lock;
}
std::condition_variable& ServeChanged() {
    static std::condition_variable changed;
    return changed;
}
bool& Serving() {
    // Starts true, so work is served from the start until StopUiThreadWork.
    static bool serving = true;
    return serving;
}

bool OnUiThread() {
    // False before the application exists; such calls then find no app below and return false.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

bool RunOnUiThread(const std::function<void()>& work) {
    if (OnUiThread()) {
        // Run inline, because waiting here for the queue would block the very thread that must run
        // it.
        work();
        return true;
    }
    auto* app = QCoreApplication::instance();
    {
        std::lock_guard lock(ServeLock());
        // If serving stops after this check, the notify_all in StopUiThreadWork still ends the
        // wait below.
        if (!app || !Serving()) return false;
    }
    auto job = std::make_shared<TUiWork>();
    job->Work = work;
    QMetaObject::invokeMethod(
        app,
        [job] {
            {
                std::lock_guard lock(ServeLock());
                // Serving stopped after posting: the work is dropped, and the waiter has already
                // woken and returned false.
                if (!Serving()) return;
            }
            std::exception_ptr failure;
            try {
                // Catching the exception lets Finished be set and the waiter wake; without it, the
                // waiter would sleep until serving stopped.
                job->Work();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(ServeLock());
                job->Finished = true;
            }
            ServeChanged().notify_all();
            // The waiting thread goes on; the failure is the UI thread's to report.
            if (failure) std::rethrow_exception(failure);
        },
        Qt::QueuedConnection);
    // Wait for the work, or for the UI thread to stop serving (its queue may
    // never be run again).
    std::unique_lock lock(ServeLock());
    // The predicate covers spurious wakeups and a notification sent before the wait began.
    ServeChanged().wait(lock, [&] { return job->Finished || !Serving(); });
    // Work that finished reports true, even if serving stopped at the same time.
    return job->Finished;
}

void StopUiThreadWork() {
    std::lock_guard lock(ServeLock());
    // Jobs still queued find Serving false when they run and do nothing.
    Serving() = false;
    ServeChanged().notify_all();
}

void StartUiThreadWork() {
    std::lock_guard lock(ServeLock());
    Serving() = true;
}

namespace {

// A box of the main window's stands beside it, as its dialogs do: centred on
// the small round window it would hide it and be hidden under it.
class TBesideMessageBox : public QMessageBox {
public:
    explicit TBesideMessageBox(QWidget* parent) : QMessageBox(parent) {
        // A null parent also counts as the main window.
        FBeside = !parent || parent == ui::MainWindow();
        if (FBeside) ui::OwnByMainWindow(this);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        // Only a show the program itself makes places the box; shows the window system raises
        // leave it where it is.
        if (FBeside && !event->spontaneous()) ui::PlaceBesideMainWindow(this);
    }

private:
    bool FBeside = false;
};

}  // namespace

int ShowQtMessageBox(QWidget* parent, const std::string& caption, const std::string& text, unsigned flags) {
    TBesideMessageBox box(parent);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (flags & mbIconMask) {
        case mbIconError: box.setIcon(QMessageBox::Critical); break;
        case mbIconQuestion: box.setIcon(QMessageBox::Question); break;
        case mbIconWarning: box.setIcon(QMessageBox::Warning); break;
        case mbIconInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct TButton {
        QMessageBox::StandardButton Qt;
        int Result;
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
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons) all |= b.Qt;
    box.setStandardButtons(all);
    // The default-button field, shifted right by 8, is an index into buttons: a field of 0x100
    // picks the second button. An index past the box's buttons keeps Qt's own default.
    const std::size_t defaultIndex = (flags & mbDefButtonMask) >> 8;
    if (defaultIndex < buttons.size()) box.setDefaultButton(buttons[defaultIndex].Qt);
    // Closing the box without a button chooses nothing that acts: No, Cancel
    // or Abort where the box has one.
    const int closed = CautiousMessageBoxButton(flags);
    // exec returns the pressed StandardButton value; a value matching none of the box's buttons
    // gives the cautious answer.
    const int pressed = box.exec();
    for (const auto& b : buttons)
        if (static_cast<int>(b.Qt) == pressed) return b.Result;
    return closed;
}

namespace {

class TQtSoundPlayer : public ISoundPlayer {
public:
    void PlayFile(const std::string& path) override { Play(QUrl::fromLocalFile(QString::fromStdString(path))); }

    void PlayBuiltIn(const std::string& name) override {
        const QString wanted = QString::fromStdString(name).toLower() + QStringLiteral(".wav");
        // Matching is case-insensitive because the name is lower-cased; names other than these
        // three play nothing.
        for (const char* known : {"camera_click.wav", "rollover.wav", "success.wav"}) {
            if (wanted == QLatin1String(known)) {
                Play(QUrl(QStringLiteral("qrc:/sounds/") + wanted));
                return;
            }
        }
    }

private:
    void Play(const QUrl& url) {
        // Sounds are asked for from any thread; the effect lives on the UI thread.
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [url] {
                // Parented to the application, so an effect that is never deleted goes with the
                // application.
                auto* effect = new QSoundEffect(QCoreApplication::instance());
                QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
                    // Deleted once playback stops, but not while the source is still loading, when
                    // isPlaying is also false.
                    if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading) effect->deleteLater();
                });
                QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
                    // A source that fails to load never plays, so this is where such an effect is
                    // freed.
                    if (effect->status() == QSoundEffect::Error) effect->deleteLater();
                });
                // Both connections are made before the source is set, so no status change is
                // missed.
                effect->setSource(url);
                effect->play();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

namespace {
std::mutex& UiBoxLock() {
    static std::mutex lock;
    return lock;
}
TUiMessageBox& UiBoxOverride() {
    static TUiMessageBox handler;
    return handler;
}
}  // namespace

void SetUiMessageBox(TUiMessageBox handler) {
    std::lock_guard lock(UiBoxLock());
    UiBoxOverride() = std::move(handler);
}

int UiMessageBox(const std::string& caption, const std::string& text, unsigned flags) {
    const std::string title = caption.empty() ? std::string(ApplicationTitle) : caption;
    TUiMessageBox handler;
    {
        std::lock_guard lock(UiBoxLock());
        // Copied under the lock, so a concurrent SetUiMessageBox cannot change the handler while a
        // box is running, and the lock is not held during the box.
        handler = UiBoxOverride();
    }
    // The cautious answer when the program is ending and nobody can be asked.
    int answer = CautiousMessageBoxButton(flags);
    // When RunOnUiThread declines, the cautious answer set above is returned.
    RunOnUiThread([&] {
        answer =
            handler ? handler(title, text, flags) : ShowQtMessageBox(QApplication::activeWindow(), title, text, flags);
    });
    return answer;
}

void InstallQtFrontEnd() {
    // Calls UiMessageBox on each box, so a later SetUiMessageBox takes effect without installing
    // again.
    SetMessageBoxHandler([](const std::string& caption, const std::string& text, unsigned flags) {
        return UiMessageBox(caption, text, flags);
    });
    SetSoundPlayer(std::make_shared<TQtSoundPlayer>());
}

}  // namespace brevant
