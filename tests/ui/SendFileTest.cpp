/*
 * Drives the send-file dialog with real files in a temporary folder and a fake account, and checks
 * what it shows, what it allows and the record it fills. initTestCase makes a 3000-byte report and
 * a 10-byte photo that most tests use. That folder, and whatever tests add to it, is shared by all
 * slots, which Qt Test runs in declaration order. Each dialog gets a TFakeAccount source whose
 * lambdas read and write the fake's fields, so a test can change the balance after opening and
 * count pricing and refresh calls. TScriptedMessages records message boxes, WhenModal acts inside
 * modal dialogs, and TAsOrdinaryUser drops root so file permissions count.
 */
#include <unistd.h>
#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "ui/ufrmAddressBook.h"
#include "ui/ufrmSendFile.h"
#include "utils/uAddressBook.h"
#include "utils/uUtils.h"

using namespace brevant;
using namespace brevant::uitest;
using brevant::test::Find;

namespace {

// The account information service as the cost panel sees it.
struct TFakeAccount {
    bool loading = false;
    std::string error;
    // credits is the balance and perCopy the price of one copy; tests set loading, error, credits
    // and perCopy by aggregate initialisation in that member order, e.g. {false, "Connection
    // refused", 0, 1}.
    std::int64_t credits = 10;
    std::int64_t perCopy = 1;
    // -2 marks that RequiredCredits has not been called; it differs from the -1 the dialog reports
    // as FileSize for a missing file, and tests reset it and compare against it to prove that
    // nothing was priced.
    std::int64_t askedSize = -2;
    // Counts StartRefresh calls, so a test can check that a retry or a dialog opening asked for
    // exactly one refresh.
    int refreshes = 0;

    // Every lambda captures this, so the fake must outlive any dialog given the source; each test
    // declares it before the dialog, and locals are destroyed in reverse order.
    TAccountInfoSource Source() {
        TAccountInfoSource s;
        s.Loading = [this] { return loading; };
        s.LastError = [this] { return error; };
        s.Credits = [this] { return credits; };
        s.RequiredCredits = [this](std::int64_t size) {
            askedSize = size;
            return perCopy;
        };
        s.StartRefresh = [this] { ++refreshes; };
        return s;
    }
};

// While it lives, this process reads files as the user nobody when it runs as
// root, who reads every file: a file without read permission stays unreadable.
class TAsOrdinaryUser {
public:
    // Group ids change before user ids because once the user id is no longer root, changing groups
    // is refused; FSwitched is true only if both calls succeed.
    TAsOrdinaryUser() {
        // A process that is not root changes nothing, since permission checks already apply to it.
        if (::geteuid() != 0) return;
        // The real user too, which access checks go by; the saved one stays root.
        FSwitched = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    }
    // The user ids are restored first, which the saved root id allows, and then the groups, which
    // need root again; failing either aborts the run rather than going on under the wrong ids.
    ~TAsOrdinaryUser() {
        if (!FSwitched) return;
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) qFatal("cannot become root again");
    }
    // Not copyable, so exactly one object restores the ids it changed.
    TAsOrdinaryUser(const TAsOrdinaryUser&) = delete;
    TAsOrdinaryUser& operator=(const TAsOrdinaryUser&) = delete;
    // True when the ids were switched or the process never was root; false only for root after a
    // failed switch, so tests check it before relying on permissions.
    bool Works() const { return FSwitched || ::geteuid() != 0; }

private:
    bool FSwitched = false;
};

// The default comments text, with CR LF line ends, that FillInfo puts into the record when the
// comments box is left as the dialog opens it.
const char* const ExpectedComments =
    "I am sending you a file. I am using Brevant to make the process faster and \r\n"
    "more secure. The software used to download this file is tiny (3.5mb) free \r\n"
    "and you will not be charged for the download. Brevant is faster and more \r\n"
    "secure than email or Web. Contact me if you need to confirm I've sent this.";

}  // namespace

// Qt Test calls the private slots in declaration order, and each _data slot supplies the rows of
// the test with the same name.
class SendFileTest : public QObject {
    Q_OBJECT

private:
    // QTemporaryDir removes the folder, with everything the tests made in it, when the test object
    // is destroyed.
    QTemporaryDir dir;
    // report is a 3000-byte file and other a 10-byte one, both made once in initTestCase.
    QString report, other;

    // Writes size bytes of 'x' and returns the path, so a call can be assigned or passed inline; a
    // file that cannot be opened ends the whole run through qFatal, and the QFile closes as it
    // leaves scope.
    static QString MakeFile(const QString& path, int size) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(QByteArray(size, 'x'));
        return path;
    }

private slots:
    void initTestCase() {
        report = MakeFile(dir.filePath(QStringLiteral("report.pdf")), 3000);
        other = MakeFile(dir.filePath(QStringLiteral("photo.png")), 10);
    }

    // SetFileName fills the name label, a description made of a type name followed by ", " and the
    // formatted size, the subject, and the icon.
    void fileDetailsFillTheHeaderAndSubject() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        QCOMPARE(dlg.FileSize(), 3000);
        QCOMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("report.pdf"));
        const QString description = Find<QLabel>(&dlg, "lblFileDescription")->text();
        QVERIFY2(description.endsWith(QStringLiteral(", ") + QString::fromStdString(FormatFileSize(3000))),
                 qPrintable(description));
        // The description must be longer than ", " plus the size, so some type text comes before
        // them.
        QVERIFY(description.size() > 2 + int(FormatFileSize(3000).size()));  // a type name first
        QCOMPARE(Find<QLineEdit>(&dlg, "edSubject")->text(), QStringLiteral("report.pdf"));
        QVERIFY(!Find<QLabel>(&dlg, "imgFileIcon")->pixmap().isNull());

        // A file that does not exist gives a size of -1 but leaves the subject at the previous
        // file's name.
        dlg.SetFileName(dir.filePath(QStringLiteral("gone.txt")));
        QCOMPARE(dlg.FileSize(), -1);
        QCOMPARE(Find<QLineEdit>(&dlg, "edSubject")->text(), QStringLiteral("report.pdf"));
    }

    // Three rows: a missing file, a file the process cannot read, and the readable report, which
    // expects no message.
    void aFileThatCannotBeSentSaysSo_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << "missing"
                                 << "This file does not exist";
        QTest::newRow("unreadable") << "unreadable"
                                    << "This file cannot be read: ";
        QTest::newRow("readable") << "readable"
                                  << "";
    }

    void aFileThatCannotBeSentSaysSo() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QString path = dir.filePath(QStringLiteral("gone.bin"));
        if (kind == QLatin1String("readable")) path = report;
        const bool unreadable = kind == QLatin1String("unreadable");
        // The file keeps only its owner's write bit, and the folder loses read for others but
        // keeps their execute bit, so another user can reach the file by name but cannot read it.
        if (unreadable) {
            path = MakeFile(dir.filePath(QStringLiteral("locked.bin")), 10);
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ExeOther);
        }
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        {
            // The user is switched only for the unreadable row and only around SetFileName, so the
            // check runs without root; leaving the block restores root before the labels are read.
            const auto ordinary = unreadable ? std::make_unique<TAsOrdinaryUser>() : nullptr;
            QVERIFY(!ordinary || ordinary->Works());
            dlg.SetFileName(path);
        }
        const QString shown = Find<QLabel>(&dlg, "lblFileDescription")->text();
        auto* send = Find<QPushButton>(&dlg, "btnSendFile");
        // The readable row only needs Send enabled; the checks after this apply to files with a
        // problem.
        if (says.isEmpty()) {
            QVERIFY(send->isEnabled());
            return;
        }
        QVERIFY2(shown.startsWith(says), qPrintable(shown));
        QVERIFY(!send->isEnabled());
        // The balance cannot bring it back.
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        dlg.tmrUpdateCostTimer();
        QVERIFY(!send->isEnabled());
        // Another file can.
        dlg.SetFileName(report);
        QVERIFY(send->isEnabled());
    }

    // 120 'n's plus ".bin" cannot fit the label at the dialog's width, so the name is elided with
    // U+2026; QTRY waits for the layout that the elision follows.
    void shortNamesStayWholeLongOnesAreElided() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        const QString longName = MakeFile(dir.filePath(QString(120, QLatin1Char('n')) + QStringLiteral(".bin")), 1);
        dlg.SetFileName(report);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTRY_COMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("report.pdf"));
        dlg.SetFileName(longName);
        QTRY_VERIFY(Find<QLabel>(&dlg, "lblFileName")->text().contains(QChar(0x2026)));
        // Wider again: a name that fits is whole.
        dlg.SetFileName(report);
        // 40 px wider with the short name again: the label must show it whole and not keep the
        // elided text of the long one.
        dlg.resize(dlg.width() + 40, dlg.height());
        QTRY_COMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("report.pdf"));
    }

    void typeComesFromTheMimeDatabase() {
        // Named without an extension, known by its content.
        const QString pdf = dir.filePath(QStringLiteral("scan"));
        {
            QFile f(pdf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Only the leading bytes of a PDF and no extension, so the type has to be found from
            // the content.
            f.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
        }
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(pdf);
        const QString shown = Find<QLabel>(&dlg, "lblFileDescription")->text();
        // The expected text is the MIME database's own comment for application/pdf, so the test
        // holds in whatever language the database answers.
        QVERIFY2(shown.startsWith(QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).comment()),
                 qPrintable(shown));
        QVERIFY(!shown.startsWith(QStringLiteral("unknown")));
    }

    // The show-password box is visible only while the password box is ticked, and it switches the
    // field between hidden and normal echo.
    void passwordFieldFitsAndCanBeShown() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        auto* use = Find<QCheckBox>(&dlg, "chUsePassword");
        auto* show = Find<QCheckBox>(&dlg, "chShowPassword");
        auto* password = Find<QLineEdit>(&dlg, "edPassword");
        QVERIFY(!show->isVisible());
        use->setChecked(true);
        QVERIFY(show->isVisible());
        // The field must be wide enough for twenty U+25CF circles in its own font; QTRY waits for
        // the relayout after the field is shown.
        QTRY_VERIFY(password->width() >= password->fontMetrics().horizontalAdvance(QString(20, QChar(0x25CF))));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        show->setChecked(true);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        show->setChecked(false);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        use->setChecked(false);
        QVERIFY(!show->isVisible());
    }

    void toBoxShowsSeveralAddresses() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // For example, a line spacing of 17 px needs a viewport at least 68 px high.
        auto* to = Find<QPlainTextEdit>(&dlg, "edTo");
        // At least four lines in sight; more scroll.
        QVERIFY2(to->viewport()->height() >= 4 * to->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(to->viewport()->height())));
    }

    // The account error makes the balance label show error text, and the dialog is shrunk to its
    // minimum size, the tightest case for the panel beside Send.
    void balanceKeepsClearOfTheSendButton() {
        TFakeAccount account{false, "Connection refused", 0, 1};
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        dlg.show();
        dlg.resize(dlg.minimumSize());
        dlg.tmrUpdateCostTimer();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCoreApplication::processEvents();
        auto* panel = Find<QWidget>(&dlg, "pnlCreditInfo");
        auto* send = Find<QPushButton>(&dlg, "btnSendFile");
        QTRY_VERIFY(panel->isVisible());
        // QRect::right() is left + width - 1, so this gap is one more than the clear pixels: 16
        // means at least 15 px between the panel and the button.
        const int gap = send->geometry().left() - panel->geometry().right();
        QVERIFY2(gap >= 16, qPrintable(QString::number(gap)));
    }

    // With the list of several files and the cost panel up, the rows keep
    // apart and the figures are whole, at the size the dialog opens with.
    void rowsKeepApartAndFiguresStayWhole_data() {
        QTest::addColumn<bool>("several");
        QTest::newRow("one file") << false;
        QTest::newRow("several files") << true;
    }

    void rowsKeepApartAndFiguresStayWhole() {
        QFETCH(bool, several);
        // A balance of 123456 and a price of 4321 per copy give the widest figures in these tests.
        TFakeAccount account{false, "", 123456, 4321};
        TfrmSendFile dlg(account.Source());
        // Several means the report, the photo and the whole temporary folder, which brings up the
        // file list.
        if (several)
            dlg.SetFiles({report, other, dir.path()});
        else
            dlg.SetFileName(report);
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.tmrUpdateCostTimer();
        QTRY_VERIFY(Find<QWidget>(&dlg, "pnlCreditInfo")->isVisible());
        QCoreApplication::processEvents();
        QList<QWidget*> rows;
        // Only visible widgets are collected, so the file list is among them only in the
        // several-files row, as the next check requires.
        for (const char* name : {"pnlFileInfo", "lstFiles", "edTo", "edSubject", "edComments", "edBilling",
                                 "chUsePassword", "pnlCreditInfo"}) {
            auto* w = Find<QWidget>(&dlg, name);
            if (w->isVisible()) rows << w;
        }
        QCOMPARE(rows.contains(Find<QWidget>(&dlg, "lstFiles")), several);
        // Rectangles are mapped into dialog coordinates because the rows have different parents;
        // every pair is then compared, n(n-1)/2 checks, and a failure names both widgets.
        const auto onDialog = [&](QWidget* w) { return QRect(w->mapTo(&dlg, QPoint(0, 0)), w->size()); };
        for (int i = 0; i < rows.size(); ++i)
            for (int j = i + 1; j < rows.size(); ++j)
                QVERIFY2(!onDialog(rows[i]).intersects(onDialog(rows[j])),
                         qPrintable(rows[i]->objectName() + QStringLiteral(" over ") + rows[j]->objectName()));
        // A label narrower than its size hint would cut off part of its figure.
        for (const char* name : {"lblRequiredCredits", "lblBalance"}) {
            auto* label = Find<QLabel>(&dlg, name);
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
    }

    // The address book label is exposed to assistive tools as a link with a name, a description
    // and a single press action.
    void accessibleLinks() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        QAccessibleInterface* book = QAccessible::queryAccessibleInterface(Find<QLabel>(&dlg, "Label3"));
        QVERIFY(book);
        QCOMPARE(book->role(), QAccessible::Link);
        QCOMPARE(book->text(QAccessible::Name), QStringLiteral("Address Book"));
        QVERIFY(!book->text(QAccessible::Description).isEmpty());
        QVERIFY(book->actionInterface());
        QCOMPARE(book->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    }

    // Fixed defaults: the title, an opening size of 469×407, a minimum of 400×300, the
    // placeholder, hidden password controls and cost panel, and the cost timer already running at
    // 1000 ms.
    void initialFieldsAndRecord() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Send file..."));
        QCOMPARE(dlg.size(), QSize(469, 407));
        QCOMPARE(dlg.minimumSize(), QSize(400, 300));
        QVERIFY(Find<QPlainTextEdit>(&dlg, "edTo")->placeholderText() ==
                QStringLiteral("Enter E-mail addresses (one per line) or use Address Book"));
        QCOMPARE(Find<QLineEdit>(&dlg, "edPassword")->echoMode(), QLineEdit::Password);
        QVERIFY(Find<QLineEdit>(&dlg, "edPassword")->text().isEmpty());
        QVERIFY(Find<QWidget>(&dlg, "pnlCreditInfo")->isHidden());
        for (auto name : {"imgLock", "edPassword", "lblMoreInfo"}) QVERIFY(Find<QWidget>(&dlg, name)->isHidden());
        auto* timer = dlg.findChild<QTimer*>(QStringLiteral("tmrUpdateCost"));
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 1000);

        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("ann@example.org\nbob@example.org"));
        Find<QLineEdit>(&dlg, "edBilling")->setText(QStringLiteral("C-17"));
        TUploadFileInfo info;
        // FillInfo joins the To lines with CR LF, so two addresses become one string with one CR
        // LF between them; it also takes the default comments and the unencrypted chunk processor.
        dlg.FillInfo(info);
        QCOMPARE(info.FileName, report.toStdString());
        QCOMPARE(info.FileSize, 3000);
        QCOMPARE(info.Recipients, std::string("ann@example.org\r\nbob@example.org"));
        QCOMPARE(info.Subject, std::string("report.pdf"));
        QCOMPARE(info.Message, std::string(ExpectedComments));
        QCOMPARE(info.Billing, std::string("C-17"));
        QCOMPARE(info.UsePassword, false);
        QCOMPARE(info.ChunkProcessorName, std::string("LZip (default)"));
    }

    void typedSeparatorsBecomeLineBreaks() {
        TFakeAccount account;
        // A price of 3 per copy makes the price show how many addresses were counted.
        account.perCopy = 3;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* to = Find<QPlainTextEdit>(&dlg, "edTo");
        to->setFocus();
        // A typed comma, space and semicolon each become a line break, so ", " leaves an empty
        // line between the first two addresses.
        QTest::keyClicks(to, QStringLiteral("ann@example.org, bob@example.org;carl"));
        QCOMPARE(to->toPlainText(), QStringLiteral("ann@example.org\n\nbob@example.org\ncarl"));
        dlg.tmrUpdateCostTimer();
        // Two lines hold an at sign, and 2 × 3 gives 6; the empty line and the bare name add
        // nothing.
        QCOMPARE(Find<QLabel>(&dlg, "lblRequiredCredits")->text(), QStringLiteral("6 credits"));
    }

    // Entering the box with Tab selects its whole text; QTextCursor::selectedText reports each
    // line break as U+2029, the paragraph separator.
    void enteringTheRecipientsSelectsThem() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* to = Find<QPlainTextEdit>(&dlg, "edTo");
        to->setPlainText(QStringLiteral("ann@example.org\nbob@example.org"));
        Find<QLineEdit>(&dlg, "edSubject")->setFocus();
        to->setFocus(Qt::TabFocusReason);
        QCOMPARE(to->textCursor().selectedText(),
                 QStringLiteral("ann@example.org") + QChar(0x2029) + QStringLiteral("bob@example.org"));
    }

    // Columns: the account state and recipients going in, then whether the panel shows, its two
    // texts, and whether Send is enabled.
    void costPanel_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<int>("perCopy");
        QTest::addColumn<int>("credits");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("required");
        QTest::addColumn<QString>("balance");
        QTest::addColumn<bool>("sendEnabled");
        QTest::newRow("loading") << true << true << "a@x" << 1 << 5 << "" << false << ""
                                 << "" << true;
        // A file that is gone cannot be sent, whatever the balance.
        QTest::newRow("file gone") << false << false << "a@x" << 1 << 5 << "" << false << ""
                                   << "" << false;
        // With no line holding an at sign the price is still one copy: 2 credits at 2 per copy.
        QTest::newRow("no address costs one copy") << false << true << "nobody" << 2 << 5 << "" << true << "2 credits"
                                                   << "5 credits" << true;
        QTest::newRow("only an at") << false << true << "@" << 1 << 1 << "" << true << "1 credit"
                                    << "1 credit" << true;
        // Two addresses at 2 each need 4 against a balance of 4, and equal is enough; in the next
        // row a balance of 3 disables Send.
        QTest::newRow("balance exactly enough") << false << true << "a@x\nb@y" << 2 << 4 << "" << true << "4 credits"
                                                << "4 credits" << true;
        QTest::newRow("one credit short") << false << true << "a@x\nb@y" << 2 << 3 << "" << true << "4 credits"
                                          << "3 credits" << false;
        // A zero balance reads "0 credit", the same singular form as the "1 credit" rows.
        QTest::newRow("empty account") << false << true << "a@x" << 1 << 0 << "" << true << "1 credit"
                                       << "0 credit" << false;
        // A failed refresh replaces the balance with an error prompt and keeps Send disabled.
        QTest::newRow("refresh failed") << false << true << "a@x" << 1 << 0 << "Connection refused" << true
                                        << "1 credit"
                                        << "Error (click for details)" << false;
    }

    void costPanel() {
        QFETCH(bool, loading);
        QFETCH(bool, fileExists);
        QFETCH(QString, recipients);
        QFETCH(int, perCopy);
        QFETCH(int, credits);
        QFETCH(QString, error);
        QFETCH(bool, visible);
        QFETCH(QString, required);
        QFETCH(QString, balance);
        QFETCH(bool, sendEnabled);
        // Aggregate initialisation in member order: loading, error, credits, perCopy.
        TFakeAccount account{loading, error.toStdString(), credits, perCopy};
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(fileExists ? report : dir.filePath(QStringLiteral("gone.bin")));
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(recipients);
        // The timer's handler is called directly, giving the panel one update without waiting a
        // second.
        dlg.tmrUpdateCostTimer();
        QCOMPARE(!Find<QWidget>(&dlg, "pnlCreditInfo")->isHidden(), visible);
        QCOMPARE(Find<QPushButton>(&dlg, "btnSendFile")->isEnabled(), sendEnabled);
        // A hidden panel has no texts to check; only the enabled state of Send matters then.
        if (!visible) return;
        // The price was asked for the report's 3000 bytes.
        QCOMPARE(account.askedSize, 3000);
        auto* requiredLabel = Find<QLabel>(&dlg, "lblRequiredCredits");
        QCOMPARE(requiredLabel->text(), required);
        QCOMPARE(Find<QLabel>(&dlg, "lblBalance")->text(), balance);
        // The required figure gets one stylesheet colour when Send is enabled and the other when
        // it is not.
        QVERIFY(
            requiredLabel->styleSheet().contains(sendEnabled ? QStringLiteral("#1f9d55") : QStringLiteral("#d93025")));
    }

    // A bare at sign counts as an address and a name without one does not; one good line among
    // others is enough.
    void sendingNeedsAnAddress_data() {
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<bool>("sent");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("name only") << "john" << false;
        QTest::newRow("a bare at") << "@" << true;
        QTest::newRow("address on a later line") << "john\nann@example.org" << true;
    }

    void sendingNeedsAnAddress() {
        QFETCH(QString, recipients);
        QFETCH(bool, sent);
        TScriptedMessages messages;
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(recipients);
        QTest::mouseClick(Find<QPushButton>(&dlg, "btnSendFile"), Qt::LeftButton);
        // A refused click leaves the dialog open and not accepted, with one warning-icon message;
        // an accepted click closes it without any message.
        QCOMPARE(dlg.result() == QDialog::Accepted, sent);
        QCOMPARE(dlg.isVisible(), !sent);
        if (sent) {
            QVERIFY(messages.Asked().empty());
        } else {
            QCOMPARE(messages.Asked().size(), size_t(1));
            QCOMPARE(messages.Asked()[0].Text,
                     std::string("Please, enter at least one e-mail address into the \"To\" field!"));
            QCOMPARE(messages.Asked()[0].Flags & mbIconMask, unsigned(mbIconWarning));
        }
    }

    void passwordOption() {
        TScriptedMessages messages;
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* box = Find<QCheckBox>(&dlg, "chUsePassword");
        auto* password = Find<QLineEdit>(&dlg, "edPassword");
        // A real click shows the lock, the field and the more-info label, and moves focus into the
        // field.
        box->click();
        for (auto name : {"imgLock", "edPassword", "lblMoreInfo"}) QVERIFY(Find<QWidget>(&dlg, name)->isVisible());
        QVERIFY(password->hasFocus());
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        TUploadFileInfo info;
        // With the box ticked, FillInfo records the password and picks the encrypted chunk
        // processor.
        dlg.FillInfo(info);
        QCOMPARE(info.UsePassword, true);
        QCOMPARE(info.Password, std::string("s3cret"));
        QCOMPARE(info.ChunkProcessorName, std::string("LZip_AES256"));

        // Clicking the more-info label shows exactly one message, which begins with the encryption
        // explanation.
        QTest::mouseClick(Find<QLabel>(&dlg, "lblMoreInfo"), Qt::LeftButton);
        QCOMPARE(messages.Asked().size(), size_t(1));
        QVERIFY(messages.Asked()[0].Text.find("If you would like to encrypt this file @ 256Bit AES Rijndael level") ==
                0);

        // Unticked: sent without encryption even with a password typed.
        box->click();
        for (auto name : {"imgLock", "edPassword", "lblMoreInfo"}) QVERIFY(Find<QWidget>(&dlg, name)->isHidden());
        dlg.FillInfo(info);
        QCOMPARE(info.UsePassword, false);
        QCOMPARE(info.Password, std::string("s3cret"));
        QCOMPARE(info.ChunkProcessorName, std::string("LZip (default)"));
    }

    // Rows: the loading flag the click will see, the error, the scripted answer, then whether a
    // question was asked and how many refreshes followed.
    void balanceClickOffersARetry_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("error, yes") << false << "Connection refused" << int(idYes) << true << 1;
        QTest::newRow("error, no") << false << "Connection refused" << int(idNo) << true << 0;
        QTest::newRow("no error") << false << "" << int(idYes) << false << 0;
        QTest::newRow("still loading") << true << "Connection refused" << int(idYes) << false << 0;
    }

    void balanceClickOffersARetry() {
        QFETCH(bool, loading);
        QFETCH(QString, error);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(int, refreshes);
        TScriptedMessages messages;
        messages.Answer(answer);
        // The fake starts out not loading, so the first cost update fills the panel; loading is
        // set only afterwards, for the click.
        TFakeAccount account{false, error.toStdString(), 0, 1};
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        dlg.show();
        dlg.tmrUpdateCostTimer();
        account.loading = loading;
        // With an error and not loading, the click asks a yes/no question; Yes starts one refresh
        // and hides the panel, while No leaves both alone.
        QTest::mouseClick(Find<QLabel>(&dlg, "lblBalance"), Qt::LeftButton);
        QCOMPARE(!messages.Asked().empty(), asked);
        if (asked) {
            QCOMPARE(messages.Asked()[0].Text,
                     std::string("Connection refused\nDo you want to check your balance again?"));
            QCOMPARE(messages.Asked()[0].Flags & mbButtonsMask, unsigned(mbYesNo));
        }
        QCOMPARE(account.refreshes, refreshes);
        // The panel is hidden exactly when a refresh was started.
        QCOMPARE(Find<QWidget>(&dlg, "pnlCreditInfo")->isHidden(), refreshes == 1);
    }

    // The subject follows the newly chosen file only while it still equals the old file's name.
    void browsingReplacesOnlyTheOldNameAsSubject_data() {
        QTest::addColumn<QString>("typedSubject");
        QTest::addColumn<QString>("subjectAfter");
        QTest::newRow("still the file name") << ""
                                             << "photo.png";
        QTest::newRow("typed by the user") << "Quarterly figures"
                                           << "Quarterly figures";
    }

    void browsingReplacesOnlyTheOldNameAsSubject() {
        QFETCH(QString, typedSubject);
        QFETCH(QString, subjectAfter);
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFileName(report);
        if (!typedSubject.isEmpty()) Find<QLineEdit>(&dlg, "edSubject")->setText(typedSubject);
        dlg.show();
        QString startFolder;
        // The static chooser takes the place of the file dialog: it records the folder it is
        // opened in and returns the photo; it is cleared after each click so it serves only that
        // click.
        TfrmSendFile::SetFileChooser([&](QWidget*, const QString& start) {
            startFolder = start;
            return other;
        });
        QTest::mouseClick(Find<QPushButton>(&dlg, "btnBrowse"), Qt::LeftButton);
        TfrmSendFile::SetFileChooser({});
        // The chooser opens in the folder of the current file.
        QCOMPARE(startFolder, QDir(dir.path()).absolutePath());
        QCOMPARE(dlg.FileName(), other);
        QCOMPARE(dlg.FileSize(), 10);
        QCOMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("photo.png"));
        QCOMPARE(Find<QLineEdit>(&dlg, "edSubject")->text(), subjectAfter);

        // Cancelled: nothing changes.
        TfrmSendFile::SetFileChooser([](QWidget*, const QString&) { return QString(); });
        // An empty string from the chooser counts as a cancel.
        QTest::mouseClick(Find<QPushButton>(&dlg, "btnBrowse"), Qt::LeftButton);
        TfrmSendFile::SetFileChooser({});
        QCOMPARE(dlg.FileName(), other);
    }

    void commentsAreCutAtTheirLimit() {
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        auto* comments = Find<QPlainTextEdit>(&dlg, "edComments");
        comments->setPlainText(QString(10005, QLatin1Char('a')));
        // 10005 characters are cut to the 10000-character limit.
        QCOMPARE(comments->toPlainText().size(), 10000);
        QCOMPARE(comments->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    void addressBookExtendsTheRecipients() {
        TServices services;
        // Two contacts go into the registry's address book before the dialog opens.
        Registry().AddressBook->AddContact("Ann", "ann@example.org");
        Registry().AddressBook->AddContact("Bob", "bob@example.org");
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.show();
        auto* to = Find<QPlainTextEdit>(&dlg, "edTo");
        to->setPlainText(QStringLiteral("carl@example.org\n"));
        // WhenModal runs the callback once the address book opens modally and returns a flag that
        // is set when it has run; the label click below opens the book.
        auto ran = WhenModal<TfrmAddressBook>([](TfrmAddressBook* book) {
            auto* list = Find<QTreeWidget>(book, "lvContacts");
            list->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);  // Bob
            QTest::mouseClick(Find<QPushButton>(book, "btnDone"), Qt::LeftButton);
        });
        QTest::mouseClick(Find<QLabel>(&dlg, "Label3"), Qt::LeftButton);
        QVERIFY(*ran);
        // The ticked contact goes on a new line after the existing address, and the existing
        // trailing line break is not doubled.
        QCOMPARE(to->toPlainText(), QStringLiteral("carl@example.org\nbob@example.org"));
    }

    void sendFileFillsTheRecordOnlyWhenSent() {
        TFakeAccount account;
        TUploadFileInfo info;
        info.FileName = report.toStdString();
        info.Subject = "untouched";
        auto cancelled = WhenModal<TfrmSendFile>(
            [](TfrmSendFile* d) { QTest::mouseClick(Find<QPushButton>(d, "btnCancel"), Qt::LeftButton); });
        // SendFile opens the dialog modally and returns false on Cancel, leaving the record
        // untouched; opening it started one balance refresh.
        QVERIFY(!TfrmSendFile::SendFile(info, account.Source()));
        QVERIFY(*cancelled);
        QCOMPARE(info.Subject, std::string("untouched"));
        QCOMPARE(account.refreshes, 1);

        auto sent = WhenModal<TfrmSendFile>([](TfrmSendFile* d) {
            Find<QPlainTextEdit>(d, "edTo")->setPlainText(QStringLiteral("ann@example.org"));
            Find<QLineEdit>(d, "edSubject")->setText(QStringLiteral("Figures"));
            QTest::mouseClick(Find<QPushButton>(d, "btnSendFile"), Qt::LeftButton);
        });
        // Once accepted, the record is filled from the dialog, including the size read from the
        // named file.
        QVERIFY(TfrmSendFile::SendFile(info, account.Source()));
        QVERIFY(*sent);
        QCOMPARE(info.Recipients, std::string("ann@example.org"));
        QCOMPARE(info.Subject, std::string("Figures"));
        QCOMPARE(info.FileSize, 3000);
        QCOMPARE(info.ChunkProcessorName, std::string("LZip (default)"));
    }

    // A folder, or several files, go as one tar: the dialog names them as
    // the recipients will get them, counts them, lists them and prices the tar.
    void severalFilesAndFoldersAreListedAndPricedTogether() {
        const QString holiday = dir.filePath(QStringLiteral("Holiday"));
        QVERIFY(QDir().mkpath(holiday + QStringLiteral("/2019")));
        // Holiday holds a 1500-byte file, a 500-byte file one folder down, and a symbolic link to
        // the report.
        MakeFile(holiday + QStringLiteral("/a.jpg"), 1500);
        MakeFile(holiday + QStringLiteral("/2019/b.jpg"), 500);
        QVERIFY(QFile::link(report, holiday + QStringLiteral("/link")));
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.show();
        dlg.SetFiles({holiday});
        QVERIFY(dlg.SendsSeveral());
        // The size is the tar's, larger than the 2000 content bytes because the tar format adds
        // headers and padding.
        QCOMPARE(dlg.FileSize(), dlg.Selection().Size);
        QVERIFY(dlg.FileSize() > 2000);
        QCOMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("Holiday.tar"));
        // Two files in two folders, Holiday and 2019; the link counts as neither.
        QCOMPARE(Find<QLabel>(&dlg, "lblFileDescription")->text(),
                 QStringLiteral("2 files in 2 folders, %1").arg(QString::fromStdString(FormatFileSize(2000))));
        QCOMPARE(Find<QLineEdit>(&dlg, "edSubject")->text(), QStringLiteral("Holiday"));
        auto* list = Find<QTreeWidget>(&dlg, "lstFiles");
        QVERIFY(list->isVisible());
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + QStringLiteral(" | ") + list->topLevelItem(i)->text(1);
        // Rows come in path order, so "Holiday/2019/" sorts before "Holiday/a.jpg"; folders end
        // with a slash and show no size, and the link is listed by its full path as left out.
        QCOMPARE(rows,
                 (QStringList{QStringLiteral("Holiday/ | "), QStringLiteral("Holiday/2019/ | "),
                              QStringLiteral("Holiday/2019/b.jpg | ") + QString::fromStdString(FormatFileSize(500)),
                              QStringLiteral("Holiday/a.jpg | ") + QString::fromStdString(FormatFileSize(1500)),
                              holiday + QStringLiteral("/link | left out")}));
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        dlg.tmrUpdateCostTimer();
        QCOMPARE(account.askedSize, dlg.FileSize());
        QVERIFY(Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        TUploadFileInfo info;
        dlg.FillInfo(info);
        QCOMPARE(info.FileName, std::string("Holiday.tar"));
        // The record holds the tar name, the folder as the only path to pack, and the tar size.
        QCOMPARE(info.FilePaths, std::vector<std::string>{holiday.toStdString()});
        QCOMPARE(info.FileSize, dlg.FileSize());

        // Several files; one that is gone stops the send and is named.
        dlg.SetFiles({report, other});
        // Two loose files are named "2 files.tar", and their size is 3000 + 10 = 3010 bytes.
        QCOMPARE(Find<QLabel>(&dlg, "lblFileName")->text(), QStringLiteral("2 files.tar"));
        QCOMPARE(Find<QLabel>(&dlg, "lblFileDescription")->text(),
                 QStringLiteral("2 files, ") + QString::fromStdString(FormatFileSize(3010)));
        QCOMPARE(list->topLevelItemCount(), 2);
        const QString gone = dir.filePath(QStringLiteral("gone.txt"));
        dlg.SetFiles({report, gone});
        // The whole reason, path and all, in the list's place.
        QCOMPARE(Find<QLabel>(&dlg, "lblFileDescription")->text(), QStringLiteral("Cannot be sent"));
        QCOMPARE(Find<QLabel>(&dlg, "lblProblem")->text(), QStringLiteral("File not found: ") + gone);
        QVERIFY(Find<QLabel>(&dlg, "lblProblem")->isVisible());
        QVERIFY(!list->isVisible());
        QVERIFY(!Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        // Reset to -2, so the check below proves that the forced update priced nothing.
        account.askedSize = -2;
        dlg.tmrUpdateCostTimer();
        QVERIFY(!Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        QCOMPARE(dlg.FileSize(), -1);
        // Nothing that cannot be sent is priced.
        QVERIFY(Find<QWidget>(&dlg, "pnlCreditInfo")->isHidden());
        QCOMPARE(account.askedSize, -2);

        // Back to one file: the list goes, and the record holds the file alone.
        dlg.SetFiles({report});
        QVERIFY(!dlg.SendsSeveral());
        QVERIFY(!list->isVisible());
        QVERIFY(!Find<QLabel>(&dlg, "lblProblem")->isVisible());
        // For a single file, FillInfo gives its full path as FileName and an empty list of paths.
        dlg.FillInfo(info);
        QCOMPARE(info.FileName, report.toStdString());
        QVERIFY(info.FilePaths.empty());
        QCOMPARE(info.FileSize, 3000);
    }

    // A file inside a folder that cannot be read is named in the dialog, and
    // nothing can be sent; once readable, the same folder goes.
    void anUnreadableFileInsideAFolderIsRefused() {
        const QString top = dir.filePath(QStringLiteral("Locked"));
        const QString secret = top + QStringLiteral("/inner/secret.txt");
        QVERIFY(QDir().mkpath(top + QStringLiteral("/inner")));
        // Locked holds a readable 20-byte file and a 30-byte one in a subfolder.
        MakeFile(top + QStringLiteral("/open.txt"), 20);
        MakeFile(secret, 30);
        // The ordinary user must reach the folder to find the file.
        for (const QString& path : {dir.path(), top, top + QStringLiteral("/inner")})
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Only the owner may write the inner file and nobody may read it; root ignores this, so
        // the user switch below makes it count.
        QFile::setPermissions(secret, QFileDevice::WriteOwner);
        TScriptedMessages messages;
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.show();
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        {
            // Choosing, pricing and the send click all happen as the ordinary user, and root is
            // back once the block ends.
            TAsOrdinaryUser ordinary;
            QVERIFY(ordinary.Works());
            dlg.SetFiles({top, other});
            account.askedSize = -2;
            dlg.tmrUpdateCostTimer();
            QTest::mouseClick(Find<QPushButton>(&dlg, "btnSendFile"), Qt::LeftButton);
        }
        // The problem label names the file, path and all, in quotes and says nothing was sent; no
        // price was asked, and the dialog stays open and not accepted.
        const QString said = Find<QLabel>(&dlg, "lblProblem")->text();
        QVERIFY2(said.startsWith(QStringLiteral("Cannot read \"") + secret + QStringLiteral("\"")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Nothing was sent")), qPrintable(said));
        QVERIFY(!Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        QVERIFY(Find<QWidget>(&dlg, "pnlCreditInfo")->isHidden());
        QCOMPARE(account.askedSize, -2);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));

        // Others may read the file now, and the same selection is made again.
        QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        {
            TAsOrdinaryUser ordinary;
            dlg.SetFiles({top, other});
        }
        QVERIFY(dlg.SendsSeveral());
        QVERIFY(Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        // Five rows: Locked/, Locked/inner/, the inner file, open.txt and the photo.
        QCOMPARE(Find<QTreeWidget>(&dlg, "lstFiles")->topLevelItemCount(), 5);
        // No message box appeared in either part of the test.
        QVERIFY(messages.Asked().empty());
    }

    // What changed after the dialog opened is looked at again at the send: a
    // file that went away since is named and nothing is sent; a folder that
    // grew goes as it is now.
    void theSendLooksAtTheFilesAgain() {
        const QString trip = dir.filePath(QStringLiteral("Trip"));
        QVERIFY(QDir().mkpath(trip));
        MakeFile(trip + QStringLiteral("/a.txt"), 100);
        const QString extra = MakeFile(dir.filePath(QStringLiteral("extra.txt")), 7);
        {
            TScriptedMessages messages;
            TFakeAccount account;
            TfrmSendFile dlg(account.Source());
            dlg.SetFiles({trip, extra});
            dlg.show();
            Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
            QVERIFY(Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
            // The loose file is deleted after the dialog enabled Send, so only the check made at
            // the send can find it gone.
            QVERIFY(QFile::remove(extra));
            QTest::mouseClick(Find<QPushButton>(&dlg, "btnSendFile"), Qt::LeftButton);
            QVERIFY(dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QCOMPARE(messages.Asked().size(), size_t(1));
            // The send shows one warning that names the missing path, keeps the dialog open, and
            // disables Send.
            QCOMPARE(messages.Asked()[0].Text, "File not found: " + extra.toStdString());
            QCOMPARE(messages.Asked()[0].Flags & mbIconMask, unsigned(mbIconWarning));
            QVERIFY(!Find<QPushButton>(&dlg, "btnSendFile")->isEnabled());
        }
        TScriptedMessages messages;
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFiles({trip});
        const std::int64_t before = dlg.FileSize();
        dlg.show();
        Find<QPlainTextEdit>(&dlg, "edTo")->setPlainText(QStringLiteral("a@example.org"));
        Find<QLineEdit>(&dlg, "edSubject")->setText(QStringLiteral("Our trip"));
        // A 5000-byte file is added after the size was taken; the send looks at the folder again,
        // so the recorded size exceeds the old one by more than 5000, the rest being tar overhead.
        MakeFile(trip + QStringLiteral("/b.txt"), 5000);
        QTest::mouseClick(Find<QPushButton>(&dlg, "btnSendFile"), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(messages.Asked().empty());
        TUploadFileInfo info;
        dlg.FillInfo(info);
        QVERIFY(info.FileSize > before + 5000);
        QCOMPARE(info.FileSize, dlg.Selection().Size);
        QCOMPARE(info.Subject, std::string("Our trip"));
    }

    // A long list scrolls inside the dialog instead of stretching it.
    void aLongListScrolls() {
        const QString many = dir.filePath(QStringLiteral("Many"));
        QVERIFY(QDir().mkpath(many));
        // 300 one-byte files plus the folder's own row give 301 rows.
        for (int i = 0; i < 300; ++i) MakeFile(many + QStringLiteral("/f%1.txt").arg(i), 1);
        TFakeAccount account;
        TfrmSendFile dlg(account.Source());
        dlg.SetFiles({many});
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* list = Find<QTreeWidget>(&dlg, "lstFiles");
        QCOMPARE(list->topLevelItemCount(), 301);
        // The list is held to at most 130 px and scrolls, and the dialog stays under 700 px high.
        QVERIFY(list->height() <= 130);
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QVERIFY(dlg.height() < 700);
        // The dialog makes room for the list: nothing lies over anything else.
        const auto place = [&dlg](const char* name) {
            auto* widget = Find<QWidget>(&dlg, name);
            return QRect(widget->mapTo(&dlg, QPoint(0, 0)), widget->size());
        };
        const char* const topToBottom[] = {"lstFiles",  "edTo",          "edSubject",  "edComments",
                                           "edBilling", "chUsePassword", "btnSendFile"};
        for (std::size_t i = 1; i < std::size(topToBottom); ++i)
            QVERIFY2(place(topToBottom[i - 1]).bottom() < place(topToBottom[i]).top(), topToBottom[i]);
    }

    // The send path takes a folder and hands on the list the uploader tars.
    void sendFileTakesAFolder() {
        TFakeAccount account;
        TUploadFileInfo info;
        info.FileName = dir.filePath(QStringLiteral("Holiday")).toStdString();
        // mkpath succeeds on an existing folder; since slots run in declaration order, this
        // Holiday already holds the earlier test's files, and only names and paths are compared
        // here.
        QVERIFY(QDir().mkpath(QString::fromStdString(info.FileName)));
        MakeFile(QString::fromStdString(info.FileName) + QStringLiteral("/c.txt"), 5);
        auto sent = WhenModal<TfrmSendFile>([](TfrmSendFile* d) {
            Find<QPlainTextEdit>(d, "edTo")->setPlainText(QStringLiteral("ann@example.org"));
            QTest::mouseClick(Find<QPushButton>(d, "btnSendFile"), Qt::LeftButton);
        });
        // SendFile turns the folder in FileName into a tar name, moves the folder into FilePaths,
        // and takes the folder name as subject; opening the dialog started one refresh.
        QVERIFY(TfrmSendFile::SendFile(info, account.Source()));
        QVERIFY(*sent);
        QCOMPARE(info.FileName, std::string("Holiday.tar"));
        QCOMPARE(info.FilePaths, std::vector<std::string>{dir.filePath(QStringLiteral("Holiday")).toStdString()});
        QCOMPARE(info.Subject, std::string("Holiday"));
        QCOMPARE(account.refreshes, 1);
    }
};

// Creates the application, runs the slots in declaration order, and exits with the number of
// failures; the moc include supplies the meta-object code for the class defined in this file.
QTEST_MAIN(SendFileTest)
#include "SendFileTest.moc"
