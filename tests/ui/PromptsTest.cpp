/*
 * Tests the program's modal prompts: the password prompt a worker thread asks for, the file-ID
 * pickup dialog, the crash dialog, and the message box shared by the dialogs and the core. A
 * worker calls AskForPassword and blocks until the GUI thread serves the request. That happens
 * only when Idle runs, from a timer tick while the main window is visible or from
 * IdleUserInteractions; Idle then opens TfrmPassword modally. WhenModal arranges for a callback to
 * drive a dialog once it appears and returns a flag that tests read after the blocking call. Tests
 * that read settings create a TServices first and set the download folder in the registry's
 * AppSettings.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "ui/uDialogs.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uQtFrontEnd.h"
#include "ui/ufrmException.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmPassword.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"

using namespace brevant;
using namespace brevant::uitest;
using brevant::test::Find;

namespace {

// A worker thread asking for a password, as the download coordinator does.
class TAskingWorker {
public:
    // The thread starts from the member initializer, so the request is made as soon as the worker
    // exists. FThread is declared after the fields it writes, so they are built before it runs.
    // The password starts as "stale" to show what an aborted prompt leaves.
    explicit TAskingWorker(IUserInteractions& interactions)
        : FThread([this, &interactions] {
              std::string password = "stale";
              FProvided = interactions.AskForPassword(password);
              FPassword = password;
              FDone = true;
          }) {}
    // The destructor joins, so the tests put the worker in its own scope to end the thread before
    // checking what the GUI side did.
    ~TAskingWorker() { FThread.join(); }
    bool Done() const { return FDone; }
    bool Provided() const { return FProvided; }
    std::string Password() const { return FPassword; }

private:
    // Only FDone is atomic; the main thread polls it and reads FProvided and FPassword only after
    // seeing it true, when the thread's writes are visible.
    std::atomic<bool> FDone{false};
    bool FProvided = false;
    std::string FPassword;
    std::thread FThread;
};

// The main window's 100 ms tick, which serves requests only while it is shown.
class TTickingWindow : public QWidget {
public:
    // The timer is parented to the window, so it stops when the window is destroyed. Each tick
    // counts itself but calls Idle only while the window is visible.
    explicit TTickingWindow(TFormsUserInteractions& interactions) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, &interactions] {
            ++Ticks;
            if (isVisible()) interactions.Idle();
        });
        timer->start(100);
    }
    int Ticks = 0;
};

// Counts the visible password prompts among the top-level widgets, so a second prompt opened by a
// later tick would show up.
int OpenPrompts() {
    int n = 0;
    for (auto* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmPassword*>(w) && w->isVisible()) ++n;
    return n;
}

}  // namespace

class PromptsTest : public QObject {
    Q_OBJECT

private slots:
    // --- the password prompt and its hand-off ---

    void passwordPromptLooksAsDesigned() {
        TfrmPassword dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Password is required!"));
        // The dialog's designed size is checked exactly, in pixels.
        QCOMPARE(dlg.size(), QSize(391, 235));
        QCOMPARE(Find<QLineEdit>(&dlg, "edPassword")->echoMode(), QLineEdit::Password);
        QVERIFY(Find<QPushButton>(&dlg, "btnContinue")->isDefault());
        QCOMPARE(Find<QPushButton>(&dlg, "btnContinue")->text(), QStringLiteral("&Continue download"));
        QCOMPARE(Find<QPushButton>(&dlg, "btnAbort")->text(), QStringLiteral("&Abort"));
        QCOMPARE(Find<QLabel>(&dlg, "lblTitle")->text(), QStringLiteral("This file is protected with a password"));
    }

    void handOff_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("provided");
        QTest::addColumn<QString>("password");
        // Typed text reaches the worker unchanged, spaces included; an empty continue still counts
        // as provided, and Abort leaves the caller's "stale" value.
        QTest::newRow("continue") << " pass word "
                                  << "btnContinue" << true << " pass word ";
        QTest::newRow("continue with nothing typed") << ""
                                                     << "btnContinue" << true << "";
        QTest::newRow("abort") << "typed"
                               << "btnAbort" << false << "stale";
    }

    void handOff() {
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(bool, provided);
        QFETCH(QString, password);
        QWidget* raised = nullptr;
        TTickingWindow* window = nullptr;
        // The function returns the window to raise the prompt over, and records it in raised. It
        // reads window at call time, which is set only after main exists.
        TFormsUserInteractions interactions([&]() -> QWidget* { return raised = window; });
        TTickingWindow main(interactions);
        window = &main;
        main.show();
        // The handler is installed before the worker starts, because the prompt opens while
        // QTRY_VERIFY below processes events.
        auto answered = WhenModal<TfrmPassword>([&](TfrmPassword* prompt) {
            QVERIFY(Find<QLineEdit>(prompt, "edPassword")->text().isEmpty());
            QTest::keyClicks(Find<QLineEdit>(prompt, "edPassword"), typed);
            // The row's button name chooses Continue or Abort.
            QTest::mouseClick(Find<QPushButton>(prompt, button.toLatin1().constData()), Qt::LeftButton);
        });
        {
            // An inner scope makes the worker join before answered and the pending state are
            // checked.
            TAskingWorker worker(interactions);
            QTRY_VERIFY(worker.Done());
            QCOMPARE(worker.Provided(), provided);
            QCOMPARE(QString::fromStdString(worker.Password()), password);
        }
        QVERIFY(*answered);
        QCOMPARE(raised, &main);
        // Once answered, no request is left for the next tick.
        QVERIFY(!interactions.HasPendingRequest());
    }

    void aHiddenMainWindowPostponesThePrompt() {
        // No raise function is given here, and the window is left hidden at first.
        TFormsUserInteractions interactions;
        TTickingWindow main(interactions);
        auto answered = WhenModal<TfrmPassword>([](TfrmPassword* prompt) {
            // The tick goes on while the prompt is open and shows no second one.
            const int before = OpenPrompts();
            // 350 ms spans more than three 100 ms ticks, enough for a tick to open a second prompt
            // if it wrongly did so.
            QTest::qWait(350);
            QCOMPARE(OpenPrompts(), before);
            QCOMPARE(before, 1);
            QTest::keyClicks(Find<QLineEdit>(prompt, "edPassword"), QStringLiteral("later"));
            QTest::keyClick(Find<QLineEdit>(prompt, "edPassword"), Qt::Key_Return);
        });
        TAskingWorker worker(interactions);
        // The request is queued, but the hidden window's ticks must not serve it.
        QTRY_VERIFY(interactions.HasPendingRequest());
        const int ticks = main.Ticks;
        // At least three ticks, about 300 ms, pass with no prompt, which shows that the hidden
        // window postpones it rather than missing it.
        QTRY_VERIFY(main.Ticks >= ticks + 3);
        QVERIFY(!*answered);
        QVERIFY(!worker.Done());
        // Once the window is shown, the next tick serves the waiting request.
        main.show();
        QTRY_VERIFY(worker.Done());
        QVERIFY(*answered);
        QVERIFY(worker.Provided());
        QCOMPARE(worker.Password(), std::string("later"));
    }

    void idleWithoutARequestDoesNothing() {
        TFormsUserInteractions interactions;
        // Idle returns false when no request is waiting, and opens nothing.
        QVERIFY(!interactions.Idle());
        QCOMPARE(OpenPrompts(), 0);
    }

    void registryEntryIsServedByTheTick() {
        // The registry entry is served by IdleUserInteractions, which the test calls directly
        // instead of waiting for a window tick.
        Registry().UserInteractions = std::make_shared<TFormsUserInteractions>();
        auto answered = WhenModal<TfrmPassword>(
            [](TfrmPassword* prompt) { QTest::mouseClick(Find<QPushButton>(prompt, "btnAbort"), Qt::LeftButton); });
        {
            TAskingWorker worker(*Registry().UserInteractions);
            // HasPendingRequest belongs to the concrete class, not to the interface kept in the
            // registry.
            QTRY_VERIFY(static_cast<TFormsUserInteractions&>(*Registry().UserInteractions).HasPendingRequest());
            IdleUserInteractions();
            QTRY_VERIFY(worker.Done());
            QVERIFY(!worker.Provided());
        }
        QVERIFY(*answered);
        // Clearing the registry keeps this entry from leaking into later tests.
        ClearRegistry();
    }

    // --- the pickup dialog ---

    void pickupStartsDisabledAndFollowsTheText() {
        // TServices gives Registry an AppSettings for the dialog to read the download folder from.
        TServices services;
        Registry().AppSettings->SetString(keys::DownloadDir, "/home/u/My Downloads");
        TfrmFileIDPicker dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Enter file ID"));
        QCOMPARE(dlg.size(), QSize(445, 295));
        QCOMPARE(Find<QLabel>(&dlg, "lblDownloadDir")->text(), QStringLiteral("/home/u/My Downloads"));
        auto* id = Find<QLineEdit>(&dlg, "edFileId");
        auto* download = Find<QPushButton>(&dlg, "btnDownload");
        QVERIFY(download->isDefault());
        id->setText(QStringLiteral("x"));  // the edit's signal runs the rule, as typing does
        QVERIFY(download->isEnabled());
        id->clear();
        QVERIFY(!download->isEnabled());
        // A single space enables the button, so the rule checks for an empty text and does not
        // trim it.
        id->setText(QStringLiteral(" "));
        QVERIFY(download->isEnabled());
    }

    void pickFileID_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("fileId");
        // The ID comes back untrimmed, with its spaces, after Enter starts the download.
        QTest::newRow("enter starts the download") << "  7F3K-92QX " << false << true << "  7F3K-92QX ";
        // Closing the dialog returns false and overwrites the caller's "previous" with an empty
        // string.
        QTest::newRow("closed") << "7F3K" << true << false << "";
    }

    void pickFileID() {
        QFETCH(QString, typed);
        QFETCH(bool, close);
        QFETCH(bool, result);
        QFETCH(QString, fileId);
        TServices services;
        auto ran = WhenModal<TfrmFileIDPicker>([&](TfrmFileIDPicker* d) {
            auto* id = Find<QLineEdit>(d, "edFileId");
            QVERIFY(!Find<QPushButton>(d, "btnDownload")->isEnabled());
            // Enter on an empty ID does nothing.
            QTest::keyClick(id, Qt::Key_Return);
            QVERIFY(d->isVisible());
            QTest::keyClicks(id, typed);
            if (close)
                d->close();
            else
                QTest::keyClick(id, Qt::Key_Return);
        });
        QString id = QStringLiteral("previous");
        // PickFileID blocks in the modal dialog until the WhenModal handler closes it or presses
        // Enter.
        QCOMPARE(TfrmFileIDPicker::PickFileID(id), result);
        QVERIFY(*ran);
        QCOMPARE(id, fileId);
    }

    void changingTheDestination_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("folder");  // what the pickup is started with
        QTest::newRow("chosen") << "/srv/incoming"
                                << "/srv/incoming"
                                << "/srv/incoming";
        QTest::newRow("cancelled") << ""
                                   << "/home/u/My Downloads"
                                   << "";
    }

    // A folder chosen in the dialog is for this pickup only: the settings'
    // download folder stays as the user set it.
    void changingTheDestination() {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        QFETCH(QString, folder);
        TServices services;
        Registry().AppSettings->SetString(keys::DownloadDir, "/home/u/My Downloads");
        QString askedTitle, askedStart;
        // The chooser is replaced so no real folder dialog opens; it returns the row's folder, and
        // an empty string stands for a cancelled choice.
        TfrmFileIDPicker::SetFolderChooser([&](QWidget*, const QString& title, const QString& start) {
            askedTitle = title;
            askedStart = start;
            return chosen;
        });
        auto ran = WhenModal<TfrmFileIDPicker>([&](TfrmFileIDPicker* d) {
            QTest::mouseClick(Find<QPushButton>(d, "btnChangeDest"), Qt::LeftButton);
            // After a cancelled choice the label still shows the settings' folder.
            QCOMPARE(Find<QLabel>(d, "lblDownloadDir")->text(), shown);
            QCOMPARE(QString::fromStdString(Registry().AppSettings->GetString(keys::DownloadDir)),
                     QStringLiteral("/home/u/My Downloads"));
            auto* id = Find<QLineEdit>(d, "edFileId");
            QTest::keyClicks(id, QStringLiteral("7F3K"));
            QTest::keyClick(id, Qt::Key_Return);
        });
        QString id, picked = QStringLiteral("previous");
        // picked receives the folder chosen for this pickup, or an empty string when none was
        // chosen, replacing "previous".
        QVERIFY(TfrmFileIDPicker::PickFileID(id, nullptr, &picked));
        QVERIFY(*ran);
        // Restoring the default chooser keeps the replacement from reaching other tests.
        TfrmFileIDPicker::SetFolderChooser({});
        QCOMPARE(id, QStringLiteral("7F3K"));
        QCOMPARE(picked, folder);
        QCOMPARE(askedTitle, QStringLiteral("Directory to put received files into"));
        QCOMPARE(askedStart, QStringLiteral("/home/u/My Downloads"));
        QCOMPARE(QString::fromStdString(Registry().AppSettings->GetString(keys::DownloadDir)),
                 QStringLiteral("/home/u/My Downloads"));
    }

    void technicalSupportKeepsTheDialogOpen() {
        TServices services;
        QWidget* supportParent = nullptr;
        // The handler receives the dialog as its parent widget.
        TfrmFileIDPicker::SetTechSupportHandler([&](QWidget* parent) { supportParent = parent; });
        TfrmFileIDPicker dlg;
        dlg.show();
        QTest::mouseClick(Find<QPushButton>(&dlg, "btnTechSupport"), Qt::LeftButton);
        // Restoring the default handler keeps the replacement from reaching other tests.
        TfrmFileIDPicker::SetTechSupportHandler({});
        QCOMPARE(supportParent, &dlg);
        QVERIFY(dlg.isVisible());
    }

    // --- the crash dialog ---

    void crashDialogShowsTheError() {
        TfrmException dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Oooops.... Don't panic!"));
        // Before SetError the label shows an unknown error, without the space after the class
        // name.
        QCOMPARE(Find<QLabel>(&dlg, "lblError")->text(), QStringLiteral("EUnknownError\nThis error is unknown"));
        QCOMPARE(Find<QLabel>(&dlg, "lblCaptain")->text(),
                 QStringLiteral("Captain, we have an unexpected situation here!"));
        // The label then shows the exception's class name, a space, a line break and the message.
        dlg.SetError(EConvertError("'12x' is not a valid integer value"));
        QCOMPARE(Find<QLabel>(&dlg, "lblError")->text(),
                 QStringLiteral("EConvertError \n'12x' is not a valid integer value"));
        QVERIFY(Find<QPushButton>(&dlg, "btnSendReport")->isDefault());

        // SearchAddress appends the percent-encoded error text to SearchURL: a space becomes %20,
        // the line break is sent as CR LF, %0D%0A, and each quote becomes %27.
        TDeployment deployment;
        deployment.SearchURL = "https://search.example.invalid/?q=";
        SetDeployment(deployment);
        QCOMPARE(dlg.SearchAddress(),
                 QStringLiteral("https://search.example.invalid/"
                                "?q=EConvertError%20%0D%0A%2712x%27%20is%20not%20a%20valid%20integer%20value"));
        // Restores the default deployment so later tests do not see this search address.
        SetDeployment(TDeployment());
    }

    void crashDialogAnswers_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("action");
        QTest::newRow("send bug report") << "btnSendReport" << int(eaSendReport);
        QTest::newRow("skip this message") << "btnSkip" << int(eaSkip);
        // Closing the window counts the same as Skip.
        QTest::newRow("window closed") << "close" << int(eaSkip);
    }

    void crashDialogAnswers() {
        QFETCH(QString, how);
        QFETCH(int, action);
        auto ran = WhenModal<TfrmException>([&](TfrmException* d) {
            if (how == "close")
                d->close();
            else
                QTest::mouseClick(Find<QPushButton>(d, how.toLatin1().constData()), Qt::LeftButton);
        });
        // Execute takes any std::exception, shows it modally and returns the chosen action.
        QCOMPARE(int(TfrmException::Execute(std::runtime_error("boom"))), action);
        QVERIFY(*ran);
    }

    // --- the program's one message box, reached from the dialogs and from the core ---

    void messageBoxAnswers_data() {
        QTest::addColumn<bool>("fromDialog");  // else the core's hand-over
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("press");  // 0: Escape
        QTest::addColumn<int>("answer");
        // In each row the default comes from the flags, with mbDefButton2 making No the default.
        // Escape gives No for Yes and No, Cancel for OK and Cancel, and Abort for Abort, Retry and
        // Ignore, even when Ignore is the default.
        QTest::newRow("OK") << true << unsigned(mbOK | mbIconInformation) << int(QMessageBox::Ok)
                            << int(QMessageBox::Ok) << int(idOK);
        QTest::newRow("Yes") << false << unsigned(mbYesNo | mbIconQuestion) << int(QMessageBox::Yes)
                             << int(QMessageBox::Yes) << int(idYes);
        QTest::newRow("No, the second the default") << true << unsigned(mbYesNo | mbIconWarning | mbDefButton2)
                                                    << int(QMessageBox::No) << int(QMessageBox::No) << int(idNo);
        QTest::newRow("Escape with Yes the default")
            << false << unsigned(mbYesNo | mbIconWarning) << int(QMessageBox::Yes) << 0 << int(idNo);
        QTest::newRow("Escape on OK and Cancel")
            << true << unsigned(mbOKCancel | mbIconInformation) << int(QMessageBox::Ok) << 0 << int(idCancel);
        QTest::newRow("Retry") << false << unsigned(mbAbortRetryIgnore | mbIconError) << int(QMessageBox::Abort)
                               << int(QMessageBox::Retry) << int(idRetry);
        QTest::newRow("Escape on Abort, Retry and Ignore")
            << true << unsigned(mbAbortRetryIgnore | mbIconError | mbDefButton3) << int(QMessageBox::Ignore) << 0
            << int(idAbort);
    }

    void messageBoxAnswers() {
        QFETCH(bool, fromDialog);
        QFETCH(unsigned, flags);
        QFETCH(int, defaultButton);
        QFETCH(int, press);
        QFETCH(int, answer);
        QString title, text;
        int shownDefault = 0;
        auto ran = WhenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            // standardButton turns the default button widget back into its QMessageBox enum value
            // for the comparison.
            shownDefault = int(box->standardButton(box->defaultButton()));
            if (press == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(QMessageBox::StandardButton(press)), Qt::LeftButton);
        });
        // Both ways in must give the same box; UiMessageBox gets an empty caption, and the title
        // is still expected to be "Brevant".
        const int got = fromDialog ? ShowDialogMessage(nullptr, QStringLiteral("Are you sure?"), flags)
                                   : UiMessageBox("", "Are you sure?", flags);
        QVERIFY(*ran);
        QCOMPARE(title, QStringLiteral("Brevant"));
        QCOMPARE(text, QStringLiteral("Are you sure?"));
        QCOMPARE(shownDefault, defaultButton);
        QCOMPARE(got, answer);
    }
};

// QTEST_MAIN creates the QApplication the dialogs need.
QTEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
