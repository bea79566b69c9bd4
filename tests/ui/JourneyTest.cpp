// The desktop program on a real X server, as a person meets it: with a
// compositing manager, a tray (trayer) and a notification daemon (dunst) on a
// private session bus, under a real window manager (openbox), without one, or
// with one that starts after the program. journey-test.sh starts all of them
// and names the window manager in BREVANT_JOURNEY_WM (openbox, none, late).
// BREVANT_SCREENSHOT_DIR, when set, receives pictures of the screen.

#include <atomic>
#include <thread>

#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "transfer/uTransferErrors.h"
#include "transfer/uTransferOutcome.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uForms.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uQtFrontEnd.h"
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

TAccountInfoSource PlentyOfCredits() {
    return TAccountInfoSource{[] { return false; }, [] { return std::string(); }, [] { return std::int64_t(50); },
                              [](std::int64_t) { return std::int64_t(1); }, [] {}};
}

// Picks an action of a shown notification from dunst's context menu, as a
// person does (dunst-menu.sh reads the label). False without a daemon.
bool ChooseNotificationAction(const QString& label) {
    if (!TDesktopNotifier::ServerAvailable()) return false;
    QFile choice(QDir::home().filePath(QStringLiteral("dunst-choice")));
    if (!choice.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    choice.write(label.toUtf8());
    choice.close();
    QProcess::startDetached(QStringLiteral("dunstctl"), {QStringLiteral("context")});
    return true;
}

int DisplayedNotifications() {
    return Run(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}).toInt();
}

// The desktop's file manager on the session bus, as the program asks it to
// show a file; and the handler of opened files.
class TDesktopStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Shown;
    QList<QUrl> Opened;
    bool Registered = false;

    TDesktopStandIn() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        Registered = bus.isConnected() &&
                     bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                        QDBusConnection::ExportScriptableSlots) &&
                     bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open");
    }
    ~TDesktopStandIn() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { Shown << uris; }
    void Open(const QUrl& url) { Opened << url; }
};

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

    // A second file handed over while the send dialog waits: no second
    // dialog, the open one comes up above whatever covered it, and a message
    // says that a file is already being prepared.
    void handOverBringsTheOpenSendDialogUp() {
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        int dialogs = 0;
        FormHooks().SendFile = [&](TUploadFileInfo& info) {
            ++dialogs;
            return TfrmSendFile::SendFile(info, PlentyOfCredits());
        };
        QWidget cover;
        cover.setWindowTitle(QStringLiteral("Another program"));
        cover.resize(900, 700);
        bool raised = false, stillTheFirstFile = false;
        uitest::WhenModal<TfrmSendFile>([&](TfrmSendFile* dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // Another program's window comes over it.
            cover.move(dialog->pos() - QPoint(50, 50));
            cover.show();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
            QTest::qWait(300);
            main.HandOver({QStringLiteral("/etc/passwd")});
            if (WindowManagerRuns()) {
                QTRY_VERIFY_WITH_TIMEOUT(Stacking().indexOf(dialog->winId()) > Stacking().indexOf(cover.winId()), 5000);
                QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 5000);
            }
            raised = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
            stillTheFirstFile =
                dialog->findChild<QLabel*>(QStringLiteral("lblFileName"))->text() == QStringLiteral("hostname");
            Shot(QStringLiteral("hand-over-raises-the-send-dialog"));
            dialog->reject();
        });
        main.HandOver({QStringLiteral("/etc/hostname")});
        QCOMPARE(dialogs, 1);
        QVERIFY(raised);
        QVERIFY(stillTheFirstFile);
        QCOMPARE(Env->Boxes.size(), std::size_t(1));
        QCOMPARE(Env->Boxes[0].Text,
                 std::string("A file is already being prepared for sending. Please, send it or cancel it first."));
        QVERIFY(TM->Uploads.empty());
        QCOMPARE(main.Preparing(), TfrmQzMain::TPreparing::None);
    }

    // After a send the pickup code is in the notification, and "Copy code"
    // there (or "Copy last pickup code" in the menu) puts it on the clipboard.
    void pickupCodeReachesTheSender() {
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        FormHooks().SendFile = [](TUploadFileInfo& info) {
            info.Recipients = "friend@example.org";
            info.ChunkProcessorName = "LZip (default)";
            return true;
        };
        main.DoSend("/etc/hostname");
        QCOMPARE(TM->Ends.size(), std::size_t(1));
        TTransferOutcome sent;
        sent.Kind = TTransferKind::Send;
        sent.Result = TTransferResult::Done;
        sent.FileName = "hostname";
        sent.FilePath = "/etc/hostname";
        sent.PickupCode = "K7Q-22XP-MN";
        TM->State = tmsIdle;
        QGuiApplication::clipboard()->clear();
        TM->Ends[0](sent);
        QCOMPARE(main.Notifier()->LastText,
                 QStringLiteral("File \"hostname\" successfully uploaded. Pickup code: K7Q-22XP-MN"));
        QVERIFY(main.Notifier()->LastActionKeys.contains(QStringLiteral("copy")));
        if (TDesktopNotifier::ServerAvailable()) {
            QTRY_VERIFY_WITH_TIMEOUT(DisplayedNotifications() >= 1, 5000);
            Shot(QStringLiteral("pickup-code-notification"));
            QVERIFY(ChooseNotificationAction(QStringLiteral("Copy code")));
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("K7Q-22XP-MN"), 5000);
            Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        }
        // The menu, opened from the keyboard, has it too.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        main.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(main.isActiveWindow(), 5000);
        QTest::keyClick(&main, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(main.pmTray()->isVisible(), 5000);
        QVERIFY(main.Action("ACopyPickupCode")->isEnabled());
        QCOMPARE(main.Action("ACopyPickupCode")->toolTip(), QStringLiteral("Copies K7Q-22XP-MN"));
        Shot(QStringLiteral("menu-with-the-pickup-code"));
        main.pmTray()->setActiveAction(main.Action("ACopyPickupCode"));
        QTest::keyClick(main.pmTray(), Qt::Key_Return);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("K7Q-22XP-MN"));
        QVERIFY(!main.pmTray()->isVisible());
    }

    // A finished pickup always says so on the desktop, and the notification's
    // "Show in folder" and "Open" reach the desktop's file manager and the
    // file's program.
    void finishedPickupIsAnnounced() {
        TDesktopStandIn desktop;
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("holiday.mkv"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("frames");
        }
        TTransferOutcome outcome;
        outcome.Kind = TTransferKind::Pickup;
        outcome.PickupCode = "journey";
        outcome.FileName = "holiday.mkv";
        outcome.FilePath = file.toStdString();
        outcome.Folder = folder.path().toStdString();
        outcome.Result = TTransferResult::Done;
        main.OnTransferEnded(outcome);
        QCOMPARE(main.Notifier()->LastTitle, QStringLiteral("File received"));
        QCOMPARE(main.Notifier()->LastText, QStringLiteral("\"holiday.mkv\" is in %1").arg(folder.path()));
        QCOMPARE(main.Notifier()->LastActionKeys, (QStringList{QStringLiteral("show"), QStringLiteral("open")}));
        const QString uri = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        // The file manager is asked at once, whether or not it answers.
        if (desktop.Registered) QTRY_COMPARE_WITH_TIMEOUT(desktop.Shown, QStringList{uri}, 10000);
        if (!TDesktopNotifier::ServerAvailable()) return;
        QTRY_VERIFY_WITH_TIMEOUT(DisplayedNotifications() >= 1, 5000);
        Shot(QStringLiteral("pickup-notification"));
        QVERIFY(ChooseNotificationAction(QStringLiteral("Open")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.Opened, QList<QUrl>{QUrl::fromLocalFile(file)}, 5000);
        QVERIFY(desktop.Registered);
        // Shown again for the other action, alone: with the first one still up,
        // the menu would offer its actions first.
        Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        QTRY_COMPARE_WITH_TIMEOUT(DisplayedNotifications(), 0, 5000);
        main.OnTransferEnded(outcome);
        QTRY_VERIFY_WITH_TIMEOUT(DisplayedNotifications() >= 1, 5000);
        QVERIFY(ChooseNotificationAction(QStringLiteral("Show in folder")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.Shown.size(), 3, 10000);
        QCOMPARE(desktop.Shown.last(), uri);
        Run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    }

    // A wrong password starts the pickup again from a prompt that says so,
    // beside the window; the right one goes on.
    void wrongPasswordIsAskedAgain() {
        auto interactions = std::make_shared<TFormsUserInteractions>();
        Registry().UserInteractions = interactions;
        FormHooks().UserInteractionsIdle = [] { IdleUserInteractions(); };
        int crashDialogs = 0;
        FormHooks().ExecuteExceptionDialog = [&](const std::exception_ptr&) {
            ++crashDialogs;
            return eaSkip;
        };
        FormHooks().PickFileID = [this](std::string& id, std::string& folder) {
            id = "code-77";
            folder = Env->Home() + "/chosen";
            return true;
        };
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.Action("ADownloadFile")->trigger();
        QCOMPARE(TM->Downloads.size(), std::size_t(1));
        TTransferOutcome wrong;
        wrong.Kind = TTransferKind::Pickup;
        wrong.PickupCode = "code-77";
        wrong.FileName = "film.mkv";
        wrong.Folder = Env->Home() + "/chosen";
        wrong.Result = TTransferResult::Failed;
        wrong.Error = std::make_exception_ptr(EWrongPassword("The password is wrong"));
        TM->State = tmsIdle;
        TM->Ends[0](wrong);
        QCOMPARE(TM->Downloads, (std::vector<std::string>{"code-77", "code-77"}));
        QCOMPARE(TM->Folders[1], Env->Home() + "/chosen");

        // The new try's engine asks; the prompt says why.
        std::atomic<int> answered{0};
        std::string password;
        std::thread coordinator([&] { answered = interactions->AskForPassword(password) ? 1 : 2; });
        bool saysWrong = false, beside = false;
        uitest::WhenModal<TfrmPassword>([&](TfrmPassword* prompt) {
            QTest::qWait(400);
            auto* line = prompt->findChild<QLabel*>(QStringLiteral("lblWrongPassword"));
            saysWrong = line && line->isVisible();
            beside = !QRect(Real(prompt), prompt->size()).intersects(QRect(Real(&main), main.size()));
            Shot(QStringLiteral("wrong-password-asked-again"));
            QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("edPassword")), QStringLiteral("right one"));
            QTest::keyClick(prompt->findChild<QLineEdit*>(QStringLiteral("edPassword")), Qt::Key_Return);
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered.load() != 0, 10000);
        coordinator.join();
        QVERIFY(saysWrong);
        QVERIFY(beside);
        QCOMPARE(answered.load(), 1);
        QCOMPARE(password, std::string("right one"));
        QCOMPARE(crashDialogs, 0);
        QVERIFY(Env->Boxes.empty());
        interactions->Shutdown();
    }

    // A pickup that fails part way says why and what was kept; Retry in the
    // message goes on in the folder the user chose.
    void failedPickupSaysWhatWasKeptAndRetries() {
        FormHooks().PickFileID = [this](std::string& id, std::string& folder) {
            id = "code-31";
            folder = Env->Home() + "/chosen";
            return true;
        };
        TfrmQzMain main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.Action("ADownloadFile")->trigger();
        QCOMPARE(TM->Downloads.size(), std::size_t(1));
        TTransferOutcome failed;
        failed.Kind = TTransferKind::Pickup;
        failed.PickupCode = "code-31";
        failed.FileName = "film.mkv";
        failed.Folder = Env->Home() + "/chosen";
        failed.Result = TTransferResult::Failed;
        failed.Error = std::make_exception_ptr(ENetworkError("Connection reset by peer"));
        failed.Notice = "kept 272 of 410 chunks; pick up the same code again to continue";
        // The real message box, answered with a click.
        SetUiMessageBox(nullptr);
        QString shown;
        bool beside = false;
        uitest::WhenModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box));
            QTest::qWait(300);
            shown = box->text();
            beside = !QRect(Real(box), box->size()).intersects(QRect(Real(&main), main.size()));
            Shot(QStringLiteral("failed-pickup-says-what-was-kept"));
            QTest::mouseClick(box->button(QMessageBox::Retry), Qt::LeftButton);
        });
        TM->State = tmsIdle;
        TM->Ends[0](failed);
        QVERIFY2(shown.contains(QStringLiteral("The pickup of \"film.mkv\" failed.")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Connection reset by peer")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Kept 272 of 410 chunks; pick up the same code again to continue.")),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("Retry picks it up again now.")), qPrintable(shown));
        QVERIFY(beside);
        QCOMPARE(TM->Downloads, (std::vector<std::string>{"code-31", "code-31"}));
        QCOMPARE(TM->Folders[1], Env->Home() + "/chosen");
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
