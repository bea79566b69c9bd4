// The desktop program on a real X server, as a person meets it: with a
// compositing manager, a tray (trayer) and a notification daemon (dunst) on a
// private session bus, under a real window manager (openbox), without one, or
// with one that starts after the program. journey-test.sh starts all of them
// and names the window manager in BREVANT_JOURNEY_WM (openbox, none, late).
// BREVANT_SCREENSHOT_DIR, when set, receives pictures of the screen.

#include <atomic>
#include <thread>

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "transfer/uTransferOutcome.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uForms.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uWindowPlacement.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSendFile.h"
#include "ui/ufrmSettings.h"
#include "utils/uAppSettings.h"

using namespace brevant;

namespace {

QString Wm() { return qEnvironmentVariable("BREVANT_JOURNEY_WM", QStringLiteral("none")); }

QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// A window manager's check window outlives nothing: the root's property may
// name one that is gone.
bool WindowManagerRuns() {
    const QString root =
        Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    const QString id = root.section(QLatin1Char('#'), 1).trimmed();
    if (id.isEmpty()) return false;
    return Run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
        .contains(QLatin1Char('='));
}

// Client windows from the bottom of the window manager's stack to its top.
QList<WId> Stacking() {
    const QString line =
        Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<WId> ids;
    for (const QString& part : line.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << part.trimmed().toULongLong(nullptr, 16);
    return ids;
}

void Shot(const QString& name) {
    const QString folder = qEnvironmentVariable("BREVANT_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QTest::qWait(400);
    const QString path = QDir(folder).filePath(QStringLiteral("journey-%1-%2.png").arg(Wm(), name));
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

QPoint Real(const QWidget* w) { return ui::WindowSystemPosition(w).value_or(QPoint(-99999, -99999)); }

// Moves a window the way a window manager or xdotool does: outside Qt.
void MoveOutside(const QWidget* w, QPoint to) {
    Run(QStringLiteral("xdotool"),
        {QStringLiteral("windowmove"), QString::number(w->winId()), QString::number(to.x()), QString::number(to.y())});
}

}  // namespace

class JourneyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (journey-test.sh)");
        if (Wm() == QLatin1String("openbox")) QTRY_VERIFY_WITH_TIMEOUT(WindowManagerRuns(), 10000);
    }

    void init() {
        Env = std::make_unique<uitest::TUiEnvironment>();
        TM = Env->UseFakeTransferManager();
        Registry().AppSettings->SetString(keys::UserName, "someone");
        Registry().AppSettings->SetBool(keys::NoSound, true);
    }

    void cleanup() {
        TM.reset();
        Env.reset();
    }

    // The companion stands at the window's top right, where the window really
    // is, start after start, and follows it when it is moved from outside.
    void companionFollowsTheWindow() {
        for (int start = 0; start < 4; ++start) {
            TfrmQzMain main;
            main.show();
            QVERIFY(QTest::qWaitForWindowExposed(&main));
            const QPoint offset(main.width() - main.Buttons()->width() + 3, 0);
            QTRY_COMPARE_WITH_TIMEOUT(Real(main.Buttons()), Real(&main) + offset, 5000);
            QTRY_COMPARE(main.pos(), Real(&main));
            if (start == 0) Shot(QStringLiteral("main-and-companion"));
            if (start != 3) continue;
            MoveOutside(&main, QPoint(300, 200));
            QTRY_COMPARE_WITH_TIMEOUT(Real(&main), QPoint(300, 200), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(Real(main.Buttons()), QPoint(300, 200) + offset, 5000);
            QTRY_COMPARE(main.pos(), QPoint(300, 200));
        }
    }

    // A window manager that comes after the program reparents its windows:
    // the companion still finds the window.
    void windowManagerStartingLater() {
        if (Wm() != QLatin1String("late")) QSKIP("only with a window manager that starts later");
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QProcess openbox;
        openbox.start(QStringLiteral("openbox"), {});
        QVERIFY(openbox.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(WindowManagerRuns(), 10000);
        QTest::qWait(1000);
        const QPoint offset(main.width() - main.Buttons()->width() + 3, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Real(main.Buttons()), Real(&main) + offset, 5000);
        QTRY_COMPARE(main.pos(), Real(&main));
        MoveOutside(&main, QPoint(700, 120));
        QTRY_COMPARE_WITH_TIMEOUT(Real(main.Buttons()), QPoint(700, 120) + offset, 5000);
        Shot(QStringLiteral("after-late-window-manager"));
        openbox.terminate();
        openbox.waitForFinished(5000);
    }

    // Dialogs stand beside the round window, not over it, and above it while
    // it stays on top.
    void dialogsBesideAndAbove() {
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.ApplyStayOnTop(true);
        QTest::qWait(300);
        TfrmSettings settings;
        settings.Execute(&main);
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QTest::qWait(500);
        const QRect round(Real(&main), main.size());
        QVERIFY2(!QRect(Real(&settings), settings.size()).intersects(round),
                 qPrintable(QStringLiteral("settings at %1,%2").arg(Real(&settings).x()).arg(Real(&settings).y())));
        QVERIFY(!settings.frameGeometry().intersects(round));
        QCOMPARE(settings.parentWidget(), static_cast<QWidget*>(&main));
        if (WindowManagerRuns()) {
            const QList<WId> stack = Stacking();
            QVERIFY(stack.indexOf(settings.winId()) > stack.indexOf(main.winId()));
        }
        Shot(QStringLiteral("settings-beside"));
        settings.close();

        // The send dialog too, while it waits for the user.
        bool checked = false;
        uitest::WhenModal<TfrmSendFile>([&](TfrmSendFile* dialog) {
            QTest::qWait(500);
            checked = !QRect(Real(dialog), dialog->size()).intersects(round) && dialog->parentWidget() == &main &&
                      dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            if (WindowManagerRuns()) {
                const QList<WId> stack = Stacking();
                checked = checked && stack.indexOf(dialog->winId()) > stack.indexOf(main.winId());
            }
            Shot(QStringLiteral("send-beside"));
            dialog->reject();
        });
        TUploadFileInfo info;
        info.FileName = "/etc/hostname";
        TfrmSendFile::SendFile(
            info, TAccountInfoSource{[] { return true; }, [] { return std::string(); }, [] { return std::int64_t(0); },
                                     [](std::int64_t) { return std::int64_t(1); }, [] {}});
        QVERIFY(checked);
        main.ApplyStayOnTop(false);
    }

    // A finished pickup always says so on the desktop: through the daemon
    // where one runs.
    void finishedPickupIsAnnounced() {
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        TTransferOutcome outcome;
        outcome.Kind = TTransferKind::Pickup;
        outcome.PickupCode = "journey";
        outcome.FileName = "holiday.mkv";
        outcome.FilePath = "/tmp/holiday.mkv";
        outcome.Result = TTransferResult::Done;
        main.OnTransferEnded(outcome);
        if (TDesktopNotifier::ServerAvailable()) {
            QTRY_VERIFY_WITH_TIMEOUT(
                Run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).toInt() >= 1,
                5000);
            Shot(QStringLiteral("pickup-notification"));
            Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        }
        QCOMPARE(main.Notifier()->LastTitle, QStringLiteral("File received"));
    }

    // Hidden behind the tray, the window still asks for a password and the
    // tray's hint keeps moving.
    void hiddenWindowKeepsTheTrayAndThePrompt() {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        auto interactions = std::make_shared<TFormsUserInteractions>();
        Registry().UserInteractions = interactions;
        FormHooks().UserInteractionsIdle = [] { IdleUserInteractions(); };
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.hide();
        TM->State = tmsDwnoading;
        TM->Total = 1000;
        TM->Transferred = 100;
        QTRY_VERIFY(main.TrayIcon()->toolTip().startsWith(QStringLiteral("10% @ ")));
        TM->Transferred = 600;
        QTRY_VERIFY(main.TrayIcon()->toolTip().startsWith(QStringLiteral("60% @ ")));

        std::atomic<int> answered{0};
        std::string password;
        std::thread coordinator([&] { answered = interactions->AskForPassword(password) ? 1 : 2; });
        bool prompted = false;
        uitest::WhenModal<TfrmPassword>([&](TfrmPassword* prompt) {
            prompted = prompt->isVisible();
            Shot(QStringLiteral("password-while-hidden"));
            prompt->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("open sesame"));
            prompt->accept();
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load() != 0, 10000);
        coordinator.join();
        QVERIFY(prompted);
        QCOMPARE(answered.load(), 1);
        QCOMPARE(password, std::string("open sesame"));
        QVERIFY(!main.isVisible());
        TM->State = tmsIdle;
        interactions->Shutdown();
    }

private:
    std::unique_ptr<uitest::TUiEnvironment> Env;
    std::shared_ptr<uitest::TFakeTransferManager> TM;
};

QTEST_MAIN(JourneyTest)
#include "JourneyTest.moc"
