// Desktop notifications against a notification server of the test's own on a
// private session bus (the test runs under dbus-run-session): what is sent,
// which actions run, and the tray balloon where no server answers.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include "ui/uDesktopNotifier.h"

using namespace brevant;

namespace {

// What a notification server records and answers.
class TFakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // GetCapabilities answers with this list, so a test can replace it before calling Notify, as
    // aServerWithoutActionsGetsNone does when it drops "actions".
    QStringList Capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    // One record per Notify call, holding the summary, the body, the flat actions list and the
    // timeout exactly as the server received them.
    struct TShown {
        QString Title, Text;
        QStringList Actions;
        int Timeout = 0;
    };
    QList<TShown> Shown;
    // Notify increments this before returning it, so the first notification on a fresh server gets
    // id 41. Each test gets a new server from init, so ids start again at 41.
    uint NextId = 40;

public slots:
    QStringList GetCapabilities() { return Capabilities; }
    // The parameters follow the Notify method of the notification specification: app name,
    // replaced id, icon, summary, body, actions, hints, timeout. The unnamed ones are ignored; the
    // rest are recorded and a new id is returned.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int timeout) {
        Shown.append({summary, body, actions, timeout});
        return ++NextId;
    }
    // This neither removes anything nor emits NotificationClosed; the tests send that signal
    // themselves through Emit.
    void CloseNotification(uint) {}
    // Qt D-Bus turns non-const reference parameters of an exported slot into the reply's output
    // arguments, so these four strings become the answer.
    void GetServerInformation(QString& name, QString& vendor, QString& version, QString& spec) {
        name = QStringLiteral("fake");
        vendor = version = spec = QStringLiteral("1");
    }
};

// The well-known name and object path a notification server uses; the notifier must find its
// server under these.
const char* const Service = "org.freedesktop.Notifications";
const char* const Path = "/org/freedesktop/Notifications";

// A connection of its own, so the server's signals reach the notifier through the bus.
QDBusConnection ServerBus() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-server"); }

// Builds a signal on object Path with interface Service and sends it on the server's own
// connection, so the notifier receives it as it would from a real server.
void Emit(const char* name, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal(Path, Service, name);
    signal.setArguments(args);
    ServerBus().send(signal);
}

}  // namespace

// init registers a fresh fake server before each test and cleanup removes it afterwards; both wait
// until the notifier has seen the change.
class NotifierTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Without a session bus the whole test case is skipped rather than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
    }

    void init() {
        Server = new TFakeServer;
        QDBusConnection bus = ServerBus();
        // ExportAllSlots publishes every public slot of TFakeServer as a method of the interface
        // named in its Q_CLASSINFO.
        QVERIFY(bus.registerObject(Path, Server, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(Service));
        // Name ownership changes reach the notifier asynchronously, so this polls while the event
        // loop runs instead of checking once.
        QTRY_VERIFY(TDesktopNotifier::ServerAvailable());
    }

    void cleanup() {
        QDBusConnection bus = ServerBus();
        bus.unregisterService(Service);
        bus.unregisterObject(Path);
        delete Server;
        Server = nullptr;
        // Waits until the notifier sees the name is gone, so the next test never starts while the
        // previous server still looks available.
        QTRY_VERIFY(!TDesktopNotifier::ServerAvailable());
    }

    void actionsReachTheServerAndComeBack() {
        // No tray is given, so only the server channel can show this notification.
        TDesktopNotifier notifier(nullptr);
        QSignalSpy shown(&notifier, &TDesktopNotifier::Shown);
        QStringList ran;
        // Each action is a key, a label and a callback; the server receives the key and the label,
        // and the callback stays in the notifier.
        notifier.Notify(QStringLiteral("File received"), QStringLiteral("\"a.bin\" is in /tmp"),
                        {{QStringLiteral("show"), QStringLiteral("Show in folder"), [&] { ran << "show"; }},
                         {QStringLiteral("open"), QStringLiteral("Open"), [&] { ran << "open"; }}});
        // Shown is emitted only after the server's reply arrives over the bus, so the test waits
        // for it up to 5 s.
        QVERIFY(shown.wait(5000));
        QCOMPARE(notifier.LastChannel, TDesktopNotifier::TChannel::Server);
        QCOMPARE(Server->Shown.size(), 1);
        QCOMPARE(Server->Shown[0].Title, QStringLiteral("File received"));
        // A click on the notification itself does what the first action does.
        QCOMPARE(Server->Shown[0].Actions,
                 (QStringList{"default", "Show in folder", "show", "Show in folder", "open", "Open"}));
        // The first argument of Shown is the id the server returned, 41 here, because this is the
        // first Notify on a fresh server.
        const uint id = shown.at(0).at(0).toUInt();
        QCOMPARE(notifier.PendingIds(), QList<uint>{id});

        // The key, not the label, chooses the callback, so only "open" runs.
        Emit("ActionInvoked", {id, QStringLiteral("open")});
        QTRY_COMPARE(ran, QStringList{"open"});
        // "default" runs the first action's callback, which appends "show".
        Emit("ActionInvoked", {id, QStringLiteral("default")});
        QTRY_COMPARE(ran, (QStringList{"open", "show"}));
        // Another program's notification is none of ours.
        Emit("ActionInvoked", {id + 100, QStringLiteral("open")});
        // A signal that should have no effect cannot be polled for, so a fixed 200 ms wait gives a
        // wrongly handled one time to show up.
        QTest::qWait(200);
        QCOMPARE(ran.size(), 2);
        // Closed: its actions are let go.
        Emit("NotificationClosed", {id, 2u});
        QTRY_VERIFY(notifier.PendingIds().isEmpty());
        // After the close the id is no longer pending, so the same action that ran before is now
        // ignored.
        Emit("ActionInvoked", {id, QStringLiteral("open")});
        QTest::qWait(200);
        QCOMPARE(ran.size(), 2);
    }

    void aServerWithoutActionsGetsNone() {
        // Set before Notify so that GetCapabilities answers without "actions".
        Server->Capabilities = {QStringLiteral("body")};
        TDesktopNotifier notifier(nullptr);
        QSignalSpy shown(&notifier, &TDesktopNotifier::Shown);
        notifier.Notify(QStringLiteral("Done!"), QStringLiteral("sent"),
                        {{QStringLiteral("copy"), QStringLiteral("Copy code"), [] {}}});
        QVERIFY(shown.wait(5000));
        QCOMPARE(Server->Shown.size(), 1);
        QVERIFY(Server->Shown[0].Actions.isEmpty());
        // The notifier still records the keys it was given, so the actions were dropped only from
        // what went to the server.
        QCOMPARE(notifier.LastActionKeys, QStringList{"copy"});
    }

    void withoutAServerTheTrayTells() {
        // cleanup is called directly to take the server away. init at the end registers one again,
        // so the framework's own cleanup after this test finds a server to remove.
        cleanup();
        QSystemTrayIcon tray;
        TDesktopNotifier notifier(&tray);
        notifier.Notify(QStringLiteral("File received"), QStringLiteral("x"));
        // The tray's balloon where a tray exists; nothing to show it on otherwise.
        QCOMPARE(notifier.LastChannel, QSystemTrayIcon::isSystemTrayAvailable() ? TDesktopNotifier::TChannel::Balloon
                                                                                : TDesktopNotifier::TChannel::None);
        // The title is recorded whichever channel is taken, including None.
        QCOMPARE(notifier.LastTitle, QStringLiteral("File received"));
        init();
    }

private:
    TFakeServer* Server = nullptr;
};

// QTEST_MAIN creates a QApplication, which QSystemTrayIcon needs.
QTEST_MAIN(NotifierTest)
#include "NotifierTest.moc"
