// The update, feedback and report windows, driven as a user would, against
// the reference service's update folder and helpdesk.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <future>

#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "SigningKey.h"
#include "TestSupport.h"
#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "support/uFeedbackThread.h"
#include "transfer/uQzTransferManager.h"
#include "ui/ufrmFeedback.h"
#include "ui/ufrmUpdate.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;
using namespace brevant;

namespace {

// TFakeTransferManager does nothing for any call. Only State matters: a case sets it to
// tmsUploading and puts the manager in the registry to make the update dialog see a running
// transfer.
class TFakeTransferManager : public ITransferManager {
public:
    void StartUpload(const TUploadFileInfo&, TTransferOutcomeSink) override {}
    void StartDownload(const TPickupRequest&, TTransferOutcomeSink) override {}
    void Cancel() override {}
    TTransferManagerState GetState() override { return State; }
    std::int64_t GetTotalBytes() override { return 0; }
    std::int64_t GetTransferred() override { return 0; }
    void WaitForIdle() override {}
    bool WaitForIdle(std::chrono::milliseconds) override { return true; }
    TTransferManagerState State = tmsIdle;
};

// Answers the next modal message box the UI thread shows, noting its text.
struct TModalAnswer {
    QString Text;
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButtons Buttons;
    bool Seen = false;

    // Arm must be called before the action that opens the box, because the box's own event loop
    // blocks that action. The zero-delay timer first fires inside that loop. The poll repeats
    // every 20 ms until a message box is the active modal widget. It then records the text,
    // default button and buttons, ends the box with answer, and stops polling.
    void Arm(QMessageBox::StandardButton answer) {
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, answer, poll] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Text = box->text();
                DefaultButton = box->standardButton(box->defaultButton());
                Buttons = box->standardButtons();
                Seen = true;
                box->done(answer);
                return;
            }
            QTimer::singleShot(20, *poll);
        };
        QTimer::singleShot(0, *poll);
    }
};

// Message boxes of worker threads, through the program's handler. The state is shared with the
// handler: the worker may still be inside it when the test case that waited for it has ended.
struct TThreadBoxes {
    // TState is shared between the handler and the test through a shared pointer. Lock guards
    // Captions and Fulfilled. First is fulfilled at the first box only, because a promise can be
    // set just once, which is what Fulfilled tracks.
    struct TState {
        std::mutex Lock;
        std::vector<std::string> Captions;
        std::promise<void> First;
        bool Fulfilled = false;
    };
    std::shared_ptr<TState> State = std::make_shared<TState>();
    // State is declared before First, so it already exists when the future is taken from its
    // promise.
    std::future<void> First = State->First.get_future();

    // Every message box shown through the program's handler, from any thread, is recorded by
    // caption and answered idNo.
    TThreadBoxes() {
        SetMessageBoxHandler([state = State](const std::string& caption, const std::string&, unsigned) {
            std::lock_guard guard(state->Lock);
            state->Captions.push_back(caption);
            if (!state->Fulfilled) {
                state->Fulfilled = true;
                state->First.set_value();
            }
            return static_cast<int>(idNo);
        });
    }
    // Removing the handler does not free the state: a worker still inside the handler keeps its
    // own copy of the shared pointer.
    ~TThreadBoxes() { SetMessageBoxHandler({}); }

    // Returns an empty string while no box has been shown yet.
    std::string FirstCaption() {
        std::lock_guard guard(State->Lock);
        return State->Captions.empty() ? std::string() : State->Captions.front();
    }
};

// SaveShot does nothing unless BREVANT_SCREENSHOT_DIR is set. Otherwise it shows the window, runs
// pending events and waits 100 ms so the window is painted, then saves folder/name.png. Events may
// therefore run during the call.
void SaveShot(QWidget* window, const QString& name) {
    QString folder = qEnvironmentVariable("BREVANT_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    window->show();
    QApplication::processEvents();
    QTest::qWait(100);
    window->grab().save(folder + "/" + name + ".png");
}

}  // namespace

// The reference service is started once for all cases and serves UpdateFolder. Each case gets a
// fresh registry, network environment, deployment and program folder from init(), and cleanup()
// undoes them.
class SupportDialogsTest : public QObject {
    Q_OBJECT

private:
    // Key signs the update manifests; its public half is published as update-key.pub in the update
    // folder.
    std::unique_ptr<test::TSigningKey> Key;
    std::unique_ptr<test::TTempDir> UpdateFolder;
    std::unique_ptr<test::TReferenceService> Service;
    test::TNetEnvironment Env;
    // Program is replaced in every init(), so files left by one case never reach the next.
    std::unique_ptr<test::TTempDir> Program;

    // The environment points the dialog at the case's program folder, with the update folder under
    // cache/update/ and local version 1.0.0.1. The install and quit hooks only record what would
    // happen.
    TUpdateEnvironment Environment(std::vector<std::string> arguments = {}) {
        TUpdateEnvironment e;
        e.ProgramFolder = Program->Path().string() + "/";
        e.UpdateFolder = Program->Path().string() + "/cache/update/";
        e.Arguments = std::move(arguments);
        e.LocalVersion = "1.0.0.1";
        e.StartInstaller = [this](const TVerifiedInstaller& installer, const std::string& folder) {
            // Recorded as "installer path|folder", e.g. ".../cache/update/BV_Start.exe|<program
            // folder>/".
            InstallerStarted = installer.Path() + "|" + folder;
            // What would run: the bytes behind the descriptor.
            struct stat st {};
            // The bytes are read through the descriptor the dialog handed over, not by path. pread
            // from offset 0 leaves the file position alone, and a short read records "unreadable"
            // instead of partial content.
            fstat(installer.Fd(), &st);
            InstallerBytes.resize(static_cast<std::size_t>(st.st_size));
            if (pread(installer.Fd(), InstallerBytes.data(), InstallerBytes.size(), 0) != st.st_size)
                InstallerBytes = "unreadable";
        };
        e.Quit = [this] { QuitCalled = true; };
        return e;
    }

    // A null text leaves no version.txt at all, which is the "no file" case. An empty string
    // writes an empty file.
    void PublishVersion(const char* text) {
        fs::remove(UpdateFolder->File("version.txt"));
        if (text) test::WriteWholeFile(UpdateFolder->File("version.txt"), text);
    }

    // sign: with a manifest for 1.0.0.2 and its signature, as the release script makes them.
    void PublishInstaller(const std::string& content, bool sign) {
        test::WriteWholeFile(UpdateFolder->File("BV_Start.exe"), content);
        fs::remove(UpdateFolder->File("BV_Start.exe.manifest"));
        fs::remove(UpdateFolder->File("BV_Start.exe.manifest.sig"));
        if (sign) {
            const std::string manifest = test::UpdateManifestFor("1.0.0.2", content);
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.manifest"), manifest);
            auto signature = Key->Sign(manifest);
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.manifest.sig"),
                                 std::string(signature.begin(), signature.end()));
        }
    }

    // A dialog that has checked and found 1.0.0.2 on the server.
    std::unique_ptr<TfrmUpdate> DialogOfferingUpdate() {
        PublishVersion("1.0.0.2");
        auto dialog = std::make_unique<TfrmUpdate>(nullptr, Environment());
        QSignalSpy done(dialog.get(), &TfrmUpdate::CheckFinished);
        dialog->CheckForUpdates();
        if (!done.wait(60000)) return nullptr;
        return dialog;
    }

    std::string InstallerStarted;
    std::string InstallerBytes;
    // QuitCalled and the two strings above are filled only by the hooks set in Environment() and
    // are reset by every init().
    bool QuitCalled = false;

private slots:
    void initTestCase() {
        Key = std::make_unique<test::TSigningKey>();
        UpdateFolder = std::make_unique<test::TTempDir>();
        test::WriteWholeFile(UpdateFolder->File("update-key.pub"), Key->PublicKeyBase64());
        test::TReferenceServiceOptions options;
        options.UpdateDir = UpdateFolder->Path().string();
        Service = std::make_unique<test::TReferenceService>(options);
    }

    void cleanupTestCase() { Service.reset(); }

    // init() wires the registry as the program does at start: the dialogs read logger and settings
    // from it.
    void init() {
        ClearRegistry();
        Env = test::InstallNetEnvironment();
        // This address appears as the requester in the tickets sent to the helpdesk.
        Env.Settings->SetString("EMail", "user@example.com");
        // As the composition root does: the dialogs read the registry.
        Registry().LoggerService = Env.Log;
        Registry().AppSettings = Env.Settings;
        // The deployment is read from the reference service's file, so update and helpdesk
        // requests go to that service.
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        Program = std::make_unique<test::TTempDir>();
        InstallerStarted.clear();
        InstallerBytes.clear();
        QuitCalled = false;
    }

    void cleanup() {
        // Removing the handler after each case keeps a TThreadBoxes or test handler from answering
        // boxes in later cases.
        SetMessageBoxHandler(nullptr);
        SetDeployment(TDeployment());
        ClearRegistry();
    }

    // --- update dialog

    void updateDialogStartsIdle() {
        TfrmUpdate dialog(nullptr, Environment());
        QCOMPARE(dialog.windowTitle(), QString("Software update center"));
        // Instance() returns the dialog currently alive, here the one just built.
        QCOMPARE(TfrmUpdate::Instance(), &dialog);
        auto* comments = dialog.findChild<QLabel*>("lblComments");
        QVERIFY(comments && comments->wordWrap());
        QCOMPARE(comments->text(), QString("Press the \"Check\" button to search for updates"));
        auto* button = dialog.findChild<QPushButton*>("btnCheck");
        QCOMPARE(button->text(), QString("Check"));
        QVERIFY(button->isDefault());
        QVERIFY(dialog.findChild<QProgressBar*>("pbDownload")->isHidden());
        QCOMPARE(dialog.findChild<QTimer*>("tmrDownloadProgress")->interval(), 200);
        QVERIFY(!dialog.findChild<QTimer*>("tmrDownloadProgress")->isActive());
        QCOMPARE(dialog.findChild<QLabel*>("imgAction")->size(), QSize(32, 32));
        // Nothing is known before a check: no "up to date" picture.
        QVERIFY(dialog.findChild<QLabel*>("imgAction")->pixmap().isNull());
        QCOMPARE(dialog.findChild<QLabel*>("Label1")->text(), QString("Stay up to date!"));
        QCOMPARE(dialog.findChild<QLabel*>("Label6")->text(), QString("We are improving Brevant with every version"));
        // UpdateFileName is the update folder from Environment() plus BV_Start.exe.
        QCOMPARE(dialog.UpdateFileName(), Program->Path().string() + "/cache/update/BV_Start.exe");
        QCOMPARE(dialog.LocalVersion(), std::string("1.0.0.1"));
        SaveShot(&dialog, "update-idle");
    }

    // Column conventions: file "-" means no version file, image "" means imgAction's imageName
    // property stays empty, and a comment ending in "*" is matched as a prefix that must be
    // followed by a cause.
    void updateCheckShowsTheResult_data() {
        QTest::addColumn<QString>("file");  // "-": no version file
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("image");  // "" : unchanged
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("shown");
        // A failed check says so, with its cause.
        const QString failed = "Could not check for updates: *";
        QTest::newRow("newer") << "1.0.0.2\r\n"
                               << false << "need_update"
                               << "There is a newer version of Brevant available! Update is required."
                               << "Install updates" << true;
        QTest::newRow("equal") << "1.0.0.1" << false << "most_recent"
                               << "You are using the most recent version of Brevant"
                               << "Check" << false;
        // An older server version counts as up to date; only a newer one offers an update.
        QTest::newRow("older") << "0.9.0.0" << false << "most_recent"
                               << "You are using the most recent version of Brevant"
                               << "Check" << false;
        // An empty version file is not treated as a failed check; it gets its own message.
        QTest::newRow("empty file") << "" << false << ""
                                    << "The update server did not name a version. Please, try again later."
                                    << "Check" << false;
        QTest::newRow("no file") << "-" << false << "" << failed << "Check" << false;
        // UpdateURL points at a free local port, where nothing listens, so the check fails.
        QTest::newRow("unreachable") << "1.0.0.2" << true << "" << failed << "Check" << false;
    }

    void updateCheckShowsTheResult() {
        QFETCH(QString, file);
        QFETCH(bool, unreachable);
        QFETCH(QString, image);
        QFETCH(QString, comment);
        QFETCH(QString, button);
        QFETCH(bool, shown);
        PublishVersion(file == "-" ? nullptr : file.toUtf8().constData());
        if (unreachable) {
            TDeployment d = Deployment();
            d.UpdateURL = "https://127.0.0.1:" + std::to_string(test::FreePort());
            SetDeployment(d);
        }
        TfrmUpdate dialog(nullptr, Environment());
        QSignalSpy done(&dialog, &TfrmUpdate::CheckFinished);
        auto* check = dialog.findChild<QAction*>("ACheckUpdates");
        dialog.CheckForUpdates();
        // Both the action and the button are disabled during the check and enabled again once it
        // has finished.
        QVERIFY(!check->isEnabled());  // no second check while one runs
        QVERIFY(!dialog.findChild<QPushButton*>("btnCheck")->isEnabled());
        QCOMPARE(dialog.findChild<QLabel*>("lblComments")->text(), QString::fromUtf8("Checking for updates\u2026"));
        QVERIFY(done.wait(60000));
        QVERIFY(check->isEnabled());
        QVERIFY(dialog.findChild<QPushButton*>("btnCheck")->isEnabled());
        const QString shownComment = dialog.findChild<QLabel*>("lblComments")->text();
        // The shown text must start with the prefix before "*" and be longer than the whole
        // pattern. For example, "Could not check for updates: " is 29 characters and the pattern
        // 30, so at least two characters of cause must follow.
        if (comment.endsWith('*')) {
            QVERIFY2(shownComment.startsWith(comment.chopped(1)) && shownComment.size() > comment.size(),
                     qPrintable(shownComment));
        } else {
            QCOMPARE(shownComment, comment);
        }
        QCOMPARE(dialog.findChild<QLabel*>("imgAction")->property("imageName").toString(), image);
        QCOMPARE(dialog.findChild<QPushButton*>("btnCheck")->text(), button);
        // The dialog shows itself only when it has found a newer version.
        QCOMPARE(dialog.isVisible(), shown);
        if (shown) SaveShot(&dialog, "update-available");
        if (QByteArray(QTest::currentDataTag()) == "unreachable") SaveShot(&dialog, "update-check-failed");
    }

    void updateOfASystemWideInstallIsLeftToThePackageManager() {
        PublishVersion("1.0.0.2");
        TUpdateEnvironment e = Environment();
        // A program folder that does not exist stands for a program installed system-wide. The
        // dialog must then refuse to install and point to the package manager.
        e.ProgramFolder = "/nonexistent-brevant-folder/";
        TfrmUpdate dialog(nullptr, e);
        QSignalSpy done(&dialog, &TfrmUpdate::CheckFinished);
        dialog.CheckForUpdates();
        QVERIFY(done.wait(60000));
        QVERIFY(!dialog.CanInstall());
        QVERIFY(dialog.findChild<QLabel*>("lblComments")->text().contains("package manager"));
        QCOMPARE(dialog.findChild<QPushButton*>("btnCheck")->text(), QString("Check"));
    }

    // Both the installer in the update folder and one in the program folder are deleted, but only
    // when the dialog is built with the /installed argument.
    void installedArgumentDeletesTheInstaller() {
        // The one downloaded, and one an earlier version left beside the program.
        fs::create_directories(Program->Path() / "cache/update");
        const std::string installer = Program->File("cache/update/BV_Start.exe");
        const std::string earlier = Program->File("BV_Start.exe");
        test::WriteWholeFile(installer, "installer");
        test::WriteWholeFile(earlier, "old installer");
        { TfrmUpdate dialog(nullptr, Environment({"/some/file"})); }
        // Any other argument leaves both installers in place.
        QVERIFY(fs::exists(installer));
        QVERIFY(fs::exists(earlier));
        { TfrmUpdate dialog(nullptr, Environment({"/installed"})); }
        QVERIFY(!fs::exists(installer));
        QVERIFY(!fs::exists(earlier));
    }

    void aTransferBlocksInstalling() {
        auto manager = std::make_shared<TFakeTransferManager>();
        manager->State = tmsUploading;
        // The dialog reads the transfer manager from the registry, so this fake reports a running
        // upload.
        Registry().TransferManager = manager;
        PublishInstaller("#!/bin/sh\n", true);
        auto dialog = DialogOfferingUpdate();
        QVERIFY(dialog);
        // The installer requests made so far, so later ones can be told apart.
        std::size_t before = Service->Requests("/update/BV_Start.exe").size();
        TModalAnswer answer;
        // The answer must be armed before the click because the message box is modal.
        answer.Arm(QMessageBox::Ok);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
        // The box is seen and answered during the click itself, before any download could start.
        QVERIFY(answer.Seen);
        QCOMPARE(answer.Text, QString("Brevant is currently transferring a file\n"
                                      "Please, wait until the transfer has finished and try again"));
        QVERIFY(dialog->findChild<QProgressBar*>("pbDownload")->isHidden());
        QVERIFY(dialog->findChild<QPushButton*>("btnCheck")->isVisible());
        QTest::qWait(300);
        // After a pause, no request for the installer has reached the service.
        QCOMPARE(Service->Requests("/update/BV_Start.exe").size(), before);
    }

    void aSignedInstallerIsStartedAndTheProgramEnds() {
        // Just over 1 MiB (2^20 '#' between the shebang and a newline), large enough for the
        // progress display to run during the download.
        const std::string content = "#!/bin/sh\n" + std::string(1 << 20, '#') + "\n";
        PublishInstaller(content, true);
        auto dialog = DialogOfferingUpdate();
        QVERIFY(dialog);
        QSignalSpy finished(dialog.get(), &TfrmUpdate::DownloadFinished);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
        // Right after the click the progress bar replaces the button and the progress timer runs.
        QVERIFY(dialog->findChild<QProgressBar*>("pbDownload")->isVisible());
        QVERIFY(dialog->findChild<QPushButton*>("btnCheck")->isHidden());
        QVERIFY(dialog->findChild<QTimer*>("tmrDownloadProgress")->isActive());
        SaveShot(dialog.get(), "update-downloading");
        // The screenshot lets events run: the download may have ended during it.
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        // The first argument of the first DownloadFinished emission is true for a successful
        // download.
        QCOMPARE(finished.first().first().toBool(), true);
        // The installer is started from the update file with the program folder, trailing slash
        // included, and the bytes read through its descriptor must be exactly those published.
        QCOMPARE(InstallerStarted, dialog->UpdateFileName() + "|" + Program->Path().string() + "/");
        QVERIFY(InstallerBytes == content);
        QVERIFY(QuitCalled);
        QVERIFY(test::ReadWholeFile(dialog->UpdateFileName()) == content);
        auto* bar = dialog->findChild<QProgressBar*>("pbDownload");
        // The progress bar ends full.
        QCOMPARE(bar->value(), bar->maximum());
    }

    void anUpdateThatCannotBeVerifiedOffersNothingToDownload_data() {
        QTest::addColumn<bool>("older");  // signed, but not newer
        QTest::newRow("unsigned") << false;
        QTest::newRow("an older version, signed") << true;
    }

    void anUpdateThatCannotBeVerifiedOffersNothingToDownload() {
        QFETCH(bool, older);
        // The unsigned installer is published first; the "older" row then overwrites it and adds a
        // manifest and signature.
        PublishInstaller("#!/bin/sh\necho unsigned\n", false);
        if (older) {
            const std::string content = "#!/bin/sh\necho 1.0.0.0\n";
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe"), content);
            const std::string manifest = test::UpdateManifestFor("1.0.0.0", content);
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.manifest"), manifest);
            auto signature = Key->Sign(manifest);
            test::WriteWholeFile(UpdateFolder->File("BV_Start.exe.manifest.sig"),
                                 std::string(signature.begin(), signature.end()));
        }
        auto dialog = DialogOfferingUpdate();
        QVERIFY(dialog);
        QSignalSpy finished(dialog.get(), &TfrmUpdate::DownloadFinished);
        TModalAnswer answer;
        answer.Arm(QMessageBox::Ok);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(answer.Seen, 10000);
        QCOMPARE(answer.Text, QString("The update could not be verified, so it was not installed."));
        // Nothing to download by hand: the same file would be just as unverified.
        QCOMPARE(answer.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(dialog->DownloadFailed());
        QVERIFY(InstallerStarted.empty());
        QVERIFY(!QuitCalled);
        // The unverified file does not remain at the update file's path.
        QVERIFY(!fs::exists(dialog->UpdateFileName()));
        auto* bar = dialog->findChild<QProgressBar*>("pbDownload");
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(dialog->findChild<QPushButton*>("btnCheck")->isHidden());
    }

    void aFailedDownloadOffersTheManualDownload() {
        PublishInstaller("#!/bin/sh\necho signed\n", true);
        auto dialog = DialogOfferingUpdate();
        QVERIFY(dialog);
        // Signed, but the installer itself cannot be had.
        fs::remove(UpdateFolder->File("BV_Start.exe"));
        QSignalSpy finished(dialog.get(), &TfrmUpdate::DownloadFinished);
        TModalAnswer answer;
        // The answer No turns down the manual download; that button must also be the default.
        answer.Arm(QMessageBox::No);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnCheck"), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(answer.Seen, 10000);
        QCOMPARE(answer.Text, QString("There was an error while downloading updates.\n"
                                      "Would you like to download updates manually?"));
        QCOMPARE(answer.DefaultButton, QMessageBox::No);
        QVERIFY(dialog->DownloadFailed());
        QVERIFY(InstallerStarted.empty());
        // A failed download leaves no file at the update file's path and starts nothing.
        QVERIFY(!fs::exists(dialog->UpdateFileName()));
    }

    // --- feedback dialog

    void feedbackWithoutAnErrorStartsEmpty() {
        // No error is given, so the dialog opens as plain feedback with normal priority.
        TfrmFeedback dialog(false, {}, {});
        QCOMPARE(dialog.windowTitle(), QString("Feedback?"));
        auto* type = dialog.findChild<QComboBox*>("cbTicketTypeID");
        auto* priority = dialog.findChild<QComboBox*>("cbPriorityID");
        // Four ticket types with "Problem" at index 3, and five priorities with "VERY URGENT" at
        // index 4.
        QCOMPARE(type->count(), 4);
        QCOMPARE(type->itemText(3), QString("Problem"));
        QCOMPARE(priority->count(), 5);
        QCOMPARE(priority->itemText(4), QString("VERY URGENT"));
        QCOMPARE(type->currentText(), QString("Feedback"));
        QCOMPARE(priority->currentText(), QString("Normal"));
        QVERIFY(dialog.findChild<QLineEdit*>("edtSubject")->text().isEmpty());
        QCOMPARE(dialog.findChild<QLineEdit*>("edtSubject")->placeholderText(),
                 QString("Like, \"How can I send a folder?\""));
        QVERIFY(dialog.findChild<QPlainTextEdit*>("memDescription")->toPlainText().isEmpty());
        QVERIFY(dialog.findChild<QCheckBox*>("chkIncludeReport")->isChecked());
        QVERIFY(dialog.findChild<QPushButton*>("btnSendFeedback")->isDefault());
        // Without an error the report starts with the date line and holds a "Log:" section with
        // CRLF line ends.
        QVERIFY(dialog.Report.rfind("Current date/time: ", 0) == 0);
        QVERIFY(dialog.Report.find("\r\nLog:\r\n") != std::string::npos);
        SaveShot(&dialog, "feedback");
    }

    void feedbackForAnErrorPreselectsAnIncident() {
        Env.Log->Add("TMain", "something happened");
        // For an error, the type becomes Incident, the priority Urgent, and the subject the
        // error's message.
        TfrmFeedback dialog(true, "EConvertError", "'abc' is not a valid integer value");
        QCOMPARE(dialog.findChild<QComboBox*>("cbTicketTypeID")->currentText(), QString("Incident"));
        QCOMPARE(dialog.findChild<QComboBox*>("cbPriorityID")->currentText(), QString("Urgent"));
        QCOMPARE(dialog.findChild<QLineEdit*>("edtSubject")->text(), QString("'abc' is not a valid integer value"));
        // The report starts with "class: message", then an empty line, then the date line; the
        // lines logged before the dialog was built appear after "Log:".
        QVERIFY(dialog.Report.rfind("EConvertError: 'abc' is not a valid integer value\r\n\r\nCurrent date/time: ",
                                    0) == 0);
        auto log = dialog.Report.find("\r\nLog:\r\n");
        QVERIFY(log != std::string::npos);
        QVERIFY(dialog.Report.find("something happened", log) != std::string::npos);
    }

    void sendingNeedsBothTexts() {
        TfrmFeedback dialog(false, {}, {});
        dialog.show();
        auto* subject = dialog.findChild<QLineEdit*>("edtSubject");
        auto* description = dialog.findChild<QPlainTextEdit*>("memDescription");
        auto* subjectLabel = dialog.findChild<QLabel*>("lblSubject");
        auto* descriptionLabel = dialog.findChild<QLabel*>("lblDescription");
        // Only the subject is filled, so sending must keep the dialog open and mark just the
        // description label in red.
        QTest::keyClicks(subject, "Cannot send");
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnSendFeedback"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(descriptionLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(subjectLabel->palette().color(QPalette::WindowText) != QColor(Qt::red));
        QTest::keyClicks(description, "x");
        // Typing into the description clears its mark at once, and clearing the subject marks that
        // label at once, without another send.
        QVERIFY(descriptionLabel->palette().color(QPalette::WindowText) != QColor(Qt::red));
        subject->clear();
        QCOMPARE(subjectLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
        QTest::keyClicks(subject, "again");
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnSendFeedback"), Qt::LeftButton);
        // With both texts filled, sending accepts the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void viewItShowsTheReport() {
        TfrmFeedback dialog(true, "EUserError", "bad <thing> & more");
        QString seen;
        QSize size;
        QString title;
        bool readOnly = false, fixedPitch = false;
        // The zero-delay timer is posted before ShowReport and fires inside the report window's
        // modal loop. Closing that window lets ShowReport return to the checks below.
        QTimer::singleShot(0, [&] {
            auto* window = QApplication::activeModalWidget();
            if (!window || window->objectName() != "frmReport") return;
            title = window->windowTitle();
            size = window->size();
            auto* text = window->findChild<QPlainTextEdit*>("memReport");
            seen = text->toPlainText();
            readOnly = text->isReadOnly();
            fixedPitch = QFontInfo(text->font()).fixedPitch();
            SaveShot(window, "report");
            window->close();
        });
        dialog.ShowReport();
        QCOMPARE(title, QString("Report"));
        QCOMPARE(size, QSize(600, 500));
        QVERIFY(readOnly);
        QVERIFY(fixedPitch);
        // The window shows the report with each CRLF turned into a line feed, and the markup-like
        // error text appears as plain text.
        QCOMPARE(seen, QString::fromStdString(dialog.Report).replace("\r\n", "\n"));
    }

    void theReportBoxSaysWhatIsAttached() {
        TfrmFeedback dialog(false, {}, {});
        QCOMPARE(dialog.findChild<QCheckBox*>("chkIncludeReport")->text(),
                 QString("Include system information and this session's log"));
        // No label may describe the attached report as anonymous.
        for (auto* label : dialog.findChildren<QLabel*>())
            QVERIFY2(!label->text().contains("anonymous", Qt::CaseInsensitive), qPrintable(label->text()));
        QVERIFY(dialog.findChild<QLabel*>("lblAttachmentNote")->text().contains("without passwords, pickup codes"));
    }

    // HOME is tried with and without a trailing slash; both must be replaced by "~".
    void theReportWritesTheHomeFolderAsATilde_data() {
        QTest::addColumn<QString>("home");  // as HOME says it
        QTest::newRow("plain") << "";
        QTest::newRow("trailing slash") << "/";
    }

    void theReportWritesTheHomeFolderAsATilde() {
        QFETCH(QString, home);
        test::TTempDir folder;
        const std::string homeFolder = folder.Path().string();
        const QByteArray oldHome = qgetenv("HOME");
        // HOME is changed only while the dialog is built, because the report is made in the
        // constructor; it is restored right after.
        qputenv("HOME", QByteArray::fromStdString(homeFolder) + home.toUtf8());
        Env.Log->Add("TQzDownloader", "Downloading into " + homeFolder + "/Downloads/report.pdf");
        Env.Log->Add("TMain", "Settings in \"" + homeFolder + "\", neighbour " + homeFolder + "x/y");
        TfrmFeedback dialog(true, "EInOutError", "Cannot open " + homeFolder + "/a b.txt");
        qputenv("HOME", oldHome);
        const std::string& report = dialog.Report;
        QVERIFY(report.find("EInOutError: Cannot open ~/a b.txt\r\n") == 0);
        QVERIFY(report.find("Downloading into ~/Downloads/report.pdf\r\n") != std::string::npos);
        // The home folder standing alone in quotes becomes "~". A name that only starts with the
        // folder's text, like ".../homex/y", is left as it is.
        QVERIFY(report.find("Settings in \"~\", neighbour " + homeFolder + "x/y") != std::string::npos);
        // No "home folder/" remains anywhere in the report.
        QCOMPARE(report.find(homeFolder + "/"), std::string::npos);
        // The ticket carries the same text.
        QCOMPARE(dialog.CreateFeedbackThread()->Report, report);
    }

    // Examples: the invalid byte 0xE9 becomes "<0xE9>". A cut UTF-8 sequence shows each byte the
    // same way. Lone \n and \r both become CRLF. ESC and the U+202E and U+2028 characters are
    // written as code points, while tab and valid UTF-8 pass unchanged.
    void viewItShowsExactlyWhatIsSent_data() {
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<QByteArray>("inReport");
        QTest::newRow("plain") << QByteArray("copied 5 MB") << QByteArray("copied 5 MB");
        QTest::newRow("not UTF-8") << QByteArray("file caf\xe9.txt") << QByteArray("file caf<0xE9>.txt");
        QTest::newRow("cut sequence") << QByteArray("x\xe2\x82") << QByteArray("x<0xE2><0x82>");
        QTest::newRow("line feed alone") << QByteArray("one\ntwo\rthree") << QByteArray("one\r\ntwo\r\nthree");
        QTest::newRow("escape sequence") << QByteArray("\x1b[31mred") << QByteArray("<U+001B>[31mred");
        QTest::newRow("direction override") << QByteArray(
                                                   "gpj.\xe2\x80\xae"
                                                   "exe")
                                            << QByteArray("gpj.<U+202E>exe");
        QTest::newRow("line separator") << QByteArray(
                                               "a\xe2\x80\xa8"
                                               "b")
                                        << QByteArray("a<U+2028>b");
        QTest::newRow("tab and umlaut") << QByteArray("Zo\xc3\xab\tok") << QByteArray("Zo\xc3\xab\tok");
    }

    void viewItShowsExactlyWhatIsSent() {
        QFETCH(QByteArray, logged);
        QFETCH(QByteArray, inReport);
        Env.Log->Add("TMain", logged.toStdString());
        TfrmFeedback dialog(false, {}, {});
        QString seen;
        // The timer fires inside the report window's modal loop, takes its text and closes it so
        // ShowReport returns.
        QTimer::singleShot(0, [&] {
            auto* window = QApplication::activeModalWidget();
            if (!window || window->objectName() != "frmReport") return;
            seen = window->findChild<QPlainTextEdit*>("memReport")->toPlainText();
            window->close();
        });
        dialog.ShowReport();
        const std::string sent = dialog.CreateFeedbackThread()->Report;
        // Line feeds turned back into CRLF must give byte for byte the report the feedback thread
        // would send, and the logged line must appear there as "[TMain] " plus its cleaned text.
        QCOMPARE(seen.replace("\n", "\r\n").toUtf8(), QByteArray::fromStdString(sent));
        QVERIFY2(sent.find("[TMain] " + inReport.toStdString() + "\r\n") != std::string::npos, sent.c_str());
    }

    void feedbackReachesTheHelpdesk_data() {
        QTest::addColumn<bool>("withReport");
        QTest::newRow("with the report") << true;
        QTest::newRow("without the report") << false;
    }

    void feedbackReachesTheHelpdesk() {
        QFETCH(bool, withReport);
        // The handler is installed before sending, so the worker's "Feedback was sent" box is
        // caught and answered.
        TThreadBoxes boxes;
        // Requests from earlier cases are counted first, so only this case's requests are
        // compared.
        std::size_t uploadsBefore = Service->Requests("/helpdesk/uploads.xml").size();
        std::size_t ticketsBefore = Service->Requests("/helpdesk/tickets.xml").size();
        // The timer fires inside Execute's modal loop. It picks the type at index 3, fills the
        // description and sends. If the subject does not hold the error's message, it sends
        // nothing.
        QTimer::singleShot(0, [withReport] {
            auto* dialog = qobject_cast<TfrmFeedback*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->findChild<QComboBox*>("cbTicketTypeID")->setCurrentIndex(3);
            // The error's message is there already.
            if (dialog->findChild<QLineEdit*>("edtSubject")->text() != "a < b & c") return;
            QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("memDescription"), "it <crashed> & burned");
            if (!withReport) dialog->findChild<QCheckBox*>("chkIncludeReport")->setChecked(false);
            QTest::mouseClick(dialog->findChild<QPushButton*>("btnSendFeedback"), Qt::LeftButton);
        });
        const EConvertError error("a < b & c");
        TfrmFeedback::Execute(&error);
        // The ticket is sent by a worker thread; its first message box, up to 120 s later, marks
        // the end of the send.
        QVERIFY(boxes.First.wait_for(std::chrono::seconds(120)) == std::future_status::ready);
        QCOMPARE(boxes.FirstCaption(), std::string("Feedback was sent"));

        auto uploads = Service->Requests("/helpdesk/uploads.xml");
        auto tickets = Service->Requests("/helpdesk/tickets.xml");
        // The report goes up as one upload only when its box is ticked; exactly one ticket is sent
        // either way.
        QCOMPARE(uploads.size() - uploadsBefore, std::size_t(withReport ? 1 : 0));
        QCOMPARE(tickets.size() - ticketsBefore, std::size_t(1));
        const std::string& body = tickets.back().Body;
        // The ticket XML escapes <, > and & in both subject and description.
        QVERIFY(body.find("<subject>a &lt; b &amp; c</subject>") != std::string::npos);
        QVERIFY(body.find("<description>it &lt;crashed&gt; &amp; burned</description>") != std::string::npos);
        QVERIFY(body.find("<requester-email>user@example.com</requester-email>") != std::string::npos);
        // The type picked at index 3 is sent as ticket-type-id 3, along with priority-id 3.
        QVERIFY(body.find("<ticket-type-id>3</ticket-type-id><priority-id>3</priority-id>") != std::string::npos);
        // The ticket lists uploads only when the report was attached, and the upload starts with
        // the error line.
        QCOMPARE(body.find("<uploads>") != std::string::npos, withReport);
        if (withReport) {
            QVERIFY(uploads.back().Body.rfind("EConvertError: a < b & c\r\n\r\n", 0) == 0);
        }
        // No log line may contain the helpdesk password.
        for (const auto& line : Env.Log->Lines())
            QVERIFY2(line.find(Service->HelpdeskPassword()) == std::string::npos, line.c_str());
    }
};

int main(int argc, char** argv) {
    // A full QApplication is needed because the dialogs are widgets created in this process.
    QApplication app(argc, argv);
    SupportDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SupportDialogsTest.moc"
