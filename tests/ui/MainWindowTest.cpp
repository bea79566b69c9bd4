// The main window, its menu, tray hint, drops, closing rules and error handler.

#include <thread>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "UiTestSupport.h"
#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "app/uUserTexts.h"
#include "support/uSystemReport.h"
#include "transfer/uTransferErrors.h"
#include "ui/uBrevantApplication.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uForms.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uOverlayForm.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "ui/uWindowPlacement.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmDebugConsole.h"
#include "ui/ufrmHistory.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSettings.h"
#include "ui/ufrmUpdate.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"

using namespace brevant;

// Qt Test fixture whose private slots QTest::qExec runs one by one as test functions, each between
// init and cleanup. A slot ending in _data fills the table of rows for the slot of the same name,
// which then runs once per row and reads the row's columns with QFETCH.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so each starts from a fresh environment,
    // fake transfer manager and send hook.
    void init();
    // Runs after every test function and data row, even one that failed.
    void cleanup();

    void menuOrderAndStates();
    void trayHintAndFrameFollowTheTransfer();
    void idleFramesAreNeitherComposedNorPushedAgain();
    void hiddenIdleWindowRestsItsTick();
    void transferNoticesAreShown_data();
    void transferNoticesAreShown();
    void transferNoticesGoAway();
    void dropSendsEverythingTogether();
    void sendFileAndSendFolderAskAndSend();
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
    void hiddenWindowServesThePromptAndTheTray();
    void uploadFinishedOnAnotherThreadShowsTheBalloon();
    void stayOnTopIsStored();
    void companionButtons();
    void workHandedToTheUiThread();
    void installedHooksOpenTheProgramsWindows();
    void finishedTransfersGoToTheHistory();
    void finishedPickupIsAlwaysAnnounced();
    void historyWindowPicksUpAgain();
    void positionIsRememberedAndKeptOnScreen_data();
    void positionIsRememberedAndKeptOnScreen();
    void keyboardOpensTheMenu_data();
    void keyboardOpensTheMenu();
    void roundWindowSpeaksToAssistiveTechnology();
    void firstStartRunsBeforeTheWindow();
    void dialogsBelongToTheMainWindow();
    void oneSendDialogAtATime();
    void onePickupDialogAtATime();
    void windowShowsTheTransferUntilItsEnd();
    void wrongPasswordAsksAgain();
    void endedTransferSaysWhatWasKept_data();
    void endedTransferSaysWhatWasKept();

private:
    // Builds the main window with the given arguments as its command line, shows it and waits
    // until the window system has exposed it.
    std::unique_ptr<TfrmQzMain> MakeWindow(const QStringList& arguments = QStringList());
    // Simulates dragging the given addresses onto a widget and dropping them there, without real
    // mouse movement.
    void Drop(QWidget* target, const QList<QUrl>& urls);

    // Fake UI environment, made anew for every test: it records each message box the code shows in
    // Boxes and answers it through the Answer function a test may set.
    std::unique_ptr<uitest::TUiEnvironment> Env;
    // The fake transfer manager the window talks to. Tests write its State, Total, Transferred and
    // Notices directly, and read back what the window asked of it from Uploads, Downloads,
    // Folders, Cancels and Ends.
    std::shared_ptr<uitest::TFakeTransferManager> TM;
    // Every path the send hook was given, in the order it got them; emptied by init and by tests
    // that send more than once.
    std::vector<std::string> SendAsked;
};

// The environment must exist before Registry() settings are written and before the fake manager is
// taken from it.
void MainWindowTest::init() {
    Env = std::make_unique<uitest::TUiEnvironment>();
    TM = Env->UseFakeTransferManager();
    // A user name is present in every test, so sends reach the send hook instead of stopping at
    // the missing-account question; tests that need no account clear it again.
    Registry().AppSettings->SetString(keys::UserName, "someone");
    Registry().AppSettings->SetBool(keys::NoSound, true);
    SendAsked.clear();
    // Takes the place of the send dialog. It records what would be sent, fills in the recipients
    // and the chunk processor, and returns true, after which the window starts an upload with this
    // info.
    FormHooks().SendFile = [this](TUploadFileInfo& info) {
        // One path as the file's name, several as the list.
        if (info.FilePaths.empty())
            SendAsked.push_back(info.FileName);
        else
            SendAsked.insert(SendAsked.end(), info.FilePaths.begin(), info.FilePaths.end());
        // dropSendsEverythingTogether checks that these recipients reach the upload.
        info.Recipients = "friend@example.org";
        info.ChunkProcessorName = "LZip (default)";
        return true;
    };
}

// The test's share of the fake manager is dropped before the environment it came from is torn
// down.
void MainWindowTest::cleanup() {
    TM.reset();
    Env.reset();
}

// commandLineFileIsSent uses the arguments; every other test passes none.
std::unique_ptr<TfrmQzMain> MainWindowTest::MakeWindow(const QStringList& arguments) {
    auto window = std::make_unique<TfrmQzMain>(arguments);
    window->show();
    // A window that is never exposed only produces a warning; the test still runs and its own
    // checks decide the result.
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
    return window;
}

// Both events point at the same QMimeData, which lives on this stack frame until the drop has been
// handled.
void MainWindowTest::Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // QVERIFY returns only from this helper: a refused drag enter records the failure, skips the
    // drop, and the calling test goes on.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Gives work posted while the drop was handled 20 ms of event processing before the caller
    // checks its results.
    QTest::qWait(20);
}

// The menu's items and states before and during a transfer, its default action, icons, shortcuts,
// and the Show/Hide label.
void MainWindowTest::menuOrderAndStates() {
    auto w = MakeWindow();
    // alMainUpdate recomputes which actions are enabled and visible; the list below skips
    // invisible ones, so the hidden Cancel item is left out while idle.
    w->alMainUpdate();
    QStringList items;
    for (QAction* a : w->pmTray()->actions()) {
        if (!a->isVisible()) continue;
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    QCOMPARE(items, (QStringList{"Send file...", "Send folder...", "Pickup file...", "Show received files...",
                                 "History...", "Copy last pickup code", "-", "Bug reporting/Feedback...", "Updates...",
                                 "Settings...", "-", "Stay on top", "Hide", "Exit"}));
    // Nothing sent yet: nothing to copy.
    QVERIFY(!w->Action("ACopyPickupCode")->isEnabled());
    // The default action, ASendFile, is the one the tray runs without opening the menu.
    QCOMPARE(w->pmTray()->defaultAction(), w->Action("ASendFile"));
    QVERIFY(w->Action("ASendFile")->isEnabled());
    QVERIFY(w->Action("ASendFolder")->isEnabled());
    QVERIFY(w->Action("ADownloadFile")->isEnabled());
    QVERIFY(!w->Action("ACancel")->isVisible());
    QCOMPARE(w->Action("AShowDbgConsole")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F9")));
    QCOMPARE(w->Action("AShowVersion")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+V")));
    // QVERIFY2 puts the action's name into the failure message, so a missing icon names its
    // action.
    for (const char* name :
         {"AShowHide", "ASendFile", "ASendFolder", "ASettings", "AExit", "ADownloadFile", "AShowDbgConsole",
          "AFeedback", "ACancel", "AShowFiles", "AStayOnTop", "AUpdates", "AHistory", "ACopyPickupCode"})
        QVERIFY2(!w->Action(name)->icon().isNull(), name);

    // During a download the three ways to start a transfer are shut, Cancel appears, and Exit
    // stays available.
    TM->State = tmsDwnoading;
    w->alMainUpdate();
    QVERIFY(!w->Action("ASendFile")->isEnabled());
    QVERIFY(!w->Action("ASendFolder")->isEnabled());
    QVERIFY(!w->Action("ADownloadFile")->isEnabled());
    QVERIFY(w->Action("ACancel")->isVisible());
    QVERIFY(w->Action("AExit")->isEnabled());

    // Only the next update changes the label: once the window is hidden, the Show/Hide item reads
    // "Show".
    w->hide();
    w->alMainUpdate();
    QCOMPARE(w->Action("AShowHide")->text(), QStringLiteral("Show"));
}

// The tray hint and the drawn frame follow the fake manager's progress, and the stop label shows
// only while a transfer runs.
void MainWindowTest::trayHintAndFrameFollowTheTransfer() {
    auto w = MakeWindow();
    auto* stop = w->findChild<QLabel*>(QStringLiteral("imgStopTransfer"));
    QVERIFY(stop);
    QCOMPARE(stop->geometry(), QRect(62, 100, 49, 17));
    w->tmrReDrawTimer();
    QCOMPARE(w->TrayHint(), QStringLiteral("Brevant"));
    QVERIFY(stop->isHidden());
    // A deep copy, so this idle baseline stays as it is however the window's own image is later
    // written.
    const QImage idle = w->Frame().copy();
    QCOMPARE(idle.size(), QSize(170, 170));

    TM->State = tmsUploading;
    TM->Total = 200;
    TM->Transferred = 101;  // 50.5 % rounds to 50
    w->tmrReDrawTimer();
    // Expected hint: the whole percentage, then the speed with two decimals, for example "50% @
    // 3.25 Mbit/sec"; QVERIFY2 prints the actual hint on failure.
    QVERIFY2(QRegularExpression(QStringLiteral("^50% @ \\d+\\.\\d\\d Mbit/sec$")).match(w->TrayHint()).hasMatch(),
             qPrintable(w->TrayHint()));
    QVERIFY(stop->isVisible());
    QVERIFY(w->Frame() != idle);
    // The corners stay empty in every frame.
    const auto corner = [](const QImage& f) { return qAlpha(reinterpret_cast<const QRgb*>(f.constScanLine(0))[0]); };
    QCOMPARE(corner(idle), 0);
    QCOMPARE(corner(w->Frame()), 0);

    // The percentage is capped: 500 of 200 gives 100, not 250, and a total of 0 gives 0 instead of
    // a division by zero.
    TM->Transferred = 500;  // more than the total
    QCOMPARE(w->GetProgressPercent(), 100);
    TM->Total = 0;
    QCOMPARE(w->GetProgressPercent(), 0);
}

namespace {
// Counts the events of one type that reach an object.
class TEventCounter : public QObject {
public:
    // The count is held by reference, so the caller's int must outlive the counter. The QObject
    // destructor removes the filter when the counter goes out of scope.
    TEventCounter(QObject* watched, QEvent::Type type, int& count) : FType(type), FCount(count) {
        watched->installEventFilter(this);
    }
    // Returning false lets every event, counted or not, go on to the watched object.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == FType) ++FCount;
        return false;
    }

private:
    QEvent::Type FType;
    int& FCount;
};
}  // namespace

// Idle ticks must neither write the frame nor repaint it; after a transfer ends, the idle frame is
// composed once and then left alone.
void MainWindowTest::idleFramesAreNeitherComposedNorPushedAgain() {
    auto w = MakeWindow();
    // Every composed frame writes the image anew, which changes its cache key.
    w->tmrReDrawTimer();
    const qint64 idle = w->Frame().cacheKey();
    int paints = 0;
    TEventCounter counter(w.get(), QEvent::Paint, paints);
    for (int i = 0; i < 5; ++i) w->tmrReDrawTimer();
    // Delivers any paint that update() might have posted during the five ticks before the count is
    // checked.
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
    // Pixel content is compared, not cache keys, because the idle frame is composed anew rather
    // than reused from before the transfer.
    QVERIFY(w->Frame() != during);
    const qint64 idleAgain = w->Frame().cacheKey();
    w->tmrReDrawTimer();
    QCOMPARE(w->Frame().cacheKey(), idleAgain);
}

// The redraw timer slows down while the window is hidden and idle, and returns to 100 ms as soon
// as anything needs it.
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
    // Only a lower bound is checked: any interval of 5 seconds or more passes.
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
    // Rows are scanned top to bottom and left to right, so the first entry is always a topmost
    // changed pixel; transferNoticesAreShown relies on this. Both images must be the same size, as
    // only a's size is used.
    QList<QPoint> changed;
    // Row 118 lies below the stop label, which covers rows 100 to 116.
    for (int y = 118; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) changed << QPoint(x, y);
    return changed;
}
}  // namespace

// One row per case: the notices queued on the fake manager, the text the window should show, and
// how many lines that text takes in the frame.
void MainWindowTest::transferNoticesAreShown_data() {
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    QTest::newRow("a short one") << QStringList{"retrying chunk 3"} << QStringLiteral("retrying chunk 3") << 1;
    QTest::newRow("a retry, wrapped") << QStringList{"retrying chunk 3 (try 2 of 4)"}
                                      << QStringLiteral("retrying chunk 3 (try 2 of 4)") << 2;
    // Several notices in one tick: only the last one is shown.
    QTest::newRow("the latest of several, wrapped")
        << QStringList{"retrying chunk 3 (try 2 of 4)", "resuming: 1234 of 5678 chunks already here"}
        << QStringLiteral("resuming: 1234 of 5678 chunks already here") << 2;
}

// Notices queued on the fake manager are taken in one tick, shown as the hint's second line, and
// drawn below the stop button inside the round shape, wrapped when too wide.
void MainWindowTest::transferNoticesAreShown() {
    QFETCH(QStringList, notices);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    auto w = MakeWindow();
    TM->State = tmsDwnoading;
    TM->Total = 400;
    // 100 of 400 gives the 25% that the hint check below expects.
    TM->Transferred = 100;
    w->tmrReDrawTimer();
    QVERIFY(w->Notice().isEmpty());
    const QImage plain = w->Frame().copy();

    for (const QString& n : notices) TM->Notices.push_back(n.toStdString());
    w->tmrReDrawTimer();
    // The window empties the fake's whole queue in a single tick.
    QVERIFY(TM->Notices.empty());
    QCOMPARE(w->Notice(), shown);
    QVERIFY2(w->TrayHint().startsWith(QStringLiteral("25% @ ")), qPrintable(w->TrayHint()));
    // The notice follows the progress line after a newline, e.g. "25% @ … Mbit/sec\nretrying chunk
    // 3".
    QVERIFY2(w->TrayHint().endsWith(QLatin1Char('\n') + shown), qPrintable(w->TrayHint()));
    // Drawn below the stop button and wholly inside the round window.
    const QList<QPoint> drawn = ChangedBelowTheStopButton(plain, w->Frame());
    QVERIFY(!drawn.isEmpty());
    // The opaque pixels of the "shape" image; every pixel that changed must lie among them.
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

// A shown notice disappears when its hold time runs out or when the transfer ends, and a hidden
// window still drains the queue.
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
    // A hold of zero makes the notice expire on the next tick.
    w->NoticeHold = std::chrono::milliseconds(0);
    w->tmrReDrawTimer();
    QVERIFY(w->Notice().isEmpty());
    QVERIFY(!w->TrayHint().contains(QLatin1Char('\n')));
    QVERIFY(ChangedBelowTheStopButton(plain, w->Frame()).isEmpty());
    // Back to a long hold, so in the next part only the end of the transfer can remove the notice.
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

// Every file and folder of a drop goes, together, in one send; addresses
// that are no local files are left out.
void MainWindowTest::dropSendsEverythingTogether() {
    auto w = MakeWindow();
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.bin")), b = dir.filePath(QStringLiteral("b.bin"));
    const QString folder = dir.filePath(QStringLiteral("Holiday"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString& f : {a, b}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    Drop(w.get(), {QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.org/x")), QUrl::fromLocalFile(b),
                   QUrl::fromLocalFile(folder)});
    QCOMPARE(SendAsked, (std::vector<std::string>{a.toStdString(), b.toStdString(), folder.toStdString()}));
    QCOMPARE(TM->Uploads.size(), std::size_t(1));
    QCOMPARE(TM->Uploads[0].FilePaths,
             (std::vector<std::string>{a.toStdString(), b.toStdString(), folder.toStdString()}));
    QCOMPARE(TM->Uploads[0].Recipients, std::string("friend@example.org"));

    // One dropped folder is one path, which the send dialog sends as its tar.
    SendAsked.clear();
    TM->State = tmsIdle;
    Drop(w.get(), {QUrl::fromLocalFile(folder)});
    QCOMPARE(SendAsked, std::vector<std::string>{folder.toStdString()});
    // A single path reaches the hook through FileName rather than FilePaths, so the hook records
    // that field.
    QCOMPARE(TM->Uploads.back().FileName, folder.toStdString());
}

// "Send file..." takes one file or several; "Send folder..." one folder.
void MainWindowTest::sendFileAndSendFolderAskAndSend() {
    auto w = MakeWindow();
    std::vector<std::string> chosenFiles{"/etc/hostname", "/etc/passwd"};
    std::string chosenFolder = "/etc";
    FormHooks().ChooseFilesToSend = [&](QWidget* parent) {
        // QCOMPARE returns from the function it is written in; the immediately called lambda keeps
        // that return out of the hook, which must return a vector.
        [&] { QCOMPARE(parent, w.get()); }();
        return chosenFiles;
    };
    FormHooks().ChooseFolderToSend = [&](QWidget*) { return chosenFolder; };
    w->Action("ASendFile")->trigger();
    QCOMPARE(SendAsked, chosenFiles);
    QCOMPARE(TM->Uploads.back().FilePaths, chosenFiles);
    SendAsked.clear();
    TM->State = tmsIdle;
    w->Action("ASendFolder")->trigger();
    QCOMPARE(SendAsked, std::vector<std::string>{"/etc"});
    // Cancelled choosers send nothing.
    SendAsked.clear();
    TM->State = tmsIdle;
    // Empty results stand for cancelled choosers: nothing reaches the hook, and the upload count
    // stays at the 2 from above.
    chosenFiles.clear();
    chosenFolder.clear();
    w->Action("ASendFile")->trigger();
    w->Action("ASendFolder")->trigger();
    QVERIFY(SendAsked.empty());
    QCOMPARE(TM->Uploads.size(), std::size_t(2));
    // Both hooks capture this test's locals by reference, so they are cleared before those locals
    // are gone.
    FormHooks().ChooseFilesToSend = nullptr;
    FormHooks().ChooseFolderToSend = nullptr;
}

// A drop during an upload shows an information box and neither opens the send dialog nor starts an
// upload.
void MainWindowTest::dropDuringATransferIsRefused() {
    auto w = MakeWindow();
    TM->State = tmsUploading;
    Drop(w.get(), {QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))});
    QVERIFY(SendAsked.empty());
    QVERIFY(TM->Uploads.empty());
    QCOMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Text, std::string("Another file is currently transferring. Please, try again later..."));
    QCOMPARE(Env->Boxes[0].Flags & mbIconMask, unsigned(mbIconInformation));
}

// Without a user name, every send asks whether to open the settings: No does nothing, Yes opens
// them, and the send hook is never reached either way.
void MainWindowTest::sendWithoutAnAccountOffersTheSettings() {
    Registry().AppSettings->SetString(keys::UserName, "");
    int settingsShown = 0;
    FormHooks().ShowAccountSettings = [&] { ++settingsShown; };
    auto w = MakeWindow();
    // First No, then Yes, so exactly one of the two answers opens the settings.
    for (int answer : {idNo, idYes}) {
        Env->Answer = [answer](const uitest::TShownBox&) { return answer; };
        w->DoSend("/etc/hostname");
    }
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    QCOMPARE(
        Env->Boxes[0].Text,
        std::string("You did not provide Brevant account information. Would you like to open the settings dialog?"));
    QCOMPARE(Env->Boxes[0].Flags & mbButtonsMask, unsigned(mbYesNo));
    QCOMPARE(settingsShown, 1);
    QVERIFY(SendAsked.empty());
}

// Command-line paths are sent only if at least one of them exists; then all of them go in one
// send, missing ones included.
void MainWindowTest::commandLineFileIsSent() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.bin"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    {
        auto w = MakeWindow({dir.filePath(QStringLiteral("missing.bin"))});
        QTest::qWait(20);
        QVERIFY(SendAsked.empty());  // not an existing file: ignored
    }
    {
        auto w = MakeWindow({dir.filePath(QStringLiteral("missing.bin")), dir.filePath(QStringLiteral("gone"))});
        QTest::qWait(20);
        QVERIFY(SendAsked.empty());  // none exists: ignored
    }
    {
        auto w = MakeWindow({file});
        // QTRY_COMPARE keeps serving events until the send happens, because it starts only after
        // the window is built.
        QTRY_COMPARE(SendAsked.size(), std::size_t(1));
        QCOMPARE(SendAsked[0], file.toStdString());
    }
    // Several, a folder among them, go together; one that does not exist
    // stays in the list, for the send dialog to name, rather than being
    // dropped without a word.
    SendAsked.clear();
    TM->State = tmsIdle;
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    auto w = MakeWindow({file, missing, dir.path()});
    QTRY_COMPARE(SendAsked.size(), std::size_t(3));
    QCOMPARE(SendAsked,
             (std::vector<std::string>{file.toStdString(), missing.toStdString(), dir.path().toStdString()}));
}

// HandOver always shows the window and sends the paths it is given, if any, as one send.
void MainWindowTest::handOverRaisesAndSends() {
    auto w = MakeWindow();
    w->hide();
    w->HandOver(QStringList());
    QVERIFY(w->isVisible());
    QVERIFY(SendAsked.empty());
    w->HandOver({QStringLiteral("/etc/hostname")});
    QCOMPARE(SendAsked, std::vector<std::string>{"/etc/hostname"});
    SendAsked.clear();
    TM->State = tmsIdle;
    w->HandOver({QStringLiteral("/etc/hostname"), QStringLiteral("/etc/passwd")});
    QCOMPARE(SendAsked, (std::vector<std::string>{"/etc/hostname", "/etc/passwd"}));
}

// ADownloadFile takes the code from the PickFileID hook and downloads it; a hook returning false
// starts nothing.
void MainWindowTest::pickupStartsADownload() {
    auto w = MakeWindow();
    FormHooks().PickFileID = [](std::string& id, std::string&) {
        id = "FID42";
        return true;
    };
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Downloads, std::vector<std::string>{"FID42"});
    FormHooks().PickFileID = [](std::string& id, std::string&) {
        id.clear();
        return false;
    };
    TM->State = tmsIdle;
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Downloads.size(), std::size_t(1));
}

// close() returns true and shows no box when no transfer runs.
void MainWindowTest::closingWhileIdleAsksNothing() {
    auto w = MakeWindow();
    QVERIFY(w->close());
    QVERIFY(Env->Boxes.empty());
}

// The answer given to the warning, and whether the window should then be closed.
void MainWindowTest::closingDuringATransferAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("No keeps the window") << int(idNo) << false;
    QTest::newRow("Yes cancels and closes") << int(idYes) << true;
}

// Pressing the companion's close button during an upload asks first; Yes cancels the transfer and
// closes, No keeps both.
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
        std::string("Brevant can't be closed because a file transfer is still active. Cancel it and close Brevant?"));
    // Exact flags: Yes/No buttons, a warning icon, and the second button (No) as the default.
    QCOMPARE(Env->Boxes[0].Flags, unsigned(mbYesNo | mbIconWarning | mbDefButton2));
    QCOMPARE(w->isVisible(), !closed);
    QCOMPARE(TM->Cancels, closed ? 1 : 0);
}

// Exit closes the window without a question even in the middle of a download.
void MainWindowTest::exitNeverAsks() {
    auto w = MakeWindow();
    TM->State = tmsDwnoading;
    w->Action("AExit")->trigger();
    QVERIFY(Env->Boxes.empty());
    QVERIFY(!w->isVisible());
}

// Whether a transfer runs, the answer given, whether QueryEndSession should allow the session to
// end, and how many boxes should appear.
void MainWindowTest::sessionEndDuringATransferAsks_data() {
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("mayEnd");
    QTest::addColumn<int>("questions");
    QTest::newRow("idle: ends without a question") << false << int(idNo) << true << 0;
    QTest::newRow("transfer, No: the session may not end") << true << int(idNo) << false << 1;
    QTest::newRow("transfer, Yes: cancelled, the session ends") << true << int(idYes) << true << 1;
}

// QueryEndSession returns whether the session may end; during a transfer it asks, and Yes cancels
// the transfer.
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

// Whether a transfer runs, whether the session manager allows interaction, the answer, the number
// of boxes, whether logout is cancelled, and how many transfer cancels are expected.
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

// EndSession receives three callbacks: whether the user may be asked, a release call, and a call
// that cancels the logout. With no interaction allowed, nothing is asked and nothing is cancelled.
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

// Both the stop label and the Cancel action ask before cancelling; only the Yes answer cancels.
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
    // Both boxes carry this question; only the first is checked.
    QCOMPARE(Env->Boxes[0].Text, std::string("Are you sure you want to cancel the transmission?"));
}

// The version box offers to copy the version text: Cancel leaves the clipboard as it was, OK
// copies the text.
void MainWindowTest::versionBox() {
    auto w = MakeWindow();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Env->Answer = [](const uitest::TShownBox&) { return int(idCancel); };
    w->AShowVersionExecute();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    const QString text = QString::fromStdString(Env->Boxes.at(0).Text);
    // Expected text: 40 lowercase hex digits, then four dotted numbers in brackets, then the copy
    // hint on its second line.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(
                "^Version: [0-9a-f]{40} \\(\\d+\\.\\d+\\.\\d+\\.\\d+\\)\nClick OK to copy this into the clipboard$"))
            .match(text)
            .hasMatch(),
        qPrintable(text));
    // OK/Cancel buttons, with the second one, Cancel, as the default.
    QCOMPARE(Env->Boxes[0].Flags & (mbButtonsMask | mbDefButtonMask), unsigned(mbOKCancel | mbDefButton2));
    Env->Answer = [](const uitest::TShownBox&) { return int(idOK); };
    w->AShowVersionExecute();
    const QString copied = QGuiApplication::clipboard()->text();
    // The copied text is the build id followed by the bracketed numbers, and it is part of the box
    // text.
    QVERIFY(copied.startsWith(QString::fromStdString(BuildId()) + QStringLiteral(" (")));
    QVERIFY(text.contains(copied));
}

// kind selects the exception thrown below (0 user, 1 network, 2 abort, 3 other, 4 wrong password).
// The other columns give the expected box text, the crash dialog's answer, and the expected number
// of crash dialogs and reports.
void MainWindowTest::errorsReachTheRightMessage_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("crashDialogs");
    QTest::addColumn<int>("reports");
    QTest::newRow("user error: its message") << 0 << "Not enough credits" << int(eaSkip) << 0 << 0;
    QTest::newRow("network error: the network message and its cause")
        << 1 << "There seems to be a network problem. Please, check your internet connection.\nConnection refused"
        << int(eaSkip) << 0 << 0;
    QTest::newRow("wrong password: its message, no crash dialog")
        << 4 << "The password is wrong: the file cannot be decoded with it." << int(eaSkip) << 0 << 0;
    // An empty message means no box at all.
    QTest::newRow("silent abort: nothing") << 2 << "" << int(eaSkip) << 0 << 0;
    QTest::newRow("other, skipped") << 3 << "" << int(eaSkip) << 1 << 0;
    // Only the other-exception kind reaches the crash dialog, and answering eaSendReport passes
    // the same exception on to feedback.
    QTest::newRow("other, reported") << 3 << "" << int(eaSendReport) << 1 << 1;
}

// AEException sends each kind of exception to its own treatment: a message box, the crash dialog,
// feedback, or nothing.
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
        case 4:
            error =
                std::make_exception_ptr(EWrongPassword("The password is wrong: the file cannot be decoded with it."));
            break;
        default: error = std::make_exception_ptr(std::runtime_error("boom")); break;
    }
    w->AEException(error);
    QCOMPARE(dialogs, crashDialogs);
    QCOMPARE(int(reported.size()), reports);
    // The report carries the very exception_ptr that was raised, not a copy made from its text.
    if (reports) QVERIFY(reported[0] == error);
    if (message.isEmpty()) {
        QVERIFY(Env->Boxes.empty());
    } else {
        QCOMPARE(Env->Boxes.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(Env->Boxes[0].Text), message);
        QCOMPARE(Env->Boxes[0].Flags & mbIconMask, unsigned(mbIconError));
    }
}

// An exception thrown inside a Qt slot reaches the installed application handler and ends up as a
// message box.
void MainWindowTest::errorLeavingAnEventHandlerIsHandled() {
    auto w = MakeWindow();
    TBrevantApplication::SetExceptionHandler([&](const std::exception_ptr& e) { w->AEException(e); });
    QTimer::singleShot(0, w.get(), [] { throw EUserError("From a slot"); });
    QTRY_COMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Text, std::string("From a slot"));
    // Cleared at the end because the handler captures this test's window.
    TBrevantApplication::SetExceptionHandler(nullptr);
}

// Moves are adjusted to the primary screen's work area, and the 17×34 companion follows the window
// and hides with it.
void MainWindowTest::snapsToTheWorkAreaAndPlacesTheCompanion() {
    auto w = MakeWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    w->move(area.left() + 15, area.top() + 200);
    // 15 pixels from the left edge snaps to the edge itself.
    QCOMPARE(w->pos(), QPoint(area.left(), area.top() + 200));
    w->move(area.right() + 50, area.bottom() + 50);
    // A position past the bottom-right corner is pulled back until the whole window is inside the
    // area.
    QCOMPARE(w->pos(), QPoint(area.left() + area.width() - w->width(), area.top() + area.height() - w->height()));
    w->move(area.left() + 100, area.top() + 100);
    QCOMPARE(w->pos(), QPoint(area.left() + 100, area.top() + 100));
    QVERIFY(w->Buttons()->isVisible());
    QCOMPARE(w->Buttons()->size(), QSize(17, 34));
    // The companion sits 159 pixels right of the window's left edge, at the same height.
    QCOMPARE(w->Buttons()->pos(), QPoint(w->x() + 173 - 17 + 3, w->y()));
    w->hide();
    QVERIFY(!w->Buttons()->isVisible());
}

// Hidden, the window still serves a waiting password prompt and keeps the
// tray's hint current: the tray is then all the user sees of the transfer.
void MainWindowTest::hiddenWindowServesThePromptAndTheTray() {
    // Each hidden tick runs UserInteractionsIdle once, so 3 ticks give 3 turns.
    auto w = MakeWindow();
    int turns = 0;
    FormHooks().UserInteractionsIdle = [&] { ++turns; };
    w->hide();
    w->tmrReDrawTimer();
    QCOMPARE(turns, 1);
    TM->State = tmsDwnoading;
    TM->Total = 1000;
    TM->Transferred = 250;
    w->tmrReDrawTimer();
    QVERIFY2(w->TrayHint().startsWith(QStringLiteral("25% @ ")), qPrintable(w->TrayHint()));
    TM->Transferred = 750;
    w->tmrReDrawTimer();
    QVERIFY2(w->TrayHint().startsWith(QStringLiteral("75% @ ")), qPrintable(w->TrayHint()));
    // The tray icon's tooltip is the hint itself.
    QCOMPARE(w->TrayIcon()->toolTip(), w->TrayHint());
    QCOMPARE(turns, 3);
    TM->State = tmsIdle;
    w->tmrReDrawTimer();
    QCOMPARE(w->TrayHint(), QStringLiteral("Brevant"));
}

// A send's end reported from another thread brings up the "Done!" balloon with the pickup code and
// a copy button, and enables "Copy last pickup code".
void MainWindowTest::uploadFinishedOnAnotherThreadShowsTheBalloon() {
    auto w = MakeWindow();
    w->DoSend("/etc/hostname");
    QCOMPARE(TM->Ends.size(), std::size_t(1));
    // The fake stores one end callback for each transfer started; this one belongs to the DoSend
    // above.
    QVERIFY(TM->Ends[0]);
    std::atomic<bool> done{false};
    std::thread coordinator([&] {
        TTransferOutcome outcome;
        outcome.Kind = TTransferKind::Send;
        outcome.FileName = "report.pdf";
        outcome.FilePath = "/tmp/some folder/report.pdf";
        outcome.PickupCode = "F1000";
        TM->Ends[0](outcome);
        done = true;
    });
    // QTRY_VERIFY serves events while it waits, which the coordinator thread needs if its callback
    // waits for the UI thread.
    QTRY_VERIFY(done.load());
    coordinator.join();
    QCOMPARE(w->LastBalloonTitle, QStringLiteral("Done!"));
    // The code the sender passes on, with a button that copies it.
    QCOMPARE(w->LastBalloonText, QStringLiteral("File \"report.pdf\" successfully uploaded. Pickup code: F1000"));
    QCOMPARE(w->Notifier()->LastActionKeys, QStringList{QStringLiteral("copy")});
    // And in the menu, for later.
    QCOMPARE(w->LastPickupCode(), QStringLiteral("F1000"));
    // Opening the menu and closing it again runs the update that enables the copy item.
    w->pmTray()->popup(QPoint(0, 0));  // as the menu does when it opens
    w->pmTray()->hide();
    QVERIFY(w->Action("ACopyPickupCode")->isEnabled());
    QGuiApplication::clipboard()->clear();
    w->Action("ACopyPickupCode")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("F1000"));
}

// The Stay on top action stores its state in the settings and sets or clears the window flag.
void MainWindowTest::stayOnTopIsStored() {
    auto w = MakeWindow();
    QVERIFY(!w->Action("AStayOnTop")->isChecked());
    w->Action("AStayOnTop")->trigger();
    QVERIFY(Registry().AppSettings->GetBool(keys::OnTop));
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // In Qt, changing a widget's window flags hides it, so the window must be shown again
    // afterwards.
    QVERIFY(w->isVisible());
    w->Action("AStayOnTop")->trigger();
    QVERIFY(!Registry().AppSettings->GetBool(keys::OnTop));
    QVERIFY(!w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// The companion holds two 17-pixel buttons, is slightly transparent, swaps pictures on hover, and
// opens the main menu.
void MainWindowTest::companionButtons() {
    auto w = MakeWindow();
    TfrmButtons* b = w->Buttons();
    QCOMPARE(b->imgClose()->geometry(), QRect(0, 0, 17, 17));
    QCOMPARE(b->imgMore()->geometry(), QRect(0, 17, 17, 17));
    QCOMPARE(b->imgClose()->toolTip(), QStringLiteral("Close Brevant"));
    QCOMPARE(b->imgMore()->toolTip(), QStringLiteral("More..."));
    // Opacity 200 of 255, about 0.78.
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
    // The menu opens at the companion's right edge, level with the top of the More button.
    QCOMPARE(w->pmTray()->pos(), b->mapToGlobal(QPoint(17, 17)));
    w->pmTray()->hide();
}

// RunOnUiThread runs work on the UI thread and makes the worker wait for it; StopUiThreadWork
// releases waiting workers without running their work.
void MainWindowTest::workHandedToTheUiThread() {
    std::vector<std::exception_ptr> reported;
    TBrevantApplication::SetExceptionHandler([&](const std::exception_ptr& e) { reported.push_back(e); });
    // Runs on the UI thread while the worker waits; a failure there is the
    // UI thread's to report, and the worker goes on.
    std::atomic<int> stage{0};
    bool ranOnUi = false;
    std::thread worker([&] {
        const bool first = RunOnUiThread([&] { ranOnUi = QThread::currentThread() == qApp->thread(); });
        // Work that throws still counts as run: the call returns true, and the exception goes to
        // the application's handler, not to the worker.
        const bool second = RunOnUiThread([] { throw EUserError("in the UI's turn"); });
        stage = (first && second) ? 1 : 2;
    });
    // The worker needs the event loop that QTRY_VERIFY keeps running while it waits.
    QTRY_VERIFY(stage.load() != 0);
    worker.join();
    QCOMPARE(stage.load(), 1);
    QVERIFY(ranOnUi);
    QTRY_COMPARE(reported.size(), std::size_t(1));

    // When the UI thread stops serving, a worker already waiting returns
    // without the work, and the work queued for it never runs.
    bool ran = false;
    std::thread late([&] { stage = RunOnUiThread([&] { ran = true; }) ? 3 : 4; });
    // During the sleep no events are served, so the late worker's work is still queued when the
    // serving stops.
    QThread::msleep(100);  // the worker waits; this thread serves no events meanwhile
    StopUiThreadWork();
    late.join();
    // Stage 4 means RunOnUiThread returned false.
    QCOMPARE(stage.load(), 4);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    // Serving is switched back on so later tests can hand work to the UI thread.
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
    // QPointer becomes null when its widget is destroyed, which is how the checks after
    // window.reset() show that these windows went with the main window.
    QPointer<TfrmUpdate> update = TfrmUpdate::Instance();
    QVERIFY(update);

    h.ShowSettings();
    h.ShowDebugConsole();
    QPointer<TfrmSettings> settings;
    QPointer<TfrmDebugConsole> console;
    // The settings and console windows are looked up among the top-level widgets, because the
    // hooks return nothing.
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

// Finished sends and pickups are appended to the history file in the order they ended, with their
// details, and the file is not readable by group or others.
void MainWindowTest::finishedTransfersGoToTheHistory() {
    auto w = MakeWindow();
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("film.mkv"));
    FormHooks().PickFileID = [](std::string& id, std::string&) {
        id = "code-7";
        return true;
    };
    // A pickup is started so the fake holds one end callback; both outcomes below go through that
    // same callback.
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Ends.size(), std::size_t(1));
    TTransferOutcome sent;
    sent.Kind = TTransferKind::Send;
    sent.PickupCode = "sent-1";
    sent.FilePath = "/tmp/report.pdf";
    sent.FileName = "report.pdf";
    sent.Size = 99;
    sent.Recipients = {"ann@example.org", "bob@example.org"};
    sent.Subject = "Q3";
    TTransferOutcome picked;
    picked.Kind = TTransferKind::Pickup;
    picked.PickupCode = "code-7";
    picked.FilePath = received.toStdString();
    picked.FileName = "film.mkv";
    picked.Folder = dir.path().toStdString();
    picked.Size = 1234;
    std::atomic<bool> done{false};
    std::thread coordinator([&] {
        TM->Ends[0](sent);
        TM->Ends[0](picked);
        done = true;
    });
    // The coordinator waits for the UI thread, which must keep serving.
    QTRY_VERIFY(done.load());
    coordinator.join();
    const std::string historyFile = TTransferHistory::DefaultPath();
    const auto entries = TTransferHistory(historyFile).Read();
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].Kind, TTransferKind::Send);
    QCOMPARE(entries[0].Recipients, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    QCOMPARE(entries[0].Subject, std::string("Q3"));
    QCOMPARE(entries[1].Kind, TTransferKind::Pickup);
    QCOMPARE(entries[1].PickupCode, std::string("code-7"));
    QCOMPARE(entries[1].FilePath, received.toStdString());
    QCOMPARE(entries[1].Folder, dir.path().toStdString());
    QCOMPARE(entries[1].Size, std::int64_t(1234));
    QFile file(QString::fromStdString(historyFile));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(int(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
}

// Every finished pickup is announced with "File received", the file's name, and the actions "show"
// and "open".
void MainWindowTest::finishedPickupIsAlwaysAnnounced() {
    auto w = MakeWindow();
    FormHooks().PickFileID = [](std::string& id, std::string&) {
        id = "code-8";
        return true;
    };
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Ends.size(), std::size_t(1));
    TTransferOutcome picked;
    picked.Kind = TTransferKind::Pickup;
    picked.PickupCode = "code-8";
    picked.FilePath = "/tmp/some folder/film.mkv";
    picked.FileName = "film.mkv";
    std::atomic<bool> done{false};
    std::thread coordinator([&] {
        TM->Ends[0](picked);
        done = true;
    });
    QTRY_VERIFY(done.load());
    coordinator.join();
    QCOMPARE(w->Notifier()->LastTitle, QStringLiteral("File received"));
    QVERIFY2(w->Notifier()->LastText.contains(QStringLiteral("film.mkv")), qPrintable(w->Notifier()->LastText));
    QCOMPARE(w->Notifier()->LastActionKeys, (QStringList{"show", "open"}));
}

// The history window lists the entries, sorts them, copies codes, and picks a failed pickup up
// again into the folder where its chunks were kept.
void MainWindowTest::historyWindowPicksUpAgain() {
    TTransferHistoryEntry failed;
    failed.Kind = TTransferKind::Pickup;
    failed.PickupCode = "again-1";
    failed.FileName = "big.iso";
    failed.Result = TTransferResult::Failed;
    failed.ErrorText = "The storage server did not answer";
    failed.Notice = "kept 3 of 9 chunks; pick up the same code again to continue";
    failed.Folder = Env->Home() + "/elsewhere";
    failed.Ended = failed.Started = std::chrono::system_clock::now();
    TTransferHistoryEntry sent = failed;
    sent.Kind = TTransferKind::Send;
    sent.PickupCode = "sent-2";
    sent.Result = TTransferResult::Done;
    sent.ErrorText.clear();
    sent.Notice.clear();
    // The send ends 5 seconds after the failed pickup, so it is the newer entry.
    sent.Ended += std::chrono::seconds(5);
    // Entries are written straight to the default history file before the window is made, so the
    // window finds them there.
    TTransferHistory(TTransferHistory::DefaultPath()).Append(failed);
    TTransferHistory(TTransferHistory::DefaultPath()).Append(sent);

    auto w = MakeWindow();
    w->Action("AHistory")->trigger();
    TfrmHistory* history = w->History();
    QVERIFY(history && history->isVisible());
    auto* list = history->findChild<QTreeWidget*>(QStringLiteral("lvHistory"));
    QCOMPARE(list->topLevelItemCount(), 2);
    // Newest first; a click on a column header sorts by it.
    QCOMPARE(list->topLevelItem(0)->text(TfrmHistory::colCode), QStringLiteral("sent-2"));
    list->sortByColumn(TfrmHistory::colWhen, Qt::AscendingOrder);
    QCOMPARE(list->topLevelItem(0)->text(TfrmHistory::colCode), QStringLiteral("again-1"));

    // After the ascending sort, row 1 is the send.
    list->setCurrentItem(list->topLevelItem(1));
    auto* again = history->findChild<QPushButton*>(QStringLiteral("btnPickupAgain"));
    QVERIFY(!again->isEnabled());  // a send is not picked up
    history->findChild<QPushButton*>(QStringLiteral("btnCopyCode"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sent-2"));

    list->setCurrentItem(list->topLevelItem(0));
    // The stored notice appears on its own line, capitalised and ending with a full stop.
    QVERIFY(history->findChild<QLabel*>(QStringLiteral("lblDetails"))
                ->text()
                .contains(QStringLiteral("\nKept 3 of 9 chunks; pick up the same code again to continue.")));
    QVERIFY(again->isEnabled());
    // Refused while another transfer runs.
    TM->State = tmsUploading;
    again->click();
    QVERIFY(TM->Downloads.empty());
    QCOMPARE(Env->Boxes.back().Text, std::string("Another file is currently transferring. Please, try again later..."));
    TM->State = tmsIdle;
    again->click();
    QCOMPARE(TM->Downloads, std::vector<std::string>{"again-1"});
    // Where the failed pickup kept its chunks, not the download folder.
    QCOMPARE(TM->Folders, std::vector<std::string>{Env->Home() + "/elsewhere"});
    // The history window closes, or is gone, once the pickup has been started.
    QTRY_VERIFY(!w->History() || !w->History()->isVisible());
}

// Saved left and top values as text, and where the window should end up: "saved" at exactly those
// values, "inside" anywhere fully within the work area, "centred" in its middle.
void MainWindowTest::positionIsRememberedAndKeptOnScreen_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("expect");  // "saved", "inside", "centred"
    QTest::newRow("remembered") << "120"
                                << "90"
                                << "saved";
    QTest::newRow("partly off the screen") << "-60"
                                           << "30"
                                           << "inside";
    // Far outside any screen: the saved values are ignored.
    QTest::newRow("on a screen that is gone") << "90000"
                                              << "90000"
                                              << "centred";
    // Not a number: treated like no saved position.
    QTest::newRow("damaged") << "left"
                             << "10"
                             << "centred";
    QTest::newRow("none") << ""
                          << ""
                          << "centred";
}

// The constructor places the window from the saved values; closing it saves its position for the
// next window.
void MainWindowTest::positionIsRememberedAndKeptOnScreen() {
    QFETCH(QString, left);
    QFETCH(QString, top);
    QFETCH(QString, expect);
    Registry().AppSettings->SetString(TfrmQzMain::LeftKey, left.toStdString());
    Registry().AppSettings->SetString(TfrmQzMain::TopKey, top.toStdString());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Built on the stack and not shown, so the position checked is the one the constructor chose.
    TfrmQzMain w;
    if (expect == QLatin1String("saved")) QCOMPARE(w.pos(), QPoint(left.toInt(), top.toInt()));
    if (expect == QLatin1String("inside")) QVERIFY(area.contains(QRect(w.pos(), w.size())));
    if (expect == QLatin1String("centred"))
        QCOMPARE(w.pos(),
                 QPoint(area.x() + (area.width() - w.width()) / 2, area.y() + (area.height() - w.height()) / 2));
    // Where the window is when it closes is where the next start puts it.
    w.show();
    w.move(area.left() + 200, area.top() + 150);
    w.close();
    QCOMPARE(Registry().AppSettings->GetString(TfrmQzMain::LeftKey), std::to_string(area.left() + 200));
    QCOMPARE(Registry().AppSettings->GetString(TfrmQzMain::TopKey), std::to_string(area.top() + 150));
    TfrmQzMain again;
    QCOMPARE(again.pos(), QPoint(area.left() + 200, area.top() + 150));
}

// Two keyboard ways to open the menu: Shift+F10 as a key press, and the Menu key as a context-menu
// event.
void MainWindowTest::keyboardOpensTheMenu_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

// Either route opens the menu with its first item already active, so the arrow keys work at once.
void MainWindowTest::keyboardOpensTheMenu() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto w = MakeWindow();
    w->activateWindow();
    w->setFocus();
    if (key == Qt::Key_Menu) {
        // What the window system sends for the Menu key.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(0, 0), w->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(w.get(), &menu);
    } else {
        QTest::keyClick(w.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QTRY_VERIFY(w->pmTray()->isVisible());
    // Ready for the arrow keys: the first item is active.
    QCOMPARE(w->pmTray()->activeAction(), w->Action("ASendFile"));
    w->pmTray()->hide();
}

// The window and the stop label give assistive technology a name, a description that mentions
// Shift+F10, and keyboard focus.
void MainWindowTest::roundWindowSpeaksToAssistiveTechnology() {
    auto w = MakeWindow();
    QAccessibleInterface* round = QAccessible::queryAccessibleInterface(w.get());
    QVERIFY(round);
    QCOMPARE(round->text(QAccessible::Name), QStringLiteral("Brevant"));
    QVERIFY(round->text(QAccessible::Description).contains(QStringLiteral("Shift+F10")));
    QVERIFY(round->state().focusable);
    QAccessibleInterface* stop = QAccessible::queryAccessibleInterface(w->findChild<QLabel*>("imgStopTransfer"));
    QCOMPARE(stop->text(QAccessible::Name), QStringLiteral("Stop transfer"));
}

// RunFirstStart runs the wizard hook only when no user name is set, and always before any main
// window exists. The application's error handlers are installed before the window too.
void MainWindowTest::firstStartRunsBeforeTheWindow() {
    Registry().AppSettings->SetString(keys::UserName, "");
    int runs = 0;
    TFirsRunResult answer = frrCancel;
    // Returns frrCancel, with a warning, if a main window already exists while the wizard runs.
    FormHooks().RunFirstRunWizard = [&](std::string& id) {
        ++runs;
        // No main window yet: the wizard is not run inside it.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<TfrmQzMain*>(top)) qWarning("a main window exists");
            if (qobject_cast<TfrmQzMain*>(top)) return frrCancel;
        }
        id = "wizard-code";
        return answer;
    };
    // The three runs return the wizard's result; frrDownloadFile also hands back the code, and
    // frrRegistered shows a saved-account box.
    QCOMPARE(TfrmQzMain::RunFirstStart().Result, frrCancel);
    answer = frrDownloadFile;
    const TfrmQzMain::TFirstStart first = TfrmQzMain::RunFirstStart();
    QCOMPARE(first.Result, frrDownloadFile);
    QCOMPARE(first.DownloadFileID, std::string("wizard-code"));
    answer = frrRegistered;
    QCOMPARE(TfrmQzMain::RunFirstStart().Result, frrRegistered);
    QCOMPARE(Env->Boxes.back().Text, std::string("Account information saved"));
    QCOMPARE(runs, 3);
    // With an account there is no wizard.
    Registry().AppSettings->SetString(keys::UserName, "someone");
    // With a user name, frrRegistered is returned and the wizard does not run: runs stays at 3.
    QCOMPARE(TfrmQzMain::RunFirstStart().Result, frrRegistered);
    QCOMPARE(runs, 3);

    // The application's handlers are in place before the window: a pickup the
    // wizard starts keeps its error.
    std::vector<std::string> reported;
    TBrevantApplication::InstallErrorHandlers([&](const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    // An error raised on another thread reaches the handler through events that QTRY_COMPARE
    // serves.
    std::thread coordinator([] { PassToErrorHandler(std::make_exception_ptr(EUserError("no such code")), "test"); });
    QTRY_COMPARE(reported.size(), std::size_t(1));
    coordinator.join();
    QCOMPARE(reported[0], std::string("no such code"));
    TBrevantApplication::InstallErrorHandlers(nullptr);
    auto w = MakeWindow();
    // The code from the wizard is started as a pickup once the window exists.
    w->StartPickup(first.DownloadFileID);
    QCOMPARE(TM->Downloads, std::vector<std::string>{"wizard-code"});
}

// OwnByMainWindow makes the main window a dialog's parent while keeping the dialog a separate
// window with the same stay-on-top state; PlaceBesideMainWindow puts it where the two frames do
// not overlap.
void MainWindowTest::dialogsBelongToTheMainWindow() {
    auto w = MakeWindow();
    for (bool onTop : {false, true}) {
        w->ApplyStayOnTop(onTop);
        QDialog dialog;
        dialog.resize(300, 200);
        ui::OwnByMainWindow(&dialog);
        QCOMPARE(dialog.parentWidget(), static_cast<QWidget*>(w.get()));
        QVERIFY(dialog.isWindow());
        QCOMPARE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        ui::PlaceBesideMainWindow(&dialog);
        dialog.show();
        QVERIFY(!dialog.frameGeometry().intersects(w->frameGeometry()));
        dialog.hide();
    }
    // Stay on top is switched off again after the loop.
    w->ApplyStayOnTop(false);
}

// A hand-over while the send dialog is open brings that dialog up and says
// so; it never stacks a second dialog on it, and the menu's paths are shut.
void MainWindowTest::oneSendDialogAtATime() {
    auto w = MakeWindow();
    int dialogs = 0;
    QPointer<QDialog> open;
    bool raisedTheOpenOne = false;
    FormHooks().SendFile = [&](TUploadFileInfo& info) {
        ++dialogs;
        QDialog dialog(w.get());
        dialog.setObjectName(QStringLiteral("sendDialog"));
        open = &dialog;
        // A zero-delay timer fires inside the dialog's exec() loop, so these checks run while the
        // dialog is modal.
        QTimer::singleShot(0, &dialog, [&] {
            QCOMPARE(w->Preparing(), TfrmQzMain::TPreparing::Send);
            w->alMainUpdate();
            QVERIFY(!w->Action("ASendFile")->isEnabled());
            QVERIFY(!w->Action("ADownloadFile")->isEnabled());
            w->HandOver({QStringLiteral("/etc/passwd")});
            // The hand-over must leave the open dialog as the active modal widget.
            raisedTheOpenOne = QApplication::activeModalWidget() == &dialog && dialog.isVisible();
            // The menu's paths, should they be reached (a shortcut, the tray), say the same.
            w->alMainExecute(w->Action("ADownloadFile"));
            dialog.accept();
        });
        dialog.exec();
        info.Recipients = "friend@example.org";
        info.ChunkProcessorName = "LZip (default)";
        return true;
    };
    w->HandOver({QStringLiteral("/etc/hostname")});
    QCOMPARE(dialogs, 1);
    QVERIFY(raisedTheOpenOne);
    const std::string busy = "A file is already being prepared for sending. Please, send it or cancel it first.";
    // Two boxes: one for the hand-over, one for the menu path.
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    QCOMPARE(Env->Boxes[0].Text, busy);
    QCOMPARE(Env->Boxes[1].Text, busy);
    QVERIFY(TM->Downloads.empty());
    // The first file is sent; the second was not taken.
    QCOMPARE(TM->Uploads.size(), std::size_t(1));
    QCOMPARE(TM->Uploads[0].FileName, std::string("/etc/hostname"));
    QCOMPARE(w->Preparing(), TfrmQzMain::TPreparing::None);
}

// While the pickup dialog is open, both a hand-over and another pickup get the pickup-busy box;
// only the first code is downloaded.
void MainWindowTest::onePickupDialogAtATime() {
    auto w = MakeWindow();
    int dialogs = 0;
    FormHooks().PickFileID = [&](std::string& id, std::string&) {
        ++dialogs;
        QDialog dialog(w.get());
        QTimer::singleShot(0, &dialog, [&] {
            w->HandOver({QStringLiteral("/etc/hostname")});
            w->alMainUpdate();
            QVERIFY(!w->Action("ADownloadFile")->isEnabled());
            w->alMainExecute(w->Action("ADownloadFile"));
            dialog.accept();
        });
        dialog.exec();
        id = "code-1";
        return true;
    };
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(dialogs, 1);
    QVERIFY(SendAsked.empty());
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    for (const auto& box : Env->Boxes)
        QCOMPARE(box.Text,
                 std::string("A pickup is already being prepared. Please, start it or close its dialog first."));
    QCOMPARE(TM->Downloads, std::vector<std::string>{"code-1"});
}

// From the start of a send to its end the window shows the transfer, and
// every way to a second one is refused; then it is idle again.
void MainWindowTest::windowShowsTheTransferUntilItsEnd() {
    auto w = MakeWindow();
    w->HandOver({QStringLiteral("/etc/hostname")});
    QCOMPARE(TM->Uploads.size(), std::size_t(1));
    TM->Total = 1000;
    TM->Transferred = 100;
    const auto showsTheTransfer = [&] {
        w->tmrReDrawTimer();
        return w->TrayHint().startsWith(QStringLiteral("10% @ ")) && w->Action("ACancel")->isVisible() &&
               !w->Action("ASendFile")->isEnabled();
    };
    QVERIFY(showsTheTransfer());
    w->HandOver({QStringLiteral("/etc/passwd")});
    Drop(w.get(), {QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))});
    FormHooks().PickFileID = [](std::string& id, std::string&) {
        id = "code-2";
        return true;
    };
    w->alMainExecute(w->Action("ADownloadFile"));
    QCOMPARE(TM->Uploads.size(), std::size_t(1));
    QVERIFY(TM->Downloads.empty());
    // SendAsked holds 1 entry: the second hand-over and the drop never reached the send hook.
    QCOMPARE(SendAsked.size(), std::size_t(1));
    QCOMPARE(Env->Boxes.size(), std::size_t(3));
    for (const auto& box : Env->Boxes)
        QCOMPARE(box.Text, std::string("Another file is currently transferring. Please, try again later..."));
    QVERIFY(showsTheTransfer());

    TM->State = tmsIdle;
    TTransferOutcome sent;
    sent.FilePath = "/etc/hostname";
    sent.PickupCode = "code-3";
    // Called on this thread, with the fake already idle; the next tick brings the idle hint and
    // menu back.
    TM->Ends[0](sent);
    w->tmrReDrawTimer();
    QCOMPARE(w->TrayHint(), QStringLiteral("Brevant"));
    QVERIFY(!w->Action("ACancel")->isVisible());
    QVERIFY(w->Action("ASendFile")->isEnabled());
}

// A wrong password asks again at once, from the prompt, into the folder
// where the chunks were kept; the prompt says the last one was wrong. No
// message box, no crash dialog.
void MainWindowTest::wrongPasswordAsksAgain() {
    auto interactions = std::make_shared<TFormsUserInteractions>();
    Registry().UserInteractions = interactions;
    FormHooks().UserInteractionsIdle = [] { IdleUserInteractions(); };
    int crashDialogs = 0;
    FormHooks().ExecuteExceptionDialog = [&](const std::exception_ptr&) {
        ++crashDialogs;
        return eaSkip;
    };
    auto w = MakeWindow();
    FormHooks().PickFileID = [](std::string& id, std::string& folder) {
        id = "code-9";
        folder = "/tmp/chosen";
        return true;
    };
    w->Action("ADownloadFile")->trigger();
    QCOMPARE(TM->Downloads.size(), std::size_t(1));
    TTransferOutcome wrong;
    wrong.Kind = TTransferKind::Pickup;
    wrong.PickupCode = "code-9";
    wrong.FileName = "film.mkv";
    wrong.Folder = "/tmp/chosen";
    wrong.Result = TTransferResult::Failed;
    wrong.Error = std::make_exception_ptr(EWrongPassword("The password is wrong: the file cannot be decoded with it."));
    wrong.ErrorClass = "EWrongPassword";
    // Idle before the end callback, so the automatic retry is not refused as a second transfer.
    TM->State = tmsIdle;
    TM->Ends[0](wrong);
    // The wrong password starts a second download of the same code at once, into the folder the
    // first one used.
    QCOMPARE(TM->Downloads, (std::vector<std::string>{"code-9", "code-9"}));
    QCOMPARE(TM->Folders[1], std::string("/tmp/chosen"));
    // On failure, the first box's text goes into the message.
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());
    QCOMPARE(crashDialogs, 0);

    // The prompt of the new try says why it asks again; the one after it does not.
    for (bool wrongBefore : {true, false}) {
        // The prompt handler sets said; it ends up true only if the wrong-password line's
        // visibility matches this round.
        bool said = !wrongBefore;
        // Handles the next TfrmPassword that becomes modal: it checks the prompt, then rejects it
        // so AskForPassword returns.
        uitest::WhenModal<TfrmPassword>([&](TfrmPassword* prompt) {
            auto* line = prompt->findChild<QLabel*>(QStringLiteral("lblWrongPassword"));
            said = line && line->isVisible() == wrongBefore;
            QVERIFY(!prompt->findChild<QLineEdit*>(QStringLiteral("edPassword"))->text().size());
            prompt->reject();
        });
        std::atomic<bool> answered{false};
        std::thread coordinator([&] {
            std::string password;
            interactions->AskForPassword(password);
            answered = true;
        });
        // A generous timeout: the prompt is served through the idle hook while events are
        // processed.
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
        coordinator.join();
        QVERIFY(said);
    }
    // Shuts the interactions down after both rounds.
    interactions->Shutdown();
}

// One row per kind of ended transfer: the result, an error, the stored notice, the expected box
// text (empty for no box), and the expected buttons (0 where no box is checked).
void MainWindowTest::endedTransferSaysWhatWasKept_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");  // 0 none, 1 network, 2 damaged, 3 fault
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("buttons");
    const QString kept = QStringLiteral("kept 3 of 9 chunks; pick up the same code again to continue");
    // NetworkErrorText followed by the cause on its own line, the same form
    // errorsReachTheRightMessage expects.
    const QString network = QString::fromUtf8(NetworkErrorText) + QStringLiteral("\nConnection reset by peer");
    const int pickup = int(TTransferKind::Pickup), send = int(TTransferKind::Send);
    const int failed = int(TTransferResult::Failed), cancelled = int(TTransferResult::Cancelled);
    QTest::newRow("failed pickup: the cause, what was kept, and a retry")
        << pickup << failed << 1 << kept
        << QStringLiteral("The pickup of \"film.mkv\" failed.\n") + network +
               QStringLiteral(
                   "\n\nKept 3 of 9 chunks; pick up the same code again to continue.\n"
                   "Retry picks it up again now.")
        << unsigned(mbRetryCancel);
    QTest::newRow("damaged pickup: nothing kept, nothing to retry")
        << pickup << failed << 2 << QString()
        << QStringLiteral("The pickup of \"film.mkv\" failed.\nThe transfer's info file is damaged") << unsigned(mbOK);
    QTest::newRow("cancelled pickup: what was kept")
        << pickup << cancelled << 0 << kept
        << QStringLiteral(
               "The pickup of \"film.mkv\" was cancelled.\n\n"
               "Kept 3 of 9 chunks; pick up the same code again to continue.")
        << unsigned(mbOK);
    // A cancelled pickup with no notice shows no box at all.
    QTest::newRow("cancelled pickup that kept nothing: nothing to say")
        << pickup << cancelled << 0 << QString() << QString() << 0u;
    QTest::newRow("failed send whose cancel notice waits")
        << send << failed << 1 << QStringLiteral("The service could not be told; it is kept")
        << QStringLiteral("The file \"film.mkv\" was not sent.\n") + network +
               QStringLiteral("\n\nThe service could not be told; it is kept.")
        << unsigned(mbOK);
    // A program fault shows only the crash dialog, never the message box.
    QTest::newRow("a fault of the program: the crash dialog only") << pickup << failed << 3 << kept << QString() << 0u;
}

// The box shown at a transfer's end names the file, the cause and what was kept, uses the error
// icon for failures and the information icon otherwise, and offers Retry only where that helps.
void MainWindowTest::endedTransferSaysWhatWasKept() {
    QFETCH(int, kind);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, notice);
    QFETCH(QString, text);
    QFETCH(unsigned, buttons);
    int crashDialogs = 0;
    FormHooks().ExecuteExceptionDialog = [&](const std::exception_ptr&) {
        ++crashDialogs;
        return eaSkip;
    };
    auto w = MakeWindow();
    if (kind == int(TTransferKind::Send)) {
        w->DoSend("/etc/hostname");
    } else {
        FormHooks().PickFileID = [](std::string& id, std::string&) {
            id = "code-5";
            return true;
        };
        w->Action("ADownloadFile")->trigger();
    }
    QCOMPARE(TM->Ends.size(), std::size_t(1));
    TTransferOutcome outcome;
    outcome.Kind = TTransferKind(kind);
    outcome.Result = TTransferResult(result);
    outcome.PickupCode = "code-5";
    outcome.FileName = "film.mkv";
    outcome.Folder = Env->Home() + "/kept";
    outcome.Notice = notice.toStdString();
    switch (error) {
        case 1: outcome.Error = std::make_exception_ptr(ENetworkError("Connection reset by peer")); break;
        case 2: outcome.Error = std::make_exception_ptr(EDamagedTransfer("The transfer's info file is damaged")); break;
        case 3: outcome.Error = std::make_exception_ptr(std::logic_error("broken invariant")); break;
        default: break;
    }
    // Retry is chosen whenever it is offered, and every other box gets its default button.
    Env->Answer = [](const uitest::TShownBox& box) {
        return (box.Flags & mbButtonsMask) == mbRetryCancel ? int(idRetry) : DefaultMessageBoxButton(box.Flags);
    };
    TM->State = tmsIdle;
    TM->Ends[0](outcome);
    QCOMPARE(crashDialogs, error == 3 ? 1 : 0);
    if (text.isEmpty()) {
        QVERIFY(Env->Boxes.empty());
        return;
    }
    QCOMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(Env->Boxes[0].Text), text);
    QCOMPARE(Env->Boxes[0].Flags & mbButtonsMask, buttons);
    QCOMPARE(Env->Boxes[0].Flags & mbIconMask,
             unsigned(result == int(TTransferResult::Failed) ? mbIconError : mbIconInformation));
    // The history has it too, in the same words.
    const auto entries = TTransferHistory(TTransferHistory::DefaultPath()).Read();
    QCOMPARE(entries.size(), std::size_t(1));
    // The history keeps the notice as given, uncapitalised and without the added full stop.
    QCOMPARE(entries[0].Notice, notice.toStdString());
    if (buttons == unsigned(mbRetryCancel)) {
        // Retry goes on where the chunks were kept.
        QCOMPARE(TM->Downloads, (std::vector<std::string>{"code-5", "code-5"}));
        QCOMPARE(TM->Folders[1], Env->Home() + "/kept");
    }
}

// Builds the program's own application object, then runs every test slot of the fixture.
int main(int argc, char** argv) {
    TBrevantApplication app(argc, argv);
    // Fixes the font resolution at 96 DPI whatever the screen reports, so the font metrics used by
    // the pixel checks do not vary from machine to machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
