// What a person reads in every window (labels, buttons, menus, tips, titles,
// placeholders, list items, the default message) is free of the misspellings
// and broken phrases the program once showed.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "ui/ufrmAddressBook.h"
#include "ui/ufrmException.h"
#include "ui/ufrmFeedback.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmHistory.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmProxySettings.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSendFile.h"
#include "ui/ufrmSettings.h"
#include "ui/ufrmUpdate.h"
#include "ui/ufrmWizard.h"
#include "utils/uAppSettings.h"

using namespace brevant;

namespace {

using TMakeWindow = std::function<std::unique_ptr<QWidget>()>;

// Every text of the window and its children a person can come to read.
QStringList TextsOf(QWidget* window) {
    // The window's title comes first; the loop below adds the window's own texts and those of its
    // children.
    QStringList texts{window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren returns only descendants, so the window itself is added to be read too.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        texts << w->toolTip() << w->accessibleName() << w->accessibleDescription() << w->whatsThis();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        // Both the placeholder and the current contents are read.
        if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->placeholderText() << e->text();
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) texts << e->placeholderText() << e->toPlainText();
        // Every entry of a combo box is read, not just the current one.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            // Only the header label of each column is read from a tree.
            for (int i = 0; i < t->columnCount(); ++i) texts << t->headerItem()->text(i);
        }
        // Attached actions cover menu entries and their tips.
        for (QAction* a : w->actions()) texts << a->text() << a->toolTip();
    }
    // Unset properties come back empty; dropping them leaves only real text, which makes the
    // emptiness check after reading meaningful.
    texts.removeAll(QString());
    return texts;
}

}  // namespace

// Lets QTest::addColumn and QFETCH keep a std::function factory in the data table.
Q_DECLARE_METATYPE(TMakeWindow)

class VisibleTextsTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init before every data row, so each window gets a fresh data folder and
    // registry.
    void init() {
        Env = std::make_unique<uitest::TUiEnvironment>();
        Env->UseFakeTransferManager();
        // A user name is set and sound is turned off before any window is built.
        Registry().AppSettings->SetString(keys::UserName, "someone");
        Registry().AppSettings->SetBool(keys::NoSound, true);
    }
    // Runs after every row and destroys the environment, which removes its hooks and clears the
    // registry.
    void cleanup() { Env.reset(); }

    void noMisspellingIsShown_data() {
        QTest::addColumn<TMakeWindow>("make");
        // The account's callbacks return fixed values: false, an empty string, 5, and 1 for any
        // argument.
        const TAccountInfoSource account{[] { return false; }, [] { return std::string(); },
                                         [] { return std::int64_t(5); }, [](std::int64_t) { return std::int64_t(1); },
                                         [] {}};
        QTest::newRow("main window") << TMakeWindow([] { return std::make_unique<TfrmQzMain>(); });
        // account is captured by value, so the factory keeps its own copy after this function
        // returns.
        QTest::newRow("send dialog") << TMakeWindow([account] {
            auto d = std::make_unique<TfrmSendFile>(account);
            // A file name is set before showing, so the dialog is read with a file in place.
            d->SetFileName(QStringLiteral("/etc/hostname"));
            return d;
        });
        QTest::newRow("pickup dialog") << TMakeWindow([] { return std::make_unique<TfrmFileIDPicker>(); });
        QTest::newRow("password prompt") << TMakeWindow([] {
            auto d = std::make_unique<TfrmPassword>();
            // Built with SetWrongBefore(true), so the prompt is read in that state.
            d->SetWrongBefore(true);
            return d;
        });
        QTest::newRow("settings") << TMakeWindow([] { return std::make_unique<TfrmSettings>(); });
        QTest::newRow("wizard") << TMakeWindow([] { return std::make_unique<TfrmWizard>(); });
        QTest::newRow("proxy") << TMakeWindow([] { return std::make_unique<TfrmProxySettings>(); });
        QTest::newRow("address book") << TMakeWindow([] { return std::make_unique<TfrmAddressBook>(); });
        QTest::newRow("update") << TMakeWindow([] { return std::make_unique<TfrmUpdate>(); });
        QTest::newRow("feedback") << TMakeWindow(
            [] { return std::make_unique<TfrmFeedback>(true, "ENetworkError", "Could not connect"); });
        QTest::newRow("crash dialog") << TMakeWindow([] { return std::make_unique<TfrmException>(); });
        QTest::newRow("history") << TMakeWindow([] {
            // The history window gets the default history path and a callback that returns true
            // for any pair of strings.
            return std::make_unique<TfrmHistory>(TTransferHistory::DefaultPath(),
                                                 [](const std::string&, const std::string&) { return true; });
        });
    }

    void noMisspellingIsShown() {
        QFETCH(TMakeWindow, make);
        // The window is owned here and deleted when the row ends, before cleanup destroys the
        // environment.
        std::unique_ptr<QWidget> window = make();
        window->show();
        // Texts are read only once the window is shown on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QStringList texts = TextsOf(window.get());
        // Guards against a pass where nothing was read.
        QVERIFY(!texts.isEmpty());
        // Matched as substrings ignoring case, so a text such as "Error Occured." fails on
        // "occured".
        static const char* const wrong[] = {"successfuly",      "occured",
                                            "ocurred",          "Capitan",
                                            "Conctact",         "destanation",
                                            "transfering",      "manualy",
                                            "requred",          "seams invalid",
                                            "1 threads",        "untit",
                                            "is newer version", "transfer finished and"};
        for (const QString& text : texts)
            for (const char* w : wrong)
                QVERIFY2(!text.contains(QLatin1String(w), Qt::CaseInsensitive), qPrintable(text));
    }

private:
    // Created in init and destroyed in cleanup for every row.
    std::unique_ptr<uitest::TUiEnvironment> Env;
};

// Creates the application object that widgets need and runs every private slot, each data row in
// turn.
QTEST_MAIN(VisibleTextsTest)
#include "VisibleTextsTest.moc"
