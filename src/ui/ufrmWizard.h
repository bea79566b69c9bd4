#pragma once
// The first-run wizard: pick up a file, sign in, or register. It runs while
// no account is stored; its result tells the main window what to do next.

#include <QDialog>
#include <QPointer>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "ui/uForms.h"

class QLineEdit;

namespace Ui {
class TfrmWizard;
}

// The result type is shared with the main window's hooks.
using brevant::frrCancel;
using brevant::frrDownloadFile;
using brevant::frrRegistered;
using brevant::TFirsRunResult;

struct TWizardStep {
    int Next = -1;  // -1: the wizard finishes
    int Prev = -1;  // -1: no way back
};
using TWizardSteps = std::vector<TWizardStep>;

class TfrmWizard : public QDialog {
    Q_OBJECT

public:
    enum TPage {
        pgHello = 0,
        pgDownloadFile = 1,
        pgReady = 2,
        pgAccount = 3,
        pgThanks = 4,
        pgNewAccount = 5
    };

    explicit TfrmWizard(QWidget* parent = nullptr);
    ~TfrmWizard() override;

    // Runs the wizard modally.
    TFirsRunResult Execute();
    // Signs in (pgAccount) or registers (pgNewAccount) alone, for the settings'
    // account page: no way back to the welcome page. frrRegistered once the
    // account is stored, frrCancel otherwise.
    TFirsRunResult ExecuteAccount(TPage start);
    // The result of a wizard that has been closed.
    TFirsRunResult Result() const;
    QString DownloadFileID() const;

    TWizardSteps Steps;

    int CurrentPage() const;
    // A web service call is running; the buttons are disabled meanwhile.
    bool Busy() const { return FBusy; }

    // The user name suggested from a first and a last name.
    static QString SuggestedUserName(const QString& firstName, const QString& lastName);

public slots:
    void ANextExecute();
    void ABackExecute();
    void ANextUpdate();
    void ABackUpdate();
    void rbDownloadClick();
    void btnExitClick();
    void btnProxyClick();
    void btnRegClick();
    void btnPasteClick();
    void chkAutorunClick(bool checked);
    void chkNewShowPasswordClick(bool checked);
    void edNewLastNameExit();
    void AccountFieldChange();
    void lblWebSiteClick();
    void lblFAQClick();
    void lblSendAgainClick();

signals:
    // A web service call has ended (with or without success).
    void ServiceCallFinished();

public:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowPage(int page);
    // Page checks; false stops the step silently.
    bool CheckAccountFields();
    bool CheckNewAccountFields();
    // Runs `call` on a worker; `stored` then runs on this thread after a
    // success, and page `next` (or the finish) follows.
    void RunServiceCall(std::function<void()> call, std::function<void()> stored, int next);
    void ServiceCallDone(const std::exception_ptr& error, const std::function<void()>& stored, int next);
    void SetBusy(bool busy);
    void ShowAccountError(QLineEdit* field);

    std::unique_ptr<Ui::TfrmWizard> ui;
    QWidget* shpAccountDetailsError = nullptr;
    bool FBusy = false;
    QPointer<QThread> FWorker;
    QPointer<QWidget> FFocusBefore;
};
