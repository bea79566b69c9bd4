/*
 * Runs the first-run wizard and the stand-alone account dialog on one page stack, moving by the
 * Steps table of Next/Prev page indices instead of fixed order. The checked radio button rewrites
 * the welcome page's Next and the thank-you page's Prev through rbDownloadClick. ANextExecute
 * either moves along the table (accepting at -1) or, on the two account pages, validates the
 * fields and hands a web service call to RunServiceCall. That call runs on a worker while FBusy
 * blocks navigation and closing, and ServiceCallDone then stores the account and moves on. Result
 * turns the dialog's outcome and the chosen radio into the run result.
 */
#include "ufrmWizard.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QThread>
#include <QUrl>

#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "net/uWebService.h"
#include "platform/uPlatform.h"
#include "uFormSupport.h"
#include "ufrmProxySettings.h"
#include "ui_ufrmWizard.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

using namespace brevant;

namespace {

// Label passed to Guarded and HandleError so reported errors name this dialog.
constexpr const char* Where = "TfrmWizard";

// Copies are taken before worker calls start, so the worker never reads a widget; Qt widgets
// belong to the GUI thread.
std::string S(const QString& s) { return s.toStdString(); }

// Raises instead of dereferencing an empty registry slot; callers run inside Guarded, which
// reports the error.
TAppSettings& Settings() {
    if (!Registry().AppSettings) throw Exception("The settings store is not available");
    return *Registry().AppSettings;
}

// Returns a shared_ptr copy, so a worker lambda holding it keeps the service alive for the whole
// call.
std::shared_ptr<IWebService> WebService() {
    auto service = Registry().WebService;
    if (!service) throw Exception("The web service is not available");
    return service;
}

// Trailing slashes are stripped so appending "/faq/" gives exactly one separator; a site ending in
// "//" loses both.
std::string SiteAddress() {
    std::string site = Deployment().WebSite;
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site;
}

// The red frame drawn around the account fields; clicks pass through it.
class TErrorFrame : public QWidget {
public:
    // Transparent to the mouse so the line edits under the frame still get clicks; no system
    // background, so only the outline covers them.
    explicit TErrorFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A 2-pixel pen on a rectangle inset by 1 keeps the whole stroke inside the widget, so no
        // edge is clipped.
        p.setPen(QPen(QColor(0xe0, 0x20, 0x20), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

}  // namespace

TfrmWizard::TfrmWizard(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmWizard>()) {
    ui->setupUi(this);
    // Title bar with minimize and close buttons only; CustomizeWindowHint drops the other default
    // buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(503, 377);

    ui::MakeHeaderPanel(ui->pnlHeader);
    QFont title = ui->lblTitle->font();
    title.setPixelSize(20);
    ui->lblTitle->setFont(title);
    ui->imgLogo->setPixmap(ui::ArtworkPixmap(QStringLiteral("wizard_logo")));
    ui->imgReady->setPixmap(ui::ArtworkPixmap(QStringLiteral("wizard_ready")));
    ui->imgMenuButton->setPixmap(ui::ArtworkPixmap(QStringLiteral("wizard_menu_button")));
    for (QLabel* picture : {ui->imgLogo, ui->imgReady, ui->imgMenuButton})
        picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    for (QLabel* heading :
         {ui->lblHeading0, ui->lblHeading1, ui->lblHeading2, ui->lblHeading3, ui->lblHeading4, ui->lblHeading5}) {
        QFont font = heading->font();
        font.setPixelSize(15);
        font.setBold(true);
        heading->setFont(font);
    }
    QPalette red = ui->lblAccountDetailsError->palette();
    red.setColor(QPalette::WindowText, QColor(0xd0, 0x10, 0x10));
    ui->lblAccountDetailsError->setPalette(red);
    ui->lblNewAccountDetailsError->setPalette(red);

    const QString site = QString::fromStdString(SiteAddress());
    // A bare name without a scheme parses as a path with an empty host; the whole string is then
    // shown instead.
    const QString siteName = QUrl(site).host().isEmpty() ? site : QUrl(site).host();
    ui->rbAccount->setText(ui->rbAccount->text() + QLatin1Char(' ') + siteName);
    ui->rbNewAccount->setText(ui->rbNewAccount->text() + QLatin1Char(' ') + siteName + QStringLiteral(" account"));
    ui->lblWebSite->setText(ui::LinkText(siteName));
    ui->lblFAQ->setText(ui::LinkText(ui->lblFAQ->text()));
    ui->lblSendAgain->setText(ui::LinkText(ui->lblSendAgain->text()));

    // The frame is a child of the fields panel and stays hidden until ShowAccountError. The filter
    // on the panel resizes it with the panel. The filter on the last-name field catches focus-out
    // to suggest a user name.
    shpAccountDetailsError = new TErrorFrame(ui->pnlAccountFields);
    shpAccountDetailsError->setObjectName(QStringLiteral("shpAccountDetailsError"));
    shpAccountDetailsError->hide();
    ui->pnlAccountFields->installEventFilter(this);
    ui->edNewLastName->installEventFilter(this);

    // Buttons only trigger the actions, and each action's changed signal copies its text and
    // enabled state back to its button. ANextUpdate and ABackUpdate therefore only need to touch
    // the actions.
    connect(ui->btnNext, &QPushButton::clicked, ui->ANext, &QAction::trigger);
    connect(ui->btnBack, &QPushButton::clicked, ui->ABack, &QAction::trigger);
    connect(ui->ANext, &QAction::triggered, this, &TfrmWizard::ANextExecute);
    connect(ui->ABack, &QAction::triggered, this, &TfrmWizard::ABackExecute);
    connect(ui->ANext, &QAction::changed, this, [this] {
        ui->btnNext->setText(ui->ANext->text());
        ui->btnNext->setEnabled(ui->ANext->isEnabled());
    });
    connect(ui->ABack, &QAction::changed, this, [this] { ui->btnBack->setEnabled(ui->ABack->isEnabled()); });
    // All three choices share one handler, which rewrites the step table for the checked one.
    for (auto* radio : {ui->rbDownload, ui->rbAccount, ui->rbNewAccount})
        connect(radio, &QRadioButton::clicked, this, &TfrmWizard::rbDownloadClick);
    connect(ui->btnExit, &QPushButton::clicked, this, &TfrmWizard::btnExitClick);
    connect(ui->btnProxy, &QPushButton::clicked, this, &TfrmWizard::btnProxyClick);
    connect(ui->btnReg, &QPushButton::clicked, this, &TfrmWizard::btnRegClick);
    connect(ui->btnPaste, &QPushButton::clicked, this, &TfrmWizard::btnPasteClick);
    connect(ui->chkAutorun, &QCheckBox::clicked, this, &TfrmWizard::chkAutorunClick);
    connect(ui->chkNewShowPassword, &QCheckBox::clicked, this, &TfrmWizard::chkNewShowPasswordClick);
    // Any edit in either account form hides the sign-in error frame and label.
    for (QLineEdit* field : {ui->edUserName, ui->edPassword, ui->edEMail, ui->edNewFirstName, ui->edNewLastName,
                             ui->edNewUserName, ui->edNewPassword, ui->edNewEmail})
        connect(field, &QLineEdit::textChanged, this, &TfrmWizard::AccountFieldChange);
    connect(ui->lblWebSite, &QLabel::linkActivated, this, &TfrmWizard::lblWebSiteClick);
    connect(ui->lblFAQ, &QLabel::linkActivated, this, &TfrmWizard::lblFAQClick);
    connect(ui->lblSendAgain, &QLabel::linkActivated, this, &TfrmWizard::lblSendAgainClick);

    // Creation: page 0, the step table, the default choice applied once.
    Steps.assign(ui->Wizard->count(), TWizardStep());
    Steps[pgHello] = {pgNewAccount, -1};
    Steps[pgDownloadFile] = {pgReady, pgHello};
    Steps[pgReady] = {-1, pgDownloadFile};
    Steps[pgAccount] = {pgThanks, pgHello};
    Steps[pgThanks] = {-1, pgAccount};
    Steps[pgNewAccount] = {pgThanks, pgHello};
    rbDownloadClick();
    // Reading the autorun state may fail; Guarded reports it and the box keeps its designed state.
    ui::Guarded(Where, [this] { ui->chkAutorun->setChecked(GetAutorun()); });
    ShowPage(pgHello);
}

// Waits for a running service call; QPointer is null once the worker has been deleted. The cursor
// pushed by SetBusy(true) is popped here, because the finished handler that would clear it no
// longer runs.
TfrmWizard::~TfrmWizard() {
    if (FWorker) FWorker->wait();
    if (FBusy) QApplication::restoreOverrideCursor();
}

int TfrmWizard::CurrentPage() const { return ui->Wizard->currentIndex(); }

QString TfrmWizard::DownloadFileID() const { return ui->edFileID->text(); }

// Anything but Accepted is a cancel; an accepted dialog with any account choice counts as
// registered.
TFirsRunResult TfrmWizard::Result() const {
    if (result() != QDialog::Accepted) return frrCancel;
    return ui->rbDownload->isChecked() ? frrDownloadFile : frrRegistered;
}

TFirsRunResult TfrmWizard::Execute() {
    ui::CentreWindow(this, nullptr);
    exec();
    return Result();
}

// Checks the radio button for the start page and reruns rbDownloadClick, so the thank-you page's
// Back leads to that page.
TFirsRunResult TfrmWizard::ExecuteAccount(TPage start) {
    setWindowTitle(QStringLiteral("Brevant account"));
    if (start == pgNewAccount)
        ui->rbNewAccount->setChecked(true);
    else
        ui->rbAccount->setChecked(true);
    rbDownloadClick();
    // "Register new account" on the sign-in page leads on, and back again.
    Steps[pgAccount].Prev = -1;
    // For example, started on pgAccount: "Register new account" opens pgNewAccount and Back
    // returns to sign-in. Started on pgNewAccount: Back stays disabled.
    Steps[pgNewAccount].Prev = start == pgAccount ? static_cast<int>(pgAccount) : -1;
    ShowPage(start);
    ui::CentreWindow(this, parentWidget());
    exec();
    return Result();
}

// Lower-cases both parts and joins them with an underscore; "First" and "Last" give "first_last".
// Empty parts are not checked here.
QString TfrmWizard::SuggestedUserName(const QString& firstName, const QString& lastName) {
    return firstName.toLower() + QLatin1Char('_') + lastName.toLower();
}

// The Finish label and the Back state both depend on the current page, so both actions are
// refreshed after every switch.
void TfrmWizard::ShowPage(int page) {
    ui->Wizard->setCurrentIndex(page);
    ANextUpdate();
    ABackUpdate();
}

void TfrmWizard::ANextUpdate() {
    const int page = CurrentPage();
    // The bounds check covers an empty stack (index -1) and pages beyond the table.
    const bool last = page >= 0 && page < static_cast<int>(Steps.size()) && Steps[page].Next == -1;
    ui->ANext->setText(last ? QStringLiteral("Finish") : QStringLiteral("Next »"));
    ui->ANext->setEnabled(!FBusy);
}

void TfrmWizard::ABackUpdate() {
    const int page = CurrentPage();
    ui->ABack->setEnabled(!FBusy && page >= 0 && page < static_cast<int>(Steps.size()) && Steps[page].Prev != -1);
}

// The download choice only repoints the welcome page. The account choices also repoint the
// thank-you page's Back to the page that leads to it. With none checked the table is left
// unchanged.
void TfrmWizard::rbDownloadClick() {
    if (ui->rbDownload->isChecked()) {
        Steps[pgHello].Next = pgDownloadFile;
    } else if (ui->rbAccount->isChecked()) {
        Steps[pgHello].Next = pgAccount;
        Steps[pgThanks].Prev = pgAccount;
    } else if (ui->rbNewAccount->isChecked()) {
        Steps[pgHello].Next = pgNewAccount;
        Steps[pgThanks].Prev = pgNewAccount;
    }
    ANextUpdate();
}

void TfrmWizard::ANextExecute() {
    // Ignored while a call runs, even if the action is triggered some other way than by its
    // disabled button.
    if (FBusy) return;
    const int page = CurrentPage();
    const int next = Steps[page].Next;
    if (page == pgAccount) {
        // Validation and service lookup can raise; Guarded reports that and the page stays. The
        // account pages never move directly: the target page goes to RunServiceCall and is shown
        // only after the call succeeds.
        ui::Guarded(Where, [this, next] {
            if (!CheckAccountFields()) return;
            const std::string user = S(ui->edUserName->text()), password = S(ui->edPassword->text()),
                              email = S(ui->edEMail->text());
            auto service = WebService();
            // GetAccountInfo's result is discarded; only whether it raises matters, as the
            // credentials check.
            RunServiceCall([service, user, password] { service->GetAccountInfo(user, password); },
                           [user, password, email] {
                               TAppSettings& settings = Settings();
                               settings.SetString(keys::UserName, user);
                               settings.SetString(keys::Password, password);
                               settings.SetString(keys::EMail, email);
                           },
                           next);
        });
        return;
    }
    if (page == pgNewAccount) {
        ui::Guarded(Where, [this, next] {
            if (!CheckNewAccountFields()) return;
            // Built on the GUI thread and captured by value, so the worker and the store step each
            // hold their own copy.
            TQzoNewAccountInfo account;
            account.FirstName = S(ui->edNewFirstName->text());
            account.LastName = S(ui->edNewLastName->text());
            account.UserName = S(ui->edNewUserName->text());
            account.Email = S(ui->edNewEmail->text());
            account.Password = S(ui->edNewPassword->text());
            auto service = WebService();
            RunServiceCall([service, account] { service->RegisterNewAccount(account); },
                           [account] {
                               TAppSettings& settings = Settings();
                               settings.SetString(keys::UserName, account.UserName);
                               settings.SetString(keys::Password, account.Password);
                               settings.SetString(keys::EMail, account.Email);
                           },
                           next);
        });
        return;
    }
    if (next == -1)
        accept();
    else
        ShowPage(next);
}

void TfrmWizard::ABackExecute() {
    if (FBusy) return;
    // Back with no Prev does nothing; ABackUpdate also keeps the action disabled then.
    const int prev = Steps[CurrentPage()].Prev;
    if (prev != -1) ShowPage(prev);
}

void TfrmWizard::ShowAccountError(QLineEdit* field) {
    // Resized to the panel on each show and raised above the fields, so the outline is drawn over
    // them. Focus moves only to a field that can take it.
    shpAccountDetailsError->setGeometry(ui->pnlAccountFields->rect());
    shpAccountDetailsError->raise();
    shpAccountDetailsError->show();
    ui->lblAccountDetailsError->show();
    if (field->isEnabled() && field->isVisible()) field->setFocus();
}

// Checks user name, password and e-mail in that order. The first empty one gets the frame and
// focus and stops the step quietly. A malformed e-mail raises EUserError, which the caller's
// Guarded shows.
bool TfrmWizard::CheckAccountFields() {
    for (QLineEdit* field : {ui->edUserName, ui->edPassword, ui->edEMail}) {
        if (field->text().isEmpty()) {
            ShowAccountError(field);
            return false;
        }
    }
    if (!IsValidEmail(S(ui->edEMail->text()))) throw EUserError("Your E-mail address seems invalid");
    return true;
}

// Same order-based check for first name, last name, user name, password and e-mail. Only the error
// label is shown here, with no frame.
bool TfrmWizard::CheckNewAccountFields() {
    for (QLineEdit* field :
         {ui->edNewFirstName, ui->edNewLastName, ui->edNewUserName, ui->edNewPassword, ui->edNewEmail}) {
        if (field->text().isEmpty()) {
            ui->lblNewAccountDetailsError->show();
            if (field->isEnabled() && field->isVisible()) field->setFocus();
            return false;
        }
    }
    if (!IsValidEmail(S(ui->edNewEmail->text()))) throw EUserError("Your E-mail address seems invalid");
    return true;
}

void TfrmWizard::SetBusy(bool busy) {
    // Repeated calls are ignored so every setOverrideCursor is matched by exactly one
    // restoreOverrideCursor; the cursor calls stack.
    if (busy == FBusy) return;
    FBusy = busy;
    // Disabling the page drops the focus; the field typed in gets it back.
    if (busy) FFocusBefore = QApplication::focusWidget();
    // FBusy is set before these updates because ANextUpdate and ABackUpdate read it to disable
    // Next and Back.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->btnExit), static_cast<QWidget*>(ui->btnProxy), static_cast<QWidget*>(ui->Wizard)})
        w->setEnabled(!busy);
    ANextUpdate();
    ABackUpdate();
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        // QPointer makes this null if the widget was deleted while busy.
        if (FFocusBefore && FFocusBefore->isVisible() && FFocusBefore->isEnabled()) FFocusBefore->setFocus();
    }
}

// The Part's call blocks the window; here it runs on a worker so the window
// keeps painting, and everything after it happens back on this thread.
void TfrmWizard::RunServiceCall(std::function<void()> call, std::function<void()> stored, int next) {
    // Shared by the worker and the finished handler. The worker writes it before it finishes; the
    // handler reads it only afterwards.
    auto error = std::make_shared<std::exception_ptr>();
    // Every exception is caught inside the thread function so none leaves the thread; it is passed
    // to the GUI side instead.
    QThread* worker = QThread::create([call = std::move(call), error] {
        try {
            call();
        } catch (...) {
            *error = std::current_exception();
        }
    });
    // Remembered so the destructor can wait for it.
    FWorker = worker;
    // Connected before start so finished cannot be missed. With this as context it runs on the
    // dialog's thread. Busy is cleared first, so the message box or next page appears with
    // controls enabled and focus restored; ServiceCallFinished is emitted last.
    connect(worker, &QThread::finished, this, [this, worker, error, stored = std::move(stored), next] {
        worker->deleteLater();
        SetBusy(false);
        ServiceCallDone(*error, stored, next);
        emit ServiceCallFinished();
    });
    // Busy is set before start so Next, Back and closing are blocked before the call can finish.
    SetBusy(true);
    worker->start();
}

void TfrmWizard::ServiceCallDone(const std::exception_ptr& error, const std::function<void()>& stored, int next) {
    // Any failure leaves the page as it is. Web service errors show their own message as a
    // warning; others go to the common error handler.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const EWebServiceError& e) {
            QMessageBox::warning(this, QString::fromLatin1(ApplicationTitle), QString::fromStdString(e.Message()));
        } catch (...) {
            HandleError(std::current_exception(), Where);
        }
        return;
    }
    bool ok = false;
    // Storing can fail (for example with no settings store); the failure is reported and the page
    // does not advance.
    ui::Guarded(Where, [&] {
        stored();
        ok = true;
    });
    if (!ok) return;
    if (next == -1)
        accept();
    else
        ShowPage(next);
}

// Exit, Escape (which calls reject) and the window's close button are all ignored while a call
// runs, so the dialog stays open until the worker ends.
void TfrmWizard::btnExitClick() {
    if (!FBusy) QDialog::reject();
}

void TfrmWizard::reject() {
    if (!FBusy) QDialog::reject();
}

void TfrmWizard::closeEvent(QCloseEvent* event) {
    if (FBusy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmWizard::btnProxyClick() {
    ui::Guarded(Where, [this] { TfrmProxySettings::Execute(this); });
}

// Switches the choice to a new account before jumping, so the step table and the thank-you page's
// Back match the page shown.
void TfrmWizard::btnRegClick() {
    ui->rbNewAccount->setChecked(true);
    rbDownloadClick();
    ShowPage(pgNewAccount);
}

// Replaces the file ID with the clipboard text as it is, untrimmed.
void TfrmWizard::btnPasteClick() { ui->edFileID->setText(QGuiApplication::clipboard()->text()); }

void TfrmWizard::chkAutorunClick(bool checked) {
    // The autorun entry changes at once on each click, not when the wizard finishes; failures are
    // reported by Guarded.
    ui::Guarded(Where, [checked] { SetAutorun(checked); });
}

void TfrmWizard::chkNewShowPasswordClick(bool checked) {
    ui->edNewPassword->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void TfrmWizard::edNewLastNameExit() {
    // Suggests only when the user name is empty and both names are filled, so a typed user name is
    // never overwritten.
    if (ui->edNewUserName->text().isEmpty() && !ui->edNewFirstName->text().isEmpty() &&
        !ui->edNewLastName->text().isEmpty())
        ui->edNewUserName->setText(SuggestedUserName(ui->edNewFirstName->text(), ui->edNewLastName->text()));
}

void TfrmWizard::AccountFieldChange() {
    shpAccountDetailsError->hide();
    ui->lblAccountDetailsError->hide();
}

// Both watched events are only observed; the base filter's result is returned so the widgets still
// get them.
bool TfrmWizard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->edNewLastName && event->type() == QEvent::FocusOut) edNewLastNameExit();
    if (watched == ui->pnlAccountFields && event->type() == QEvent::Resize)
        shpAccountDetailsError->setGeometry(ui->pnlAccountFields->rect());
    return QDialog::eventFilter(watched, event);
}

// Each link opens a page under the site address with the system's handler.
void TfrmWizard::lblWebSiteClick() { ShellOpen(SiteAddress()); }
void TfrmWizard::lblFAQClick() { ShellOpen(SiteAddress() + "/faq/"); }
void TfrmWizard::lblSendAgainClick() { ShellOpen(SiteAddress() + "/password/"); }
