/*
 * Shows desktop notifications through the freedesktop notification service when ServerAvailable
 * finds one: it asks for the server's capabilities, then sends Notify, both without blocking. Any
 * D-Bus error, or no server at all, falls back to the tray balloon. The actions of a notification
 * are kept under the id the server returns, run from ActionInvoked and dropped on
 * NotificationClosed; a balloon keeps only its first action for its click. The Last* fields record
 * each request and the channel it went out on.
 */
#include "ui/uDesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "utils/uApplication.h"

namespace brevant {

namespace {

// A server that does not answer within this is taken for absent.
constexpr int ServerTimeoutMs = 2000;
// How long a notification or balloon stays up, in milliseconds; both channels get it.
constexpr int ExpireMs = 10000;

const QString& ServiceName() {
    static const QString name = QString::fromLatin1(TDesktopNotifier::Service);
    return name;
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(QSystemTrayIcon* tray, QObject* parent) : QObject(parent), FTray(tray) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Signals are subscribed only with a session bus; without one ServerAvailable is false
        // too, so only the balloon is used.
        bus.connect(ServiceName(), QString::fromLatin1(Path), ServiceName(), QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(ServiceName(), QString::fromLatin1(Path), ServiceName(), QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }
    if (FTray) connect(FTray, &QSystemTrayIcon::messageClicked, this, &TDesktopNotifier::BalloonClicked);
}

TDesktopNotifier::~TDesktopNotifier() = default;

bool TDesktopNotifier::ServerAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    // Registered, or startable by the bus on the first call.
    if (bus.interface()->isServiceRegistered(ServiceName())) return true;
    // A failed reply to this query counts as no server.
    const QDBusReply<QStringList> startable = bus.interface()->activatableServiceNames();
    return startable.isValid() && startable.value().contains(ServiceName());
}

void TDesktopNotifier::Notify(const QString& title, const QString& text, const QList<TNotificationAction>& actions) {
    // Recorded before a channel is chosen, so they hold even when nothing is shown.
    LastTitle = title;
    LastText = text;
    LastActionKeys.clear();
    for (const auto& action : actions) LastActionKeys << action.Key;

    if (ServerAvailable()) {
        // Provisional: the error paths below change it to Balloon or None.
        LastChannel = TChannel::Server;
        // Asked each time, without blocking: the server may have changed.
        QDBusMessage ask = QDBusMessage::createMethodCall(ServiceName(), QString::fromLatin1(Path), ServiceName(),
                                                          QStringLiteral("GetCapabilities"));
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask, ServerTimeoutMs), this);
        // Notify has returned by the time the reply comes, so the lambda holds its own copies of
        // title, text and actions.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, text, actions] {
            watcher->deleteLater();
            const QDBusPendingReply<QStringList> capabilities = *watcher;
            // An error reply, including the ServerTimeoutMs timeout, falls back to the balloon.
            if (capabilities.isError()) {
                ShowBalloon(title, text, actions);
                return;
            }
            SendToServer(title, text, actions, capabilities.value().contains(QStringLiteral("actions")));
        });
        return;
    }
    ShowBalloon(title, text, actions);
}

void TDesktopNotifier::SendToServer(const QString& title, const QString& text,
                                    const QList<TNotificationAction>& actions, bool withActions) {
    QStringList pairs;
    if (withActions) {
        // "default" is what a click on the notification itself does.
        if (!actions.isEmpty()) pairs << QStringLiteral("default") << actions.constFirst().Label;
        // Example: actions open/"Open" and show/"Show folder" give "default", "Open", "open",
        // "Open", "show", "Show folder".
        for (const auto& action : actions) pairs << action.Key << action.Label;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(ServiceName(), QString::fromLatin1(Path), ServiceName(),
                                                         QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("brevant")}};
    // The Notify arguments in order: application name, 0 to replace no earlier notification, icon,
    // summary, body, actions, hints and expiry.
    notify << QString::fromUtf8(ApplicationTitle) << 0u << QStringLiteral("brevant") << title << text << pairs << hints
           << ExpireMs;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify, ServerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, actions, title, text] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // The server went away meanwhile: the balloon still tells.
            ShowBalloon(title, text, actions);
            return;
        }
        // Only notifications with actions are stored, so PendingIds lists just those.
        if (!actions.isEmpty()) FActions.insert(reply.value(), actions);
        emit Shown(reply.value());
    });
}

void TDesktopNotifier::ShowBalloon(const QString& title, const QString& text,
                                   const QList<TNotificationAction>& actions) {
    if (FTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Each balloon replaces the click action of any earlier one.
        FBalloonAction = actions.isEmpty() ? nullptr : actions.constFirst().Run;
        FTray->showMessage(title, text, QSystemTrayIcon::Information, ExpireMs);
        LastChannel = TChannel::Balloon;
        return;
    }
    // Without a tray icon or system tray nothing is shown.
    LastChannel = TChannel::None;
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& key) {
    const auto it = FActions.constFind(id);
    // Ids not stored here, or stored with no actions, are ignored.
    if (it == FActions.constEnd() || it->isEmpty()) return;
    const QList<TNotificationAction> actions = *it;
    // "default" is the first action, as SendToServer offered it.
    if (key == QLatin1String("default")) {
        if (actions.constFirst().Run) actions.constFirst().Run();
        return;
    }
    for (const auto& action : actions) {
        if (action.Key == key) {
            if (action.Run) action.Run();
            return;
        }
    }
}

// The close reason is not used; the stored actions are released.
void TDesktopNotifier::NotificationClosed(uint id, uint) { FActions.remove(id); }

void TDesktopNotifier::BalloonClicked() {
    if (FBalloonAction) FBalloonAction();
}

}  // namespace brevant
