#pragma once
// Desktop notifications with actions: the freedesktop notification service
// over the session bus where one answers, the tray icon's balloon otherwise.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QSystemTrayIcon;

namespace brevant {

struct TNotificationAction {
    QString Key;    // unique within one notification
    QString Label;  // the button's text
    std::function<void()> Run;
};

// Lives on the UI thread, beside the main window that owns it. The actions of
// a notification are kept, by its id, until the server says it has closed.
class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";

    // tray: the icon whose balloon serves where no notification server answers; may be null.
    explicit TDesktopNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);
    ~TDesktopNotifier() override;

    // Shows a notification. The first action is also what a click on the
    // notification itself (or on the balloon) does. Actions are offered as
    // buttons where the server can show them.
    void Notify(const QString& title, const QString& text, const QList<TNotificationAction>& actions = {});

    // Whether a notification server answers on the session bus.
    static bool ServerAvailable();

    // The last notification, and how it went out (tests).
    QString LastTitle;
    QString LastText;
    QStringList LastActionKeys;
    enum class TChannel {
        None,
        Server,
        Balloon
    };
    TChannel LastChannel = TChannel::None;
    // The server's ids of notifications whose actions are still kept.
    QList<uint> PendingIds() const { return FActions.keys(); }

signals:
    // The server has answered with the notification's id (tests).
    void Shown(uint id);

private slots:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);
    void BalloonClicked();

private:
    void SendToServer(const QString& title, const QString& text, const QList<TNotificationAction>& actions,
                      bool withActions);
    void ShowBalloon(const QString& title, const QString& text, const QList<TNotificationAction>& actions);

    QPointer<QSystemTrayIcon> FTray;
    QHash<uint, QList<TNotificationAction>> FActions;
    std::function<void()> FBalloonAction;
};

}  // namespace brevant
