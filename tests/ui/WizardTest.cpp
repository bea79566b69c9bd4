// The first-run wizard's page flow, its field checks, sign-in and registration
// against the reference service, and the proxy dialog it opens.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <set>

#include "ReferenceService.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "platform/uAutorun.h"
#include "ufrmProxySettings.h"
#include "ufrmWizard.h"
#include "utils/uDeployment.h"

using namespace brevant;
using namespace brevant::test;

// One TReferenceService serves the whole run, while each test gets a fresh TUiEnvironment. Tests
// find controls by object name and check the wizard's pages by index.
class WizardTest : public QObject {
    Q_OBJECT

private:
    // Built in init and destroyed in cleanup, so settings, recorded errors and the temporary
    // folder never carry from one test to the next.
    std::unique_ptr<TUiEnvironment> Env;
    // Shared by every test, so accounts added by one test are still there in later ones. That is
    // why SignIn and Register number their user names.
    static inline TReferenceService* Service = nullptr;

    // The web service gets its client through a lambda that reads Registry().HttpClient when
    // called, rather than holding the pointer current at construction.
    void UseService() {
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        Registry().HttpClient = std::make_shared<TIndyHttpClient>(nullptr, Deployment().CACertFile);
        Registry().WebService = std::make_shared<TQzWebServie>(
            TQzWebServie::THttpClientSource([] { return Registry().HttpClient; }), Deployment());
    }

    // Next on a page that calls the service: waits for the call to end.
    // With `byKey`, Return in the focused field presses the default button.
    void NextAndWait(TfrmWizard& wizard, bool byKey = false) {
        // The spy is attached before the click so a call that finishes quickly still gets counted.
        QSignalSpy done(&wizard, &TfrmWizard::ServiceCallFinished);
        if (byKey)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            Click(&wizard, "btnNext");
        // These checks run straight after the click, before any event loop turn. They only pass if
        // the call runs asynchronously and the wizard marks itself busy, disables Next and Exit,
        // and sets the wait cursor up front.
        QVERIFY(wizard.Busy());
        QVERIFY(!Find<QPushButton>(&wizard, "btnNext")->isEnabled());
        QVERIFY(!Find<QPushButton>(&wizard, "btnExit")->isEnabled());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Closing is refused while the call runs.
        wizard.close();
        QVERIFY(wizard.isVisible());
        // wait() runs the event loop, so the call's completion can be delivered. Afterwards the
        // busy flag and the override cursor must both be gone.
        QVERIFY(done.wait(30000));
        QVERIFY(!wizard.Busy());
        QVERIFY(!QApplication::overrideCursor());
    }

private slots:
    void initTestCase() { Service = new TReferenceService(); }
    void cleanupTestCase() {
        delete Service;
        Service = nullptr;
    }
    void init() { Env = std::make_unique<TUiEnvironment>(); }
    // Tests such as UseService and SiteNameInTheChoices replace the global deployment, so it is
    // reset here as well as dropping the environment.
    void cleanup() {
        Env.reset();
        SetDeployment(TDeployment());
    }

    // pages lists the page indices visited by repeated Next from page 0. result -1 means the path
    // has no Finish to press. With no radio button clicked, the default choice leads to page 5,
    // the new-account page.
    void PageFlow_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("result");
        QTest::newRow("default: new account") << "" << QList<int>{0, 5} << -1;
        QTest::newRow("pick-up") << "rbDownload" << QList<int>{0, 1, 2} << int(frrDownloadFile);
        QTest::newRow("existing account") << "rbAccount" << QList<int>{0, 3} << -1;
        QTest::newRow("new account") << "rbNewAccount" << QList<int>{0, 5} << -1;
    }

    void PageFlow() {
        QFETCH(QString, choice);
        QFETCH(QList<int>, pages);
        QFETCH(int, result);
        TfrmWizard wizard;
        wizard.show();
        QCOMPARE(wizard.CurrentPage(), 0);
        QVERIFY(!Find<QPushButton>(&wizard, "btnBack")->isEnabled());
        // toLatin1 gives a QByteArray, which converts to the const char* name Find expects.
        if (!choice.isEmpty()) Find<QRadioButton>(&wizard, choice.toLatin1())->click();
        for (int i = 1; i < pages.size(); ++i) {
            Click(&wizard, "btnNext");
            QCOMPARE(wizard.CurrentPage(), pages[i]);
            QVERIFY(Find<QPushButton>(&wizard, "btnBack")->isEnabled());
        }
        // Back walks the same road home.
        for (int i = pages.size() - 2; i >= 0; --i) {
            Click(&wizard, "btnBack");
            QCOMPARE(wizard.CurrentPage(), pages[i]);
        }
        if (result >= 0) {
            // Walks forward again to the last page, whose Next caption reads Finish. Pressing it
            // hides the wizard with the expected Result.
            for (int i = 1; i < pages.size(); ++i) Click(&wizard, "btnNext");
            QCOMPARE(Find<QPushButton>(&wizard, "btnNext")->text(), QString("Finish"));
            Click(&wizard, "btnNext");
            QVERIFY(!wizard.isVisible());
            QCOMPARE(int(wizard.Result()), result);
        }
    }

    // Pages 2 and 4 end a path, so their Next caption is Finish; every other page reads Next.
    void NextCaptionReadsFinishOnTheLastPages() {
        TfrmWizard wizard;
        wizard.show();
        auto* next = Find<QPushButton>(&wizard, "btnNext");
        const struct {
            int Page;
            const char* Caption;
        } cases[] = {{0, "Next »"}, {1, "Next »"}, {2, "Finish"}, {3, "Next »"}, {4, "Finish"}, {5, "Next »"}};
        auto* pages = Find<QStackedWidget>(&wizard, "Wizard");
        for (const auto& c : cases) {
            pages->setCurrentIndex(c.Page);
            // setCurrentIndex bypasses the wizard's own navigation, so the caption update is
            // invoked directly.
            wizard.ANextUpdate();
            QCOMPARE(next->text(), QString::fromUtf8(c.Caption));
        }
        QCOMPARE(Find<QPushButton>(&wizard, "btnBack")->text(), QString::fromUtf8("« Back"));
    }

    // The pick-up path does not check the file ID. Both an empty ID and one padded with spaces
    // finish, and the ID is kept exactly as pasted.
    void PickUpPathFinishesWithAnyFileID() {
        for (const QString& id : {QString(), QString("  not checked  ")}) {
            TfrmWizard wizard;
            wizard.show();
            Find<QRadioButton>(&wizard, "rbDownload")->click();
            Click(&wizard, "btnNext");
            QApplication::clipboard()->setText(id);
            // The clipboard is filled first because btnPaste takes its text from it.
            Click(&wizard, "btnPaste");
            // Page 1 to page 2, then Finish on page 2.
            Click(&wizard, "btnNext");
            Click(&wizard, "btnNext");
            QCOMPARE(int(wizard.Result()), int(frrDownloadFile));
            QCOMPARE(wizard.DownloadFileID(), id);
        }
    }

    // Sign-in lands on page 4. Back must return to page 3, where the account was entered, and not
    // to the new-account page 5.
    void BackFromThankYouFollowsThePathTaken() {
        UseService();
        Service->AddAccount("backuser", "pw", "b@x.test", 5);
        TfrmWizard wizard;
        wizard.show();
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Type(&wizard, "edUserName", "backuser");
        Type(&wizard, "edPassword", "pw");
        Type(&wizard, "edEMail", "b@x.test");
        NextAndWait(wizard);
        QCOMPARE(wizard.CurrentPage(), 4);
        Click(&wizard, "btnBack");
        QCOMPARE(wizard.CurrentPage(), 3);
    }

    void CloseButtonAndExitCancel() {
        {
            TfrmWizard wizard;
            wizard.show();
            wizard.close();
            QCOMPARE(int(wizard.Result()), int(frrCancel));
        }
        {
            TfrmWizard wizard;
            wizard.show();
            Find<QRadioButton>(&wizard, "rbDownload")->click();
            Click(&wizard, "btnExit");
            QVERIFY(!wizard.isVisible());
            QCOMPARE(int(wizard.Result()), int(frrCancel));
        }
    }

    // focused names the first blank field in the order user name, password, e-mail.
    void BlankAccountFieldsFrameAndFocus_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("focused");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "edUserName";
        QTest::newRow("password empty") << "ann"
                                        << ""
                                        << "a@x.test"
                                        << "edPassword";
        QTest::newRow("e-mail empty") << "ann"
                                      << "pw"
                                      << ""
                                      << "edEMail";
    }

    // The wizard is made the active window so focusWidget reports the field the wizard focuses.
    void BlankAccountFieldsFrameAndFocus() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, email);
        QFETCH(QString, focused);
        TfrmWizard wizard;
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Find<QLineEdit>(&wizard, "edUserName")->setText(user);
        Find<QLineEdit>(&wizard, "edPassword")->setText(password);
        Find<QLineEdit>(&wizard, "edEMail")->setText(email);
        Click(&wizard, "btnNext");
        QCOMPARE(wizard.CurrentPage(), 3);
        QVERIFY(Find<QWidget>(&wizard, "shpAccountDetailsError")->isVisible());
        auto* message = Find<QLabel>(&wizard, "lblAccountDetailsError");
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QString("These fields can't be blank!"));
        QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(&wizard, focused.toLatin1()));
        // Blank fields are reported inside the page; nothing reaches the error handler.
        QVERIFY(Env->Errors().empty());
        // One letter anywhere in the eight fields hides them again.
        QTest::keyClicks(Find<QLineEdit>(&wizard, "edNewFirstName"), "x");
        QVERIFY(!Find<QWidget>(&wizard, "shpAccountDetailsError")->isVisible());
        QVERIFY(!message->isVisible());
    }

    // On the new-account page the blank-field message stays after the blank password is typed in,
    // unlike on the account page. The wizard stays on page 5.
    void BlankNewAccountFieldStaysMarked() {
        TfrmWizard wizard;
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        Click(&wizard, "btnNext");
        QCOMPARE(wizard.CurrentPage(), 5);
        Find<QLineEdit>(&wizard, "edNewFirstName")->setText("Ann");
        Find<QLineEdit>(&wizard, "edNewLastName")->setText("Lee");
        Find<QLineEdit>(&wizard, "edNewUserName")->setText("ann_lee");
        Find<QLineEdit>(&wizard, "edNewEmail")->setText("ann@x.test");
        Click(&wizard, "btnNext");
        auto* message = Find<QLabel>(&wizard, "lblNewAccountDetailsError");
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QString("You need to fill all fields"));
        QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(&wizard, "edNewPassword"));
        QTest::keyClicks(Find<QLineEdit>(&wizard, "edNewPassword"), "secret");
        QVERIFY(message->isVisible());
        QCOMPARE(wizard.CurrentPage(), 5);
    }

    void InvalidAddressIsAUserError_data() {
        QTest::addColumn<bool>("newAccount");
        QTest::newRow("account") << false;
        QTest::newRow("new account") << true;
    }

    // An invalid address is caught before any service call: the page stays, the wizard never turns
    // busy, and exactly one EUserError reaches the handler. The account path rejects "a@b" and the
    // new-account path rejects "not-an-address".
    void InvalidAddressIsAUserError() {
        QFETCH(bool, newAccount);
        TfrmWizard wizard;
        wizard.show();
        if (newAccount) {
            Click(&wizard, "btnNext");
            for (const char* field : {"edNewFirstName", "edNewLastName", "edNewUserName", "edNewPassword"})
                Find<QLineEdit>(&wizard, field)->setText("x");
            Find<QLineEdit>(&wizard, "edNewEmail")->setText("not-an-address");
        } else {
            Find<QRadioButton>(&wizard, "rbAccount")->click();
            Click(&wizard, "btnNext");
            Find<QLineEdit>(&wizard, "edUserName")->setText("x");
            Find<QLineEdit>(&wizard, "edPassword")->setText("x");
            Find<QLineEdit>(&wizard, "edEMail")->setText("a@b");
        }
        const int page = wizard.CurrentPage();
        Click(&wizard, "btnNext");
        QCOMPARE(wizard.CurrentPage(), page);
        QVERIFY(!wizard.Busy());
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        QCOMPARE(Env->Errors()[0].ClassName, std::string("EUserError"));
        QCOMPARE(Env->Errors()[0].Message, std::string("Your E-mail address seems invalid"));
    }

    void SuggestedUserName_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("capitals") << "Ann"
                                  << "McLEE"
                                  << ""
                                  << "ann_mclee";
        QTest::newRow("typed name kept") << "Ann"
                                         << "Lee"
                                         << "annie"
                                         << "annie";
        QTest::newRow("no first name") << ""
                                       << "Lee"
                                       << ""
                                       << "";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Ölga") << QString::fromUtf8("ÅSTRÖM") << ""
                                   << QString::fromUtf8("ölga_åström");
    }

    // The suggestion appears only when the last-name field loses focus, not while typing. For
    // example, "Ann" and "McLEE" give "ann_mclee". A name already typed in the user-name field is
    // left alone, and an empty first name produces no suggestion.
    void SuggestedUserName() {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TfrmWizard wizard;
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        Click(&wizard, "btnNext");
        Find<QLineEdit>(&wizard, "edNewFirstName")->setText(first);
        Find<QLineEdit>(&wizard, "edNewUserName")->setText(typed);
        Type(&wizard, "edNewLastName", last);
        // Right after typing the last name the user-name field still holds what was there.
        QCOMPARE(Find<QLineEdit>(&wizard, "edNewUserName")->text(), typed);
        Find<QLineEdit>(&wizard, "edNewPassword")->setFocus();
        QCOMPARE(Find<QLineEdit>(&wizard, "edNewUserName")->text(), expected);
    }

    // btnReg jumps to page 5 and checks rbNewAccount. So Back goes home to page 0, and Next from
    // there returns to page 5.
    void ShowPasswordAndRegisterButton() {
        TfrmWizard wizard;
        wizard.show();
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Click(&wizard, "btnReg");
        QCOMPARE(wizard.CurrentPage(), 5);
        QVERIFY(Find<QRadioButton>(&wizard, "rbNewAccount")->isChecked());
        Click(&wizard, "btnBack");
        QCOMPARE(wizard.CurrentPage(), 0);
        Click(&wizard, "btnNext");
        auto* password = Find<QLineEdit>(&wizard, "edNewPassword");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Each click on the check box toggles the password field between hidden and plain echo.
        QTest::mouseClick(Find<QCheckBox>(&wizard, "chkNewShowPassword"), Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(Find<QCheckBox>(&wizard, "chkNewShowPassword"), Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }

    void SignIn_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stored");
        QTest::newRow("wrong password") << "wrong" << false;
        QTest::newRow("right password") << "right pw" << true;
    }

    // The static counter spans both data rows, giving signin1 and signin2, so the shared service
    // never sees one name twice.
    void SignIn() {
        QFETCH(QString, password);
        QFETCH(bool, stored);
        UseService();
        static int counter = 0;
        const std::string user = "signin" + std::to_string(++counter);
        Service->AddAccount(user, "right pw", user + "@x.test", 7);
        TfrmWizard wizard;
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Type(&wizard, "edUserName", QString::fromStdString(user));
        Type(&wizard, "edPassword", password);
        Type(&wizard, "edEMail", "typed@x.test");
        // Return in the focused e-mail field presses the default button, the same as clicking
        // Next.
        NextAndWait(wizard, true);
        if (!stored) {
            // A refused sign-in keeps page 3, moves focus to the e-mail field, reports one
            // EServiceRefusal and stores no user name.
            QCOMPARE(wizard.CurrentPage(), 3);
            QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(&wizard, "edEMail"));
            QCOMPARE(Env->Errors().size(), std::size_t(1));
            QCOMPARE(Env->Errors()[0].ClassName, std::string("EServiceRefusal"));
            // The service's own message, as the web client words it for error 1.
            try {
                // The expected text is taken from the exception the web client raises for
                // errorno=1, rather than written out here.
                TQzWebServie::CheckResponse({"errorno=1"}, {}, Deployment());
            } catch (const EUserError& e) {
                QCOMPARE(Env->Errors()[0].Message, std::string(e.what()));
            }
            QVERIFY(!Env->Provider->Has(keys::UserName));
            return;
        }
        // On success the typed e-mail is stored, not the address the account was created with.
        QCOMPARE(wizard.CurrentPage(), 4);
        QVERIFY(Env->Errors().empty());
        QCOMPARE(Env->Settings->GetString(keys::UserName), user);
        QCOMPARE(Env->Settings->GetString(keys::Password), password.toStdString());
        QCOMPARE(Env->Settings->GetString(keys::EMail), std::string("typed@x.test"));
        // Exit after the account page: stored, yet the result is Cancel.
        Click(&wizard, "btnExit");
        QCOMPARE(int(wizard.Result()), int(frrCancel));
        QCOMPARE(Env->Settings->GetString(keys::UserName), user);
    }

    // The static counter gives each run a new user name. The password has spaces and an ampersand
    // so its encoding in the request is exercised.
    void Register() {
        UseService();
        static int counter = 0;
        const std::string user = "newcomer" + std::to_string(++counter);
        TfrmWizard wizard;
        wizard.show();
        QApplication::setActiveWindow(&wizard);
        Click(&wizard, "btnNext");
        Type(&wizard, "edNewFirstName", "New");
        Type(&wizard, "edNewLastName", "Comer");
        Type(&wizard, "edNewUserName", QString::fromStdString(user));
        Type(&wizard, "edNewPassword", "s3cret & more");
        Type(&wizard, "edNewEmail", "new@x.test");
        NextAndWait(wizard);
        QCOMPARE(wizard.CurrentPage(), 4);
        QCOMPARE(Env->Settings->GetString(keys::UserName), user);
        QCOMPARE(Env->Settings->GetString(keys::Password), std::string("s3cret & more"));
        QCOMPARE(Env->Settings->GetString(keys::EMail), std::string("new@x.test"));
        // The service's request log shows the password as filtered. That is why AcceptsPassword
        // checks it through the account instead.
        const auto request = Service->Requests("/ftpusers/create_user.php").back();
        QCOMPARE(request.Field("firstname"), std::string("New"));
        QCOMPARE(request.Field("lastname"), std::string("Comer"));
        QCOMPARE(request.Field("password"), std::string("[FILTERED]"));
        QVERIFY(Service->AcceptsPassword(user, "s3cret & more"));
        Click(&wizard, "btnBack");
        QCOMPARE(wizard.CurrentPage(), 5);
        // Registering again: the service refuses the name with a number the
        // client does not describe, a protocol error shown by the wizard itself.
        QString shown;
        // The watcher must be armed before NextAndWait, because the message box opens while the
        // call is still running. The 30 s timeout matches the wait.
        WhenModalShows([&](QWidget* modal) { shown = AcceptMessageBox(modal); }, 30000);
        NextAndWait(wizard);
        QCOMPARE(wizard.CurrentPage(), 5);
        QVERIFY2(shown.startsWith("Error (10)"), qPrintable(shown));
        QVERIFY(Env->Errors().empty());
    }

    // The user-information reply is scripted so that sign-in gets an answer the client treats as a
    // protocol error. It must show as the wizard's own warning box titled Brevant, with nothing
    // sent to the error handler.
    void ProtocolErrorIsAWarningBoxOfTheWizard() {
        UseService();
        Service->AddAccount("protouser", "pw", "p@x.test", 5);
        Service->ScriptResponse("/ftpusers/user_information.php", "errorno=0\n", 200, 1);
        TfrmWizard wizard;
        wizard.show();
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Type(&wizard, "edUserName", "protouser");
        Type(&wizard, "edPassword", "pw");
        Type(&wizard, "edEMail", "p@x.test");
        QString shown, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenModalShows(
            [&](QWidget* modal) {
                caption = modal->windowTitle();
                if (auto* box = qobject_cast<QMessageBox*>(modal)) icon = box->icon();
                shown = AcceptMessageBox(modal);
            },
            30000);
        NextAndWait(wizard);
        QCOMPARE(wizard.CurrentPage(), 3);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(caption, QString("Brevant"));
        QCOMPARE(icon, QMessageBox::Warning);
        QVERIFY(Env->Errors().empty());
    }

    // The service URL points at loopback port 1, so the request fails. The kind of failure decides
    // which exception class reaches the handler, so any of the network classes is accepted.
    void NetworkFailureReachesTheErrorHandler() {
        TDeployment d;
        d.ServiceURL = "https://127.0.0.1:1";
        SetDeployment(d);
        Registry().HttpClient = std::make_shared<TIndyHttpClient>(nullptr, Deployment().CACertFile);
        Registry().WebService = std::make_shared<TQzWebServie>(
            TQzWebServie::THttpClientSource([] { return Registry().HttpClient; }), Deployment());
        TfrmWizard wizard;
        wizard.show();
        Find<QRadioButton>(&wizard, "rbAccount")->click();
        Click(&wizard, "btnNext");
        Type(&wizard, "edUserName", "u");
        Type(&wizard, "edPassword", "p");
        Type(&wizard, "edEMail", "u@x.test");
        NextAndWait(wizard);
        QCOMPARE(wizard.CurrentPage(), 3);
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        const std::set<std::string> networkKinds = {"ENetworkError", "EHttpError", "ETLSError", "EProxyError"};
        QVERIFY2(networkKinds.count(Env->Errors()[0].ClassName), Env->Errors()[0].ClassName.c_str());
    }

    void AutorunTicksApplyAtOnce() {
        TfrmWizard wizard;
        wizard.show();
        auto* autorun = Find<QCheckBox>(&wizard, "chkAutorun");
        QVERIFY(!autorun->isChecked());
        // Jumping by index reaches page 4, where the check box lives, without signing in.
        Find<QStackedWidget>(&wizard, "Wizard")->setCurrentIndex(4);
        // Each tick adds or removes the autorun entry at once, without waiting for Finish. The
        // entry made by the third click stays after close, so a new wizard starts with the box
        // ticked.
        QTest::mouseClick(autorun, Qt::LeftButton);
        QVERIFY(AutorunEntryExists("Brevant"));
        QTest::mouseClick(autorun, Qt::LeftButton);
        QVERIFY(!AutorunEntryExists("Brevant"));
        QTest::mouseClick(autorun, Qt::LeftButton);
        wizard.close();
        QVERIFY(AutorunEntryExists("Brevant"));
        TfrmWizard second;
        QVERIFY(Find<QCheckBox>(&second, "chkAutorun")->isChecked());
    }

    void SiteNameInTheChoices() {
        TDeployment d;
        d.WebSite = "https://files.example.org/";
        SetDeployment(d);
        TfrmWizard wizard;
        // The host part of WebSite, without scheme or trailing slash, is put into both choices.
        // The ampersand marks the shortcut letter.
        QCOMPARE(Find<QRadioButton>(&wizard, "rbAccount")->text(), QString("I have an &account on files.example.org"));
        QCOMPARE(Find<QRadioButton>(&wizard, "rbNewAccount")->text(),
                 QString("I want to register a &new files.example.org account"));
    }

    // At its smallest the first page's choices and their hints stand one
    // below the other, none over the next, and all inside the window.
    void SmallestWizardHoldsTheFirstPage() {
        TDeployment d;
        d.WebSite = "https://files.example.org/";
        SetDeployment(d);
        TfrmWizard wizard;
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // The resize is applied asynchronously by the windowing system, hence processEvents and
        // QTRY_COMPARE.
        wizard.resize(wizard.minimumSize());
        QCoreApplication::processEvents();
        QTRY_COMPARE(wizard.size(), wizard.minimumSize());
        QList<QWidget*> column;
        for (const char* name : {"lblHello", "rbDownload", "lblDownloadHint", "rbAccount", "lblAccountHint",
                                 "rbNewAccount", "lblNewAccountHint", "lblMoreDetails"})
            column << Find<QWidget>(&wizard, name);
        // Maps each widget into wizard coordinates so widgets with different parents can be
        // compared.
        const auto onWizard = [&](QWidget* w) { return QRect(w->mapTo(&wizard, QPoint(0, 0)), w->size()); };
        for (int i = 0; i + 1 < column.size(); ++i) {
            auto* label = qobject_cast<QLabel*>(column[i]);
            // A word-wrapped label must be at least as tall as its text needs at its current
            // width, or lines would be cut off.
            if (label && label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->objectName()));
            // Strictly less, so widgets that touch also fail.
            QVERIFY2(onWizard(column[i]).bottom() < onWizard(column[i + 1]).top(),
                     qPrintable(column[i]->objectName() + QStringLiteral(" over ") + column[i + 1]->objectName()));
        }
        QVERIFY(onWizard(column.last()).bottom() < onWizard(Find<QWidget>(&wizard, "btnNext")).top());
    }

    // writes is the exact ordered list of keys the dialog stores. OK with the proxy turned on
    // writes all three keys. Turning it off writes only UseProxy, leaving the host. Cancel writes
    // nothing.
    void ProxyDialog_data() {
        QTest::addColumn<bool>("startOn");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("host");
        QTest::newRow("turned on, OK") << false << true << true << QStringList({"UseProxy", "ProxyHost", "ProxyPort"})
                                       << "typed.host";
        QTest::newRow("turned off, OK keeps host") << true << false << true << QStringList({"UseProxy"}) << "old.host";
        QTest::newRow("cancel stores nothing") << false << true << false << QStringList() << "old.host";
    }

    void ProxyDialog() {
        QFETCH(bool, startOn);
        QFETCH(bool, tick);
        QFETCH(bool, ok);
        QFETCH(QStringList, writes);
        QFETCH(QString, host);
        Env->Settings->SetBool(keys::UseProxy, startOn);
        Env->Settings->SetString(keys::ProxyHost, "old.host");
        Env->Settings->SetString(keys::ProxyPort, "8080");
        // The presets are written first and then cleared, so Writes reports only what the dialog
        // stores.
        Env->Provider->ClearWrites();
        bool groupShownAtStart = false, groupShownAfter = false;
        WhenModalShows([&](QWidget* modal) {
            auto* box = Find<QCheckBox>(modal, "chkUseProxy");
            auto* group = Find<QGroupBox>(modal, "gbProxyConfig");
            groupShownAtStart = group->isVisible();
            // The box is clicked only when its state differs from tick. The group's visibility is
            // read before and after, so it must follow the box.
            if (box->isChecked() != tick) QTest::mouseClick(box, Qt::LeftButton);
            groupShownAfter = group->isVisible();
            Find<QLineEdit>(modal, "edProxyServer")->setText("typed.host");
            Find<QLineEdit>(modal, "edProxyPort")->setText("3128");
            // Button1 and Button2 are clicked for ok and for cancel.
            Click(modal, ok ? "Button1" : "Button2");
        });
        // Execute blocks in the dialog's event loop; the watcher's timer fires there and drives
        // the dialog.
        QCOMPARE(TfrmProxySettings::Execute(), ok);
        QCOMPARE(groupShownAtStart, startOn);
        QCOMPARE(groupShownAfter, tick);
        QStringList written;
        for (const auto& key : Env->Provider->Writes()) written << QString::fromStdString(key);
        QCOMPARE(written, writes);
        QCOMPARE(QString::fromStdString(Env->Settings->GetString(keys::ProxyHost)), host);
        // UseProxy ends as ticked only after OK; after Cancel it keeps the preset value.
        QCOMPARE(Env->Settings->GetBool(keys::UseProxy), ok ? tick : startOn);
    }
};

QTEST_MAIN(WizardTest)
#include "WizardTest.moc"
