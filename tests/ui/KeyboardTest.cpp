// Every dialog from the keyboard alone: the labels and buttons a person
// reaches with Alt carry a mnemonic, no two visible ones share a letter, and
// a label's mnemonic leads to its field.

#include <QAbstractButton>
#include <QLabel>
#include <QStackedWidget>
#include <QtTest>

#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "uCustomShape.h"
#include "ufrmFileIDPicker.h"
#include "ufrmHistory.h"
#include "ufrmPassword.h"
#include "ufrmSendFile.h"
#include "ufrmSettings.h"
#include "ufrmWizard.h"
#include "utils/uAppSettings.h"

using namespace brevant;
using namespace brevant::test;

namespace {

// Looks for a '&' that is followed by another character and returns that character lowercased, so
// 'S' and 's' count as the same letter. A doubled "&&" is a literal ampersand: the loop steps past
// both and keeps looking. For example, "Save && &Quit" gives 'q'. A '&' in the last position is
// never read because the loop needs i + 1 < size. With no mnemonic the result is a null QChar.
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// Only buttons and labels carry text here; any other widget gives an empty string, so Mnemonic
// reports no letter for it.
QString TextOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return QString();
}

// Visible controls that can have a mnemonic: buttons, and labels that lead to a field.
QList<QWidget*> Reachable(QWidget* window) {
    QList<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Visibility is judged relative to the window, so hidden stacked pages and controls hidden
        // until something is checked are left out. Labels without a buddy are excluded because
        // their mnemonic would lead nowhere.
        if (!w->isVisibleTo(window)) continue;
        if (qobject_cast<QAbstractButton*>(w) || (qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->buddy()))
            controls << w;
    }
    return controls;
}

// No two visible controls share a letter; each named one has a letter.
void CheckMnemonics(QWidget* window, const QStringList& mustHave, const QString& where) {
    // Maps each letter to the objectName of the first control that used it, so a failure names
    // both clashing controls.
    QHash<QChar, QString> taken;
    for (QWidget* w : Reachable(window)) {
        const QChar letter = Mnemonic(TextOf(w));
        if (letter.isNull()) continue;
        QVERIFY2(!taken.contains(letter),
                 qPrintable(
                     QStringLiteral("%1: '%2' of %3 and %4").arg(where, letter, w->objectName(), taken.value(letter))));
        taken.insert(letter, w->objectName());
    }
    for (const QString& name : mustHave) {
        // findChild searches recursively and does not look at visibility. A name that is absent
        // fails the test, and so does a control whose text has no mnemonic.
        auto* w = window->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QVERIFY2(!Mnemonic(TextOf(w)).isNull(), qPrintable(where + QStringLiteral(": no mnemonic on ") + name));
    }
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    // Each test function gets its own TUiEnvironment, and cleanup drops it before the next one
    // runs.
    void init() { Env = std::make_unique<TUiEnvironment>(); }
    void cleanup() { Env.reset(); }

    void sendDialog() {
        TfrmSendFile dlg;
        dlg.SetFileName(QStringLiteral("/etc/hostname"));
        dlg.show();
        CheckMnemonics(
            &dlg, {"lblTo", "lblSubject", "lblComments", "lblBilling", "chUsePassword", "btnBrowse", "btnSendFile"},
            QStringLiteral("send"));
        // Checking the box can change which controls are visible, so the second pass repeats the
        // duplicate check over the new set of controls.
        dlg.findChild<QAbstractButton*>(QStringLiteral("chUsePassword"))->setChecked(true);
        CheckMnemonics(&dlg, {"chShowPassword"}, QStringLiteral("send with password"));
    }

    void settingsPages() {
        // Signed in: "Switch account..." beside "Create account...".
        Env->Settings->SetString(keys::UserName, "ann");
        TfrmSettings form;
        form.show();
        // One list per page index. The last page names nothing but is still checked for clashing
        // letters. The five entries must match the loop bound below.
        const QStringList mustHave[] = {
            {"btnSignIn", "btnCreateAccount", "btnSignOut"},
            {"lblDownloadDir", "btnChooseDir", "rbNoProxy", "rbManualProxy", "chkTurnOffSound", "lblSndStartup",
             "chkAutorun"},
            {"Label10", "Label11", "bResetDefaults"},
            {"chkUseCUDA", "lblSelectDevice"},
            {},
        };
        for (int page = 0; page < 5; ++page) {
            form.ShowPage(page);
            CheckMnemonics(&form, mustHave[page], QStringLiteral("settings page %1").arg(page));
        }
    }

    void pickupAndPasswordDialogs() {
        TfrmFileIDPicker picker;
        picker.show();
        CheckMnemonics(&picker, {"btnDownload", "btnChangeDest", "btnTechSupport"}, QStringLiteral("pickup"));
        TfrmPassword password;
        password.show();
        CheckMnemonics(&password, {"btnContinue", "btnAbort"}, QStringLiteral("password"));
    }

    void wizardPages() {
        TfrmWizard wizard;
        wizard.show();
        auto* pages = Find<QStackedWidget>(&wizard, "Wizard");
        // btnExit and btnProxy must carry a letter on every page of the stack, and each page is
        // checked for clashes together with the controls outside the stack.
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            CheckMnemonics(&wizard, {"btnExit", "btnProxy"}, QStringLiteral("wizard page %1").arg(page));
        }
    }

    void historyWindow() {
        TfrmHistory history(Env->Dir().File("History.jsonl"),
                            [](const std::string&, const std::string&) { return true; });
        history.show();
        CheckMnemonics(&history, {"btnCopyCode", "btnShowFile", "btnPickupAgain"}, QStringLiteral("history"));
    }

private:
    std::unique_ptr<TUiEnvironment> Env;
};

// Generates main(), which creates the application and runs every private slot in order.
QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
