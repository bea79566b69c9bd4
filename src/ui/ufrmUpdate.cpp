/*
 * Checks the deployment's update server for a newer version and, when one exists and the program
 * folder can be updated, downloads and verifies the installer, starts it and quits. Checks and
 * downloads each run on a std::thread that posts its result back to the GUI thread with a queued
 * invokeMethod, where ShowCheckResult or FinishDownload updates the window. FProgress is shared
 * between the download thread and a 200 ms timer that draws the progress bar, and it also carries
 * the cancel flag. The single button mirrors whichever action is bound: first the check, then the
 * install once an update is found.
 */
#include "ufrmUpdate.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "app/uServiceRegistry.h"
#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "transfer/uQzTransferManager.h"
#include "ui/uFormSupport.h"
#include "ui_ufrmUpdate.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Set at the end of construction and cleared only by that same dialog's destructor, so destroying
// an older dialog leaves a newer one's pointer in place.
TfrmUpdate* GInstance = nullptr;

// Message texts keep the CR LF of the program's other boxes; a label wants LF.
QString BoxText(const char* text) { return QString::fromUtf8(text).replace("\r\n", "\n"); }

// With no transfer manager registered, nothing counts as running and installing may go ahead.
bool TransferRunning() {
    auto manager = Registry().TransferManager;
    return manager && manager->GetState() != tmsIdle;
}

// Passes the check's lines on to the log and keeps the last one, which
// names the cause when the check fails.
class TCheckLog : public ILogger {
public:
    // Print dereferences FLog without a check, so the logger passed in must not be null.
    explicit TCheckLog(std::shared_ptr<ILogger> log) : FLog(std::move(log)) {}
    void Print(const std::string& logMessage) override {
        FLog->Print(logMessage);
        // The opening line says what starts, not why it failed.
        if (logMessage != "Checking for new version...") FLast = logMessage;
    }
    using ILogger::Print;
    // "ENetworkError: Could not connect" reads as "Could not connect".
    std::string Cause() const {
        // Only a last line that starts with 'E' and contains ": " is cut: "ETimeout: 30 s" gives
        // "30 s", while "Timeout: 30 s" and "ENoColon" come back whole.
        const std::size_t colon = FLast.find(": ");
        return colon != std::string::npos && !FLast.empty() && FLast[0] == 'E' ? FLast.substr(colon + 2) : FLast;
    }

private:
    std::shared_ptr<ILogger> FLog;
    std::string FLast;
};

// The deployment's update server, through the user's proxy as it stands when a request starts.
TUpdateServer CurrentUpdateServer() {
    // Built afresh for every check and download, so a proxy changed in the settings applies to the
    // next request; with no settings registered, Proxy keeps its default.
    TUpdateServer server;
    server.BaseURL = Deployment().UpdateURL;
    server.CACertFile = Deployment().CACertFile;
    if (auto settings = Registry().AppSettings) server.Proxy = ProxyChoiceOf(*settings);
    return server;
}

}  // namespace

TUpdateEnvironment TUpdateEnvironment::Current() {
    TUpdateEnvironment e;
    e.ProgramFolder = brevant::ProgramFolder();
    const QStringList args = QCoreApplication::arguments();
    // Index 0 is the program's own path and is skipped; FormCreate passes these arguments to
    // DeleteInstallerAfterUpdate.
    for (int i = 1; i < args.size(); ++i) e.Arguments.push_back(args[i].toStdString());
    e.LocalVersion = GetFileVersionString(ProgramPath());
    e.StartInstaller = &brevant::StartInstaller;
    e.Quit = [] { QCoreApplication::quit(); };
    return e;
}

// The environment supplies the folders, local version and arguments, and the install and quit
// calls that FinishDownload uses.
TfrmUpdate::TfrmUpdate(QWidget* parent, TUpdateEnvironment environment)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmUpdate>()),
      FEnvironment(std::move(environment)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui::MakeHeaderPanel(ui->Panel1);
    QFont bold = ui->Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    ui->Label1->setFont(bold);
    ui->Image1->setPixmap(QPixmap(":/images/update_header.png"));
    ui->Image1->setAccessibleName("Software update");
    // Nothing is known before a check: no "up to date" picture yet.
    ui->imgAction->clear();

    tmrDownloadProgress = new QTimer(this);
    tmrDownloadProgress->setObjectName("tmrDownloadProgress");
    // Started only when a download begins and stopped in FinishDownload.
    tmrDownloadProgress->setInterval(200);
    connect(tmrDownloadProgress, &QTimer::timeout, this, &TfrmUpdate::tmrDownloadProgressTimer);
    connect(ui->ACheckUpdates, &QAction::triggered, this, &TfrmUpdate::ACheckUpdatesExecute);
    connect(ui->AInstallUpdates, &QAction::triggered, this, &TfrmUpdate::AInstallUpdatesExecute);
    // Triggers whichever action is bound at the moment of the click.
    connect(ui->btnCheck, &QPushButton::clicked, this, [this] {
        if (FBoundAction) FBoundAction->trigger();
    });
    BindButton(ui->ACheckUpdates);

    adjustSize();
    // At least 420 px wide, with the height fixed to the content; ShowCheckResult fits the height
    // again after each check.
    setFixedSize(std::max(width(), 420), height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
    GInstance = this;
}

TfrmUpdate::~TfrmUpdate() {
    if (GInstance == this) GInstance = nullptr;
    // Both worker threads are handed FProgress, so the cancel flag is raised before the joins.
    // Queued results aimed at this dialog are dropped by Qt once it is destroyed.
    FProgress.Cancel = true;
    JoinThreads();
}

TfrmUpdate* TfrmUpdate::Instance() { return GInstance; }

void TfrmUpdate::FormCreate() {
    // Only empty fields are filled, so values given in the environment win.
    if (FEnvironment.LocalVersion.empty()) FEnvironment.LocalVersion = GetFileVersionString(ProgramPath());
    if (FEnvironment.UpdateFolder.empty()) FEnvironment.UpdateFolder = UpdateDownloadFolder();
    FLocalVersion = FEnvironment.LocalVersion;
    FUpdateFileName = UpdateFileNameIn(FEnvironment.UpdateFolder);
    // An update has just been installed: its installer is no longer needed,
    // nor one that an earlier version left in the program's folder.
    DeleteInstallerAfterUpdate(FEnvironment.Arguments, FUpdateFileName);
    DeleteInstallerAfterUpdate(FEnvironment.Arguments, UpdateFileNameIn(FEnvironment.ProgramFolder));
}

// The old action's changed connections to this dialog are removed first; otherwise its later
// changes would keep rewriting the button.
void TfrmUpdate::BindButton(QAction* action) {
    if (FBoundAction) disconnect(FBoundAction, &QAction::changed, this, nullptr);
    FBoundAction = action;
    auto sync = [this] {
        ui->btnCheck->setText(FBoundAction->text());
        ui->btnCheck->setEnabled(FBoundAction->isEnabled());
    };
    connect(action, &QAction::changed, this, sync);
    // Run once now so the button matches the new action at once, not only after its next change.
    sync();
}

void TfrmUpdate::SetActionImage(const char* name) {
    ui->imgAction->setPixmap(QPixmap(QString(":/images/%1.png").arg(name)));
    ui->imgAction->setProperty("imageName", name);
    // Any name other than "need_update" is read out as "Up to date".
    ui->imgAction->setAccessibleName(std::string(name) == "need_update" ? "Update available" : "Up to date");
}

void TfrmUpdate::JoinThreads() {
    if (FCheckThread.joinable()) FCheckThread.join();
    if (FDownloadThread.joinable()) FDownloadThread.join();
}

void TfrmUpdate::CheckForUpdates() { ui->ACheckUpdates->trigger(); }

void TfrmUpdate::ACheckUpdatesExecute() {
    // Disabled for the whole check, so that a second one cannot start.
    ui->ACheckUpdates->setEnabled(false);
    FRemoteVersion.clear();
    ui->lblComments->setStyleSheet(QString());
    ui->lblComments->setText(QString::fromUtf8("Checking for updates\u2026"));
    ui->imgAction->clear();
    ui->imgAction->setProperty("imageName", QString());
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // check is joined first.
    if (FCheckThread.joinable()) FCheckThread.join();
    // Taken on the GUI thread and copied into the thread, which reads no settings itself.
    const TUpdateServer server = CurrentUpdateServer();
    FCheckThread = std::thread([this, server] {
        TCheckLog log(CreateLogger("TVersionCheckerThread"));
        std::string remote = FetchRemoteVersion(server, log, &FProgress.Cancel);
        // A cause is kept only when no version came back; a successful check clears any earlier
        // failure through FCheckFailure.
        const std::string cause = remote.empty() ? log.Cause() : std::string();
        QMetaObject::invokeMethod(
            this,
            [this, remote, cause] {
                // Set before ShowCheckResult runs, because the failure branch reads it.
                FCheckFailure = cause;
                ShowCheckResult(remote);
            },
            Qt::QueuedConnection);
    });
}

void TfrmUpdate::ShowCheckResult(const std::string& remoteVersion) {
    FRemoteVersion = remoteVersion;
    ui->ACheckUpdates->setEnabled(true);
    switch (EvaluateUpdateCheck(FLocalVersion, FRemoteVersion)) {
        case TUpdateCheckResult::ucrUnchanged:
            // The check failed (or the server had nothing to say): say so, with the cause.
            ui->lblComments->setStyleSheet(QStringLiteral("color: #c01818;"));
            ui->lblComments->setText(
                FCheckFailure.empty()
                    ? QStringLiteral("The update server did not name a version. Please, try again later.")
                    : QStringLiteral("Could not check for updates: %1").arg(QString::fromStdString(FCheckFailure)));
            break;
        case TUpdateCheckResult::ucrCurrent:
            SetActionImage("most_recent");
            ui->lblComments->setText("You are using the most recent version of Brevant");
            break;
        case TUpdateCheckResult::ucrNeedsUpdate:
            SetActionImage("need_update");
            // Stored in FCanInstall; only when it is true does the button switch to the install
            // action.
            FCanInstall = CanUpdateProgramFolder(FEnvironment.ProgramFolder);
            if (FCanInstall) {
                ui->lblComments->setText("There is a newer version of Brevant available! Update is required.");
                BindButton(ui->AInstallUpdates);
                // Brings the dialog forward even when the check was triggered through
                // CheckForUpdates while the dialog was hidden.
                show();
                raise();
                activateWindow();
            } else {
                // A system-wide install: the package manager brings the new version.
                ui->lblComments->setText(
                    "There is a newer version of Brevant available! Brevant is installed for all users of this "
                    "computer, so updates come through the system's package manager.");
            }
            break;
    }
    // A longer text (a failure's cause) gets the lines it needs.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    adjustSize();
    // Height is fixed again after the fit, so the user cannot resize it.
    setFixedHeight(height());
    // Emitted for every outcome, failures included.
    emit CheckFinished();
}

void TfrmUpdate::AInstallUpdatesExecute() {
    if (TransferRunning()) {
        QMessageBox::warning(this, ApplicationTitle,
                             BoxText("Brevant is currently transferring a file\r\n"
                                     "Please, wait until the transfer has finished and try again"));
        return;
    }
    // Maximum 1 with value 0 shows an empty bar until the first timer tick.
    ui->pbDownload->setMaximum(1);
    ui->pbDownload->setValue(0);
    ui->pbDownload->show();
    ui->btnCheck->hide();
    FDownloadFailed = false;
    // -1 marks the size as unknown; the timer then uses the received count as the maximum.
    FProgress.Expected = -1;
    FProgress.Received = 0;
    tmrDownloadProgress->start();
    if (FDownloadThread.joinable()) FDownloadThread.join();
    const TUpdateServer server = CurrentUpdateServer();
    // The key, target and version are copied so that the thread touches no dialog member except
    // FProgress.
    const std::string key = Deployment().UpdatePublicKey;
    const std::string target = FUpdateFileName;
    const std::string local = FLocalVersion;
    FDownloadThread = std::thread([this, server, key, target, local] {
        auto log = CreateLogger("TUpdateDownloadThread");
        // Shared so that it outlives the thread and reaches FinishDownload on the GUI thread.
        auto installer = std::make_shared<TVerifiedInstaller>();
        TUpdateDownloadResult result = DownloadUpdate(server, target, local, key, FProgress, *log, *installer);
        QMetaObject::invokeMethod(
            this, [this, result, installer] { FinishDownload(result, installer); }, Qt::QueuedConnection);
    });
}

void TfrmUpdate::tmrDownloadProgressTimer() {
    std::int64_t received = FProgress.Received;
    std::int64_t expected = FProgress.Expected;
    // With the size unknown, the maximum equals the received count and the bar stays full while
    // bytes arrive.
    std::int64_t maximum = expected > 0 ? expected : received;
    // A progress bar counts in int: large installers are shown in KiB.
    while (maximum > INT_MAX) {
        maximum /= 1024;
        received /= 1024;
    }
    // A maximum of at least 1 keeps the bar out of its busy mode when nothing has arrived yet.
    ui->pbDownload->setMaximum(static_cast<int>(std::max<std::int64_t>(maximum, 1)));
    ui->pbDownload->setValue(static_cast<int>(std::min(received, maximum)));
}

void TfrmUpdate::FinishDownload(TUpdateDownloadResult result, const std::shared_ptr<TVerifiedInstaller>& installer) {
    tmrDownloadProgress->stop();
    ui->pbDownload->setMaximum(1);
    ui->pbDownload->setValue(1);
    // On success the installer is started, a success signal is sent and the program quits; an
    // exception from StartInstaller is logged and falls through to the failure path below.
    if (result == TUpdateDownloadResult::udrVerified) {
        try {
            FEnvironment.StartInstaller(*installer, FEnvironment.ProgramFolder);
            emit DownloadFinished(true);
            FEnvironment.Quit();
            return;
        } catch (const std::exception& e) {
            CreateLogger("TUpdateDownloadThread")->Print("%s: %s", ExceptionClassName(e), std::string(e.what()));
        }
    }
    // Reached on every failure, including a verified file whose installer could not be started.
    installer->Reset();
    FDownloadFailed = true;
    emit DownloadFinished(false);
    // Only the unverified case skips the offer to download by hand; every other failure gets it.
    if (result == TUpdateDownloadResult::udrNotVerified) {
        // The same file by hand would be just as unverified: nothing is offered.
        QMessageBox box(QMessageBox::Warning, ApplicationTitle,
                        QStringLiteral("The update could not be verified, so it was not installed."), QMessageBox::Ok,
                        this);
        box.setObjectName("boxNotVerified");
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle,
                    BoxText("There was an error while downloading updates.\r\n"
                            "Would you like to download updates manually?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("boxManualDownload");
    // No is the default, so pressing Enter opens no browser.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) ShellOpen(Deployment().UpdateURL + UpdateInstallerPath);
}

}  // namespace brevant
