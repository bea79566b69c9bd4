// The main window, its menu, tray hint, drops, closing rules and error handler.

#include <thread>

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "support/uSystemReport.h"
#include "ui/uBrevantApplication.h"
#include "ui/uForms.h"
#include "ui/uOverlayForm.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmDebugConsole.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSettings.h"
#include "ui/ufrmUpdate.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"

using namespace brevant;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuOrderAndStates();
    void trayHintAndFrameFollowTheTransfer();
    void idleFramesAreNeitherComposedNorPushedAgain();
    void hiddenIdleWindowRestsItsTick();
    void transferNoticesAreShown_data();
    void transferNoticesAreShown();
    void transferNoticesGoAway();
    void dropSendsTheFirstFileOnly();
    void dropDuringATransferIsRefused();
    void sendWithoutAnAccountOffersTheSettings();
    void commandLineFileIsSent();
    void handOverRaisesAndSends();
    void pickupStartsADownload();
    void closingWhileIdleAsksNothing();
    void closingDuringATransferAsks_data();
    void closingDuringATransferAsks();
    void exitNeverAsks();
    void sessionEndDuringATransferAsks_data();
    void sessionEndDuringATransferAsks();
    void sessionManagerIsAnswered_data();
    void sessionManagerIsAnswered();
    void stopButtonAndCancelAsk();
    void versionBox();
    void errorsReachTheRightMessage_data();
    void errorsReachTheRightMessage();
    void errorLeavingAnEventHandlerIsHandled();
    void snapsToTheWorkAreaAndPlacesTheCompanion();
    void hiddenWindowPostponesThePrompt();
    void uploadFinishedOnAnotherThreadShowsTheBalloon();
    void stayOnTopIsStored();
    void companionButtons();
    void workHandedToTheUiThread();
    void installedHooksOpenTheProgramsWindows();

private:
    std::unique_ptr<TfrmQzMain> MakeWindow(const QString& argument = QString());
    void Drop(QWidget* target, const QList<QUrl>& urls);

    std::unique_ptr<uitest::TUiEnvironment> Env;
    std::shared_ptr<uitest::TFakeTransferManager> TM;
    std::vector<std::string> SendAsked;
};

void MainWindowTest::init() {
    Env = std::make_unique<uitest::TUiEnvironment>();
    TM = Env->UseFakeTransferManager();
    Registry().AppSettings->SetString(keys::UserName, "someone");
    Registry().AppSettings->SetBool(keys::NoSound, true);
    SendAsked.clear();
    FormHooks().SendFile = [this](TUploadFileInfo& info) {
        SendAsked.push_back(info.FileName);
        info.Recipients = "friend@example.org";
        info.ChunkProcessorName = "LZip (default)";
        return true;
    };
}

void MainWindowTest::cleanup() {
    TM.reset();
    Env.reset();
}

std::unique_ptr<TfrmQzMain> MainWindowTest::MakeWindow(const QString& argument) {
    auto window = std::make_unique<TfrmQzMain>(argument);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
    return window;
}

void MainWindowTest::Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QTest::qWait(20);
}

void MainWindowTest::menuOrderAndStates() {
    auto w = MakeWindow();
    w->alMainUpdate();
    QStringList items;
    for (QAction* a : w->pmTray()->actions()) {
        if (!a->isVisible()) continue;
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    QCOMPARE(items,
             (QStringList{"Send file...", "Pickup file...", "Show received files...", "-", "Bug reporting/Feedback...",
                          "Updates...", "Settings...", "-", "Stay on top", "Hide", "Exit"}));
    QCOMPARE(w->pmTray()->defaultAction(), w->Action("ASendFile"));
    QVERIFY(w->Action("ASendFile")->isEnabled());
    QVERIFY(w->Action("ADownloadFile")->isEnabled());
    QVERIFY(!w->Action("ACancel")->isVisible());
    QCOMPARE(w->Action("AShowDbgConsole")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    QCOMPARE(w->Action("AShowVersion")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+V")));
    for (const char* name : {"AShowHide", "ASendFile", "ASettings", "AExit", "ADownloadFile", "AShowDbgConsole",
                             "AFeedback", "ACancel", "AShowFiles", "AStayOnTop", "AUpdates"})
        QVERIFY2(!w->Action(name)->icon().isNull(), name);

    TM->State = tmsDwnoading;
    w->alMainUpdate();
    QVERIFY(!w->Action("ASendFile")->isEnabled());
    QVERIFY(!w->Action("ADownloadFile")->isEnabled());
    QVERIFY(w->Action("ACancel")->isVisible());
    QVERIFY(w->Action("AExit")->isEnabled());

    w->hide();
    w->alMainUpdate();
    QCOMPARE(w->Action("AShowHide")->text(), QStringLiteral("Show"));
}

void MainWindowTest::trayHintAndFrameFollowTheTransfer() {
    auto w = MakeWindow();
    auto* stop = w->findChild<QLabel*>(QStringLiteral("imgStopTransfer"));
    QVERIFY(stop);
    QCOMPARE(stop->geometry(), QRect(62, 100, 49, 17));
    w->tmrReDrawTimer();
    QCOMPARE(w->TrayHint(), QStringLiteral("Brevant"));
    QVERIFY(stop->isHidden());
    const QImage idle = w->Frame().copy();
    QCOMPARE(idle.size(), QSize(170, 170));

    TM->State = tmsUploading;
    TM->Total = 200;
    TM->Transferred = 101;  // 50.5 % rounds to 50
    w->tmrReDrawTimer();
    QVERIFY2(QRegularExpression(QStringLiteral("^50% @ \\d+\\.\\d\\d Mbit/sec$")).match(w->TrayHint()).hasMatch(),
             qPrintable(w->TrayHint()));
    QVERIFY(stop->isVisible());
    QVERIFY(w->Frame() != idle);
    // The corners stay empty in every frame.
    const auto corner = [](const QImage& f) { return qAlpha(reinterpret_cast<const QRgb*>(f.constScanLine(0))[0]); };
    QCOMPARE(corner(idle), 0);
    QCOMPARE(corner(w->Frame()), 0);

    TM->Transferred = 500;  // more than the total
    QCOMPARE(w->GetProgressPercent(), 100);
    TM->Total = 0;
    QCOMPARE(w->GetProgressPercent(), 0);
}

namespace {
// Counts the events of one type that reach an object.
class TEventCounter : public QObject {
public:
    TEventCounter(QObject* watched, QEvent::Type type, int& count) : FType(type), FCount(count) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == FType) ++FCount;
        return false;
    }

private:
    QEvent::Type FType;
    int& FCount;
};
}  // namespace

void MainWindowTest::idleFramesAreNeitherComposedNorPushedAgain() {
    auto w = MakeWindow();
    // Every composed frame writes the image anew, which changes its cache key.
    w->tmrReDrawTimer();
    const qint64 idle = w->Frame().cacheKey();
    int paints = 0;
    TEventCounter counter(w.get(), QEvent::Paint, paints);
    for (int i = 0; i < 5; ++i) w->tmrReDrawTimer();
    QCoreApplication::processEvents();
    QCOMPARE(w->Frame().cacheKey(), idle);
    QCOMPARE(paints, 0);

    // A transfer changes the frame, and the end of it brings the idle one back.
    TM->State = tmsDwnoading;
    TM->Total = 100;
    TM->Transferred = 40;
    w->tmrReDrawTimer();
    QVERIFY(w->Frame().cacheKey() != idle);
    const QImage during = w->Frame().copy();
    TM->State = tmsIdle;
    w->tmrReDrawTimer();
    QVERIFY(w->Frame() != during);
    const qint64 idleAgain = w->Frame().cacheKey();
    w->tmrReDrawTimer();
    QCOMPARE(w->Frame().cacheKey(), idleAgain);
}

void MainWindowTest::hiddenIdleWindowRestsItsTick() {
    auto w = MakeWindow();
    auto* tick = w->findChild<QTimer*>(QStringLiteral("tmrReDraw"));
    QVERIFY(tick);
    QVERIFY(tick->isActive());
    QCOMPARE(tick->interval(), 100);
    w->tmrReDrawTimer();
    QCOMPARE(tick->interval(), 100);  // shown: the full tick

    w->hide();
    w->tmrReDrawTimer();
    QVERIFY(tick->isActive());
    QVERIFY(tick->interval() >= 5000);  // hidden and idle: now and then only

    // A transfer started without the window still gets the full tick at the next look.
    TM->State = tmsUploading;
    TM->Total = 100;
    w->tmrReDrawTimer();
    QCOMPARE(tick->interval(), 100);
    TM->State = tmsIdle;
    w->tmrReDrawTimer();
    QVERIFY(tick->interval() >= 5000);

    // A menu action or showing the window wakes it at once.
    w->Action("AStayOnTop")->trigger();
    QCOMPARE(tick->interval(), 100);
    w->tmrReDrawTimer();
    QVERIFY(tick->interval() >= 5000);
    w->show();
    QCOMPARE(tick->interval(), 100);
}

namespace {
// The pixels below the stop button that differ between two frames.
QList<QPoint> ChangedBelowTheStopButton(const QImage& a, const QImage& b) {
    QList<QPoint> changed;
    for (int y = 118; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) changed << QPoint(x, y);
    return changed;
}
}  // namespace

void MainWindowTest::transferNoticesAreShown_data() {
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    QTest::newRow("a short one") << QStringList{"retrying chunk 3"} << QStringLiteral("retrying chunk 3") << 1;
    QTest::newRow("a retry, wrapped") << QStringList{"retrying chunk 3 (try 2 of 4)"}
                                      << QStringLiteral("retrying chunk 3 (try 2 of 4)") << 2;
    QTest::newRow("the latest of several, wrapped")
        << QStringList{"retrying chunk 3 (try 2 of 4)", "resuming: 1234 of 5678 chunks already here"}
        << QStringLiteral("resuming: 1234 of 5678 chunks already here") << 2;
}

void MainWindowTest::transferNoticesAreShown() {
    QFETCH(QStringList, notices);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    auto w = MakeWindow();
    TM->State = tmsDwnoading;
    TM->Total = 400;
    TM->Transferred = 100;
    w->tmrReDrawTimer();
    QVERIFY(w->Notice().isEmpty());
    const QImage plain = w->Frame().copy();

    for (const QString& n : notices) TM->Notices.push_back(n.toStdString());
    w->tmrReDrawTimer();
    QVERIFY(TM->Notices.empty());
    QCOMPARE(w->Notice(), shown);
    QVERIFY2(w->TrayHint().startsWith(QStringLiteral("25% @ ")), qPrintable(w->TrayHint()));
    QVERIFY2(w->TrayHint().endsWith(QLatin1Char('\n') + shown), qPrintable(w->TrayHint()));
    // Drawn below the stop button and wholly inside the round window.
    const QList<QPoint> drawn = ChangedBelowTheStopButton(plain, w->Frame());
    QVERIFY(!drawn.isEmpty());
    const QRegion inside = OpaqueRegion(Registry().ImageProvider->GetImage("shape"));
    for (const QPoint& p : drawn)
        QVERIFY2(inside.contains(p), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    // A notice too wide for one line goes on two.
    int top = drawn.first().y(), bottom = top;
    for (const QPoint& p : drawn) bottom = std::max(bottom, p.y());
    QFont font;
    font.setPointSize(7);
    font.setBold(true);
    const int lineHeight = QFontMetrics(font, &w->Frame()).height();
    QCOMPARE(bottom - top + 1 > lineHeight, lines == 2);

    // Given once, shown on.
    w->tmrReDrawTimer();
    QCOMPARE(w->Notice(), shown);
}

void MainWindowTest::transferNoticesGoAway() {
    auto w = MakeWindow();
    TM->State = tmsUploading;
    TM->Total = 400;
    w->tmrReDrawTimer();
    const QImage plain = w->Frame().copy();

    // After their time.
    TM->Notices = {"retrying chunk 1 (try 2 of 4)"};
    w->tmrReDrawTimer();
    QVERIFY(!w->Notice().isEmpty());
    w->NoticeHold = std::chrono::milliseconds(0);
    w->tmrReDrawTimer();
    QVERIFY(w->Notice().isEmpty());
    QVERIFY(!w->TrayHint().contains(QLatin1Char('\n')));
    QVERIFY(ChangedBelowTheStopButton(plain, w->Frame()).isEmpty());
    w->NoticeHold = std::chrono::seconds(60);

    // With the transfer.
    TM->Notices = {"retrying chunk 1 (try 3 of 4)"};
    w->tmrReDrawTimer();
    QVERIFY(!w->Notice().isEmpty());
    TM->State = tmsIdle;
    w->tmrReDrawTimer();
    QVERIFY(w->Notice().isEmpty());
    QCOMPARE(w->TrayHint(), QStringLiteral("Brevant"));

    // A hidden window still takes them, so none is left over for later.
    TM->State = tmsUploading;
    w->hide();
    TM->Notices = {"retrying chunk 2 (try 2 of 4)"};
    w->tmrReDrawTimer();
    QVERIFY(TM->Notices.empty());
}

void MainWindowTest::dropSendsTheFirstFileOnly() {
    auto w = MakeWindow();
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.bin")), b = dir.filePath(QStringLiteral("b.bin"));
    for (const QString& f : {a, b}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    Drop(w.get(), {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QCOMPARE(SendAsked, std::vector<std::string>{a.toStdString()});
    QCOMPARE(TM->Uploads.size(), std::size_t(1));
    QCOMPARE(TM->Uploads[0].FileName, a.toStdString());
    QCOMPARE(TM->Uploads[0].Recipients, std::string("friend@example.org"));
}

void MainWindowTest::dropDuringATransferIsRefused() {
    auto w = MakeWindow();
    TM->State = tmsUploading;
    Drop(w.get(), {QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))});
    QVERIFY(SendAsked.empty());
    QVERIFY(TM->Uploads.empty());
    QCOMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Text, std::string("Another file is currently transfering. Please, try again later..."));
    QCOMPARE(Env->Boxes[0].Flags & mbIconMask, unsigned(mbIconInformation));
}

void MainWindowTest::sendWithoutAnAccountOffersTheSettings() {
    Registry().AppSettings->SetString(keys::UserName, "");
    int settingsShown = 0;
    FormHooks().ShowSettings = [&] { ++settingsShown; };
    auto w = MakeWindow();
    for (int answer : {idNo, idYes}) {
        Env->Answer = [answer](const uitest::TShownBox&) { return answer; };
        w->DoSend("/etc/hostname");
    }
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    QCOMPARE(Env->Boxes[0].Text,
             std::string("You did not provide Brevant account information. Whould you like to open setting dialog?"));
    QCOMPARE(Env->Boxes[0].Flags & mbButtonsMask, unsigned(mbYesNo));
    QCOMPARE(settingsShown, 1);
    QVERIFY(SendAsked.empty());
}

void MainWindowTest::commandLineFileIsSent() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.bin"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    {
        auto w = MakeWindow(dir.filePath(QStringLiteral("missing.bin")));
        QTest::qWait(20);
        QVERIFY(SendAsked.empty());  // not an existing file: ignored
    }
    auto w = MakeWindow(file);
    QTRY_COMPARE(SendAsked.size(), std::size_t(1));
    QCOMPARE(SendAsked[0], file.toStdString());
}

void MainWindowTest::handOverRaisesAndSends() {
    auto w = MakeWindow();
    w->hide();
    w->HandOver(QString());
    QVERIFY(w->isVisible());
    QVERIFY(SendAsked.empty());
    w->HandOver(QStringLiteral("/etc/hostname"));
    QCOMPARE(SendAsked, std::vector<std::string>{"/etc/hostname"});
}

void MainWindowTest::pickupStartsADownload() {
    auto w = MakeWindow();
    FormHooks().PickFileID = [](std::string& id) {
        id = "FID42";
        return true;
    };
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Downloads, std::vector<std::string>{"FID42"});
    FormHooks().PickFileID = [](std::string& id) {
        id.clear();
        return false;
    };
    TM->State = tmsIdle;
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Downloads.size(), std::size_t(1));
}

void MainWindowTest::closingWhileIdleAsksNothing() {
    auto w = MakeWindow();
    QVERIFY(w->close());
    QVERIFY(Env->Boxes.empty());
}

void MainWindowTest::closingDuringATransferAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("No keeps the window") << int(idNo) << false;
    QTest::newRow("Yes cancels and closes") << int(idYes) << true;
}

void MainWindowTest::closingDuringATransferAsks() {
    QFETCH(int, answer);
    QFETCH(bool, closed);
    auto w = MakeWindow();
    TM->State = tmsUploading;
    Env->Answer = [answer](const uitest::TShownBox&) { return answer; };
    // The companion's close button closes the main window.
    QTest::mousePress(w->Buttons()->imgClose(), Qt::LeftButton);
    QCOMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Caption, std::string("Warning!"));
    QCOMPARE(
        Env->Boxes[0].Text,
        std::string("Brevant can't be closed because file transfer is still active. Cancel it and close Brevant?"));
    QCOMPARE(Env->Boxes[0].Flags, unsigned(mbYesNo | mbIconWarning | mbDefButton2));
    QCOMPARE(w->isVisible(), !closed);
    QCOMPARE(TM->Cancels, closed ? 1 : 0);
}

void MainWindowTest::exitNeverAsks() {
    auto w = MakeWindow();
    TM->State = tmsDwnoading;
    w->Action("AExit")->trigger();
    QVERIFY(Env->Boxes.empty());
    QVERIFY(!w->isVisible());
}

void MainWindowTest::sessionEndDuringATransferAsks_data() {
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("mayEnd");
    QTest::addColumn<int>("questions");
    QTest::newRow("idle: ends without a question") << false << int(idNo) << true << 0;
    QTest::newRow("transfer, No: the session may not end") << true << int(idNo) << false << 1;
    QTest::newRow("transfer, Yes: cancelled, the session ends") << true << int(idYes) << true << 1;
}

void MainWindowTest::sessionEndDuringATransferAsks() {
    QFETCH(bool, transfer);
    QFETCH(int, answer);
    QFETCH(bool, mayEnd);
    QFETCH(int, questions);
    auto w = MakeWindow();
    if (transfer) TM->State = tmsUploading;
    Env->Answer = [answer](const uitest::TShownBox&) { return answer; };
    QCOMPARE(w->QueryEndSession(), mayEnd);
    QCOMPARE(int(Env->Boxes.size()), questions);
    QCOMPARE(TM->Cancels, transfer && mayEnd ? 1 : 0);
    if (questions) {
        QCOMPARE(Env->Boxes[0].Caption, std::string("Warning!"));
        QCOMPARE(Env->Boxes[0].Flags, unsigned(mbYesNo | mbIconWarning | mbDefButton2));
        QVERIFY(
            QString::fromStdString(Env->Boxes[0].Text).contains(QStringLiteral("file transfer is still in progress")));
    }
}

void MainWindowTest::sessionManagerIsAnswered_data() {
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<bool>("interaction");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("logoutCancelled");
    QTest::addColumn<int>("transferCancels");
    QTest::newRow("idle") << false << true << int(idNo) << 0 << false << 0;
    QTest::newRow("transfer, nobody may be asked") << true << false << int(idNo) << 0 << false << 0;
    QTest::newRow("transfer, No") << true << true << int(idNo) << 1 << true << 0;
    QTest::newRow("transfer, Yes") << true << true << int(idYes) << 1 << false << 1;
}

void MainWindowTest::sessionManagerIsAnswered() {
    QFETCH(bool, transfer);
    QFETCH(bool, interaction);
    QFETCH(int, answer);
    QFETCH(int, questions);
    QFETCH(bool, logoutCancelled);
    QFETCH(int, transferCancels);
    auto w = MakeWindow();
    if (transfer) TM->State = tmsUploading;
    Env->Answer = [answer](const uitest::TShownBox&) { return answer; };
    int released = 0, cancelled = 0;
    w->EndSession({[&] { return interaction; }, [&] { ++released; }, [&] { ++cancelled; }});
    QCOMPARE(int(Env->Boxes.size()), questions);
    // Released exactly when the user was asked.
    QCOMPARE(released, questions);
    QCOMPARE(cancelled, logoutCancelled ? 1 : 0);
    QCOMPARE(TM->Cancels, transferCancels);
}

void MainWindowTest::stopButtonAndCancelAsk() {
    auto w = MakeWindow();
    TM->State = tmsUploading;
    w->tmrReDrawTimer();
    auto* stop = w->findChild<QLabel*>(QStringLiteral("imgStopTransfer"));
    Env->Answer = [](const uitest::TShownBox&) { return int(idNo); };
    QTest::mousePress(stop, Qt::LeftButton);
    QCOMPARE(TM->Cancels, 0);
    Env->Answer = [](const uitest::TShownBox&) { return int(idYes); };
    w->Action("ACancel")->trigger();
    QCOMPARE(TM->Cancels, 1);
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    QCOMPARE(Env->Boxes[0].Text, std::string("Are you sure want to cancel transmission?"));
}

void MainWindowTest::versionBox() {
    auto w = MakeWindow();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Env->Answer = [](const uitest::TShownBox&) { return int(idCancel); };
    w->AShowVersionExecute();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    const QString text = QString::fromStdString(Env->Boxes.at(0).Text);
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     "^Version: [0-9a-f]{40} \\(\\d+\\.\\d+\\.\\d+\\.\\d+\\)\nClick OK to copy this into clipboard$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    QCOMPARE(Env->Boxes[0].Flags & (mbButtonsMask | mbDefButtonMask), unsigned(mbOKCancel | mbDefButton2));
    Env->Answer = [](const uitest::TShownBox&) { return int(idOK); };
    w->AShowVersionExecute();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.startsWith(QString::fromStdString(BuildId()) + QStringLiteral(" (")));
    QVERIFY(text.contains(copied));
}

void MainWindowTest::errorsReachTheRightMessage_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("crashDialogs");
    QTest::addColumn<int>("reports");
    QTest::newRow("user error: its message") << 0 << "Not enough credits" << int(eaSkip) << 0 << 0;
    QTest::newRow("network error: the network message")
        << 1 << "There seems to be a network problem. Please, check your internet connection." << int(eaSkip) << 0 << 0;
    QTest::newRow("silent abort: nothing") << 2 << "" << int(eaSkip) << 0 << 0;
    QTest::newRow("other, skipped") << 3 << "" << int(eaSkip) << 1 << 0;
    QTest::newRow("other, reported") << 3 << "" << int(eaSendReport) << 1 << 1;
}

void MainWindowTest::errorsReachTheRightMessage() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(int, action);
    QFETCH(int, crashDialogs);
    QFETCH(int, reports);
    auto w = MakeWindow();
    int dialogs = 0;
    std::vector<std::exception_ptr> reported;
    FormHooks().ExecuteExceptionDialog = [&](const std::exception_ptr&) {
        ++dialogs;
        return TExceptionAction(action);
    };
    FormHooks().RunFeedback = [&](const std::exception_ptr& e) { reported.push_back(e); };
    std::exception_ptr error;
    switch (kind) {
        case 0: error = std::make_exception_ptr(EUserError("Not enough credits")); break;
        case 1: error = std::make_exception_ptr(ENetworkError("Connection refused")); break;
        case 2: error = std::make_exception_ptr(EAbort("Operation aborted")); break;
        default: error = std::make_exception_ptr(std::runtime_error("boom")); break;
    }
    w->AEException(error);
    QCOMPARE(dialogs, crashDialogs);
    QCOMPARE(int(reported.size()), reports);
    if (reports) QVERIFY(reported[0] == error);
    if (message.isEmpty()) {
        QVERIFY(Env->Boxes.empty());
    } else {
        QCOMPARE(Env->Boxes.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(Env->Boxes[0].Text), message);
        QCOMPARE(Env->Boxes[0].Flags & mbIconMask, unsigned(mbIconError));
    }
}

void MainWindowTest::errorLeavingAnEventHandlerIsHandled() {
    auto w = MakeWindow();
    TBrevantApplication::SetExceptionHandler([&](const std::exception_ptr& e) { w->AEException(e); });
    QTimer::singleShot(0, w.get(), [] { throw EUserError("From a slot"); });
    QTRY_COMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Text, std::string("From a slot"));
    TBrevantApplication::SetExceptionHandler(nullptr);
}

void MainWindowTest::snapsToTheWorkAreaAndPlacesTheCompanion() {
    auto w = MakeWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    w->move(area.left() + 15, area.top() + 200);
    QCOMPARE(w->pos(), QPoint(area.left(), area.top() + 200));
    w->move(area.right() + 50, area.bottom() + 50);
    QCOMPARE(w->pos(), QPoint(area.left() + area.width() - w->width(), area.top() + area.height() - w->height()));
    w->move(area.left() + 100, area.top() + 100);
    QCOMPARE(w->pos(), QPoint(area.left() + 100, area.top() + 100));
    QVERIFY(w->Buttons()->isVisible());
    QCOMPARE(w->Buttons()->size(), QSize(17, 34));
    QCOMPARE(w->Buttons()->pos(), QPoint(w->x() + 173 - 17 + 3, w->y()));
    w->hide();
    QVERIFY(!w->Buttons()->isVisible());
}

void MainWindowTest::hiddenWindowPostponesThePrompt() {
    auto w = MakeWindow();
    int turns = 0;
    FormHooks().UserInteractionsIdle = [&] { ++turns; };
    w->hide();
    w->tmrReDrawTimer();
    QCOMPARE(turns, 0);
    w->show();
    w->tmrReDrawTimer();
    QCOMPARE(turns, 1);
}

void MainWindowTest::uploadFinishedOnAnotherThreadShowsTheBalloon() {
    auto w = MakeWindow();
    QVERIFY(TM->OnFinishUpload);
    std::atomic<bool> done{false};
    std::thread coordinator([&] {
        TUploadFileInfo info;
        info.FileName = "/tmp/some folder/report.pdf";
        TM->OnFinishUpload(TM.get(), info);
        done = true;
    });
    QTRY_VERIFY(done.load());
    coordinator.join();
    QCOMPARE(w->LastBalloonTitle, QStringLiteral("Done!"));
    QCOMPARE(w->LastBalloonText, QStringLiteral("File \"report.pdf\" successfuly uploaded"));
}

void MainWindowTest::stayOnTopIsStored() {
    auto w = MakeWindow();
    QVERIFY(!w->Action("AStayOnTop")->isChecked());
    w->Action("AStayOnTop")->trigger();
    QVERIFY(Registry().AppSettings->GetBool(keys::OnTop));
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(w->isVisible());
    w->Action("AStayOnTop")->trigger();
    QVERIFY(!Registry().AppSettings->GetBool(keys::OnTop));
    QVERIFY(!w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void MainWindowTest::companionButtons() {
    auto w = MakeWindow();
    TfrmButtons* b = w->Buttons();
    QCOMPARE(b->imgClose()->geometry(), QRect(0, 0, 17, 17));
    QCOMPARE(b->imgMore()->geometry(), QRect(0, 17, 17, 17));
    QCOMPARE(b->imgClose()->toolTip(), QStringLiteral("Close Brevant"));
    QCOMPARE(b->imgMore()->toolTip(), QStringLiteral("More..."));
    QCOMPARE(b->windowOpacity(), 200.0 / 255.0);
    // Hovering swaps in the hover picture, leaving swaps it back.
    const QImage normal = b->imgMore()->pixmap().toImage();
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(b->imgMore(), &enter);
    QVERIFY(b->imgMore()->pixmap().toImage() != normal);
    QApplication::sendEvent(b->imgMore(), &leave);
    QCOMPARE(b->imgMore()->pixmap().toImage(), normal);
    // The menu button pops the window's menu up beside itself.
    QTest::mousePress(b->imgMore(), Qt::LeftButton);
    QTRY_VERIFY(w->pmTray()->isVisible());
    QCOMPARE(w->pmTray()->pos(), b->mapToGlobal(QPoint(17, 17)));
    w->pmTray()->hide();
}

void MainWindowTest::workHandedToTheUiThread() {
    std::vector<std::exception_ptr> reported;
    TBrevantApplication::SetExceptionHandler([&](const std::exception_ptr& e) { reported.push_back(e); });
    // Runs on the UI thread while the worker waits; a failure there is the
    // UI thread's to report, and the worker goes on.
    std::atomic<int> stage{0};
    bool ranOnUi = false;
    std::thread worker([&] {
        const bool first = RunOnUiThread([&] { ranOnUi = QThread::currentThread() == qApp->thread(); });
        const bool second = RunOnUiThread([] { throw EUserError("in the UI's turn"); });
        stage = (first && second) ? 1 : 2;
    });
    QTRY_VERIFY(stage.load() != 0);
    worker.join();
    QCOMPARE(stage.load(), 1);
    QVERIFY(ranOnUi);
    QTRY_COMPARE(reported.size(), std::size_t(1));

    // When the UI thread stops serving, a worker already waiting returns
    // without the work, and the work queued for it never runs.
    bool ran = false;
    std::thread late([&] { stage = RunOnUiThread([&] { ran = true; }) ? 3 : 4; });
    QThread::msleep(100);  // the worker waits; this thread serves no events meanwhile
    StopUiThreadWork();
    late.join();
    QCOMPARE(stage.load(), 4);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    StartUiThreadWork();
    TBrevantApplication::SetExceptionHandler(nullptr);
}

// The program's own wiring: every hook filled, the long-lived windows made
// as top-level windows of their own and gone with the main window.
void MainWindowTest::installedHooksOpenTheProgramsWindows() {
    InstallFormHooks();
    const auto& h = FormHooks();
    QVERIFY(h.SendFile && h.PickFileID && h.ExecuteExceptionDialog && h.RunFeedback);
    QVERIFY(h.CreateUserInteractions && h.UserInteractionsIdle && h.RunFirstRunWizard);
    QVERIFY(h.CreateLongLivedForms && h.ShowSettings && h.ShowDebugConsole && h.ShowUpdates && h.CheckForUpdates);
    QVERIFY(h.CreateUserInteractions());

    auto window = MakeWindow();
    h.CreateLongLivedForms(window.get());
    QPointer<TfrmUpdate> update = TfrmUpdate::Instance();
    QVERIFY(update);

    h.ShowSettings();
    h.ShowDebugConsole();
    QPointer<TfrmSettings> settings;
    QPointer<TfrmDebugConsole> console;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* s = qobject_cast<TfrmSettings*>(w)) settings = s;
        if (auto* c = qobject_cast<TfrmDebugConsole*>(w)) console = c;
    }
    QVERIFY(settings && settings->isVisible() && settings->isWindow());
    QVERIFY(console && console->isVisible() && console->isWindow());

    window.reset();
    QVERIFY(!update);
    QVERIFY(!settings);
    QVERIFY(!console);
    QVERIFY(!TfrmUpdate::Instance());
}

int main(int argc, char** argv) {
    TBrevantApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
