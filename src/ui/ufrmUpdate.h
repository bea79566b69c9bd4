#pragma once
// The update dialog: checks the update server for a newer version and
// installs it. One instance lives from start-up to the end of the program.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/uUpdateChecker.h"

class QAction;
class QTimer;

namespace Ui {
class TfrmUpdate;
}

namespace brevant {

// What the dialog takes from the running program; tests replace parts of it.
struct TUpdateEnvironment {
    std::string ProgramFolder;  // with a trailing separator; empty: the running program's
    std::string UpdateFolder;   // private download folder, with a trailing separator; empty: UpdateDownloadFolder()
    std::vector<std::string> Arguments;  // the program's arguments without its name
    std::string LocalVersion;            // empty: the running program's file version
    // Starts the verified installer; raises when it cannot.
    std::function<void(const TVerifiedInstaller& installer, const std::string& programFolder)> StartInstaller;
    // Ends the program normally once the installer runs.
    std::function<void()> Quit;

    // The running program's values.
    static TUpdateEnvironment Current();
};

class TfrmUpdate : public QDialog {
    Q_OBJECT

public:
    explicit TfrmUpdate(QWidget* parent = nullptr, TUpdateEnvironment environment = TUpdateEnvironment::Current());
    ~TfrmUpdate() override;

    // The instance made at start-up; nullptr before and after.
    static TfrmUpdate* Instance();

    // Runs the check action, so nothing happens while a check runs. The main
    // window calls it each time it is shown.
    void CheckForUpdates();

    const std::string& LocalVersion() const { return FLocalVersion; }
    const std::string& RemoteVersion() const { return FRemoteVersion; }
    const std::string& UpdateFileName() const { return FUpdateFileName; }
    bool DownloadFailed() const { return FDownloadFailed; }
    // The program folder is the user's: the dialog may install.
    bool CanInstall() const { return FCanInstall; }

signals:
    // After each check's result has been shown (tests, the main window).
    void CheckFinished();
    // After a download has ended, installed or not.
    void DownloadFinished(bool installing);

private slots:
    void ACheckUpdatesExecute();
    void AInstallUpdatesExecute();
    void tmrDownloadProgressTimer();

private:
    void FormCreate();
    void BindButton(QAction* action);
    void SetActionImage(const char* name);
    void ShowCheckResult(const std::string& remoteVersion);
    void FinishDownload(TUpdateDownloadResult result, const std::shared_ptr<TVerifiedInstaller>& installer);
    void JoinThreads();

    std::unique_ptr<Ui::TfrmUpdate> ui;
    TUpdateEnvironment FEnvironment;
    std::string FLocalVersion;
    std::string FRemoteVersion;
    std::string FUpdateFileName;
    bool FDownloadFailed = false;
    std::string FCheckFailure;  // why the last check brought no version
    bool FCanInstall = false;
    TUpdateDownloadProgress FProgress;
    QTimer* tmrDownloadProgress = nullptr;
    QAction* FBoundAction = nullptr;
    std::thread FCheckThread;
    std::thread FDownloadThread;
};

}  // namespace brevant
