/*
 * Qt Test suite for the TfrmAddressBook dialog. Each test function gets a fresh TServices and
 * TScriptedMessages from init, which also stores three own contacts, and cleanup destroys them
 * again. Helpers find list items by group (0 holds own contacts, 1 holds the vCard contacts) and
 * by name. WaitForVCard polls LoadingVCard, because vCard contacts are loaded off the UI thread,
 * and TOpenCounter uses inotify to count how often a file is opened. The tests cover sorting,
 * which actions are enabled, adding, editing, removing and validation, vCard import and background
 * loading, and what the static Execute returns.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "ui/ufrmAddressBook.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"

using namespace brevant;
using namespace brevant::uitest;
using brevant::test::Click;
using brevant::test::Find;

namespace {

// "name <address>" of each item of a group, in list order.
QStringList GroupItems(TfrmAddressBook& dlg, int group) {
    // The group index is the top-level row: 0 for own contacts, 1 for vCard contacts, as the group
    // titles checked below show.
    QStringList items;
    QTreeWidgetItem* g = Find<QTreeWidget>(&dlg, "lvContacts")->topLevelItem(group);
    for (int i = 0; i < g->childCount(); ++i) items << g->child(i)->text(0) + " <" + g->child(i)->text(1) + ">";
    return items;
}

// Returns the first child whose name column matches, so with two "Bob" rows it finds the first; a
// name that is not there aborts the whole run through qFatal.
QTreeWidgetItem* Item(TfrmAddressBook& dlg, int group, const QString& name) {
    QTreeWidgetItem* g = Find<QTreeWidget>(&dlg, "lvContacts")->topLevelItem(group);
    for (int i = 0; i < g->childCount(); ++i)
        if (g->child(i)->text(0) == name) return g->child(i);
    qFatal("no item %s", qPrintable(name));
}

void Select(TfrmAddressBook& dlg, QTreeWidgetItem* item) {
    auto* list = Find<QTreeWidget>(&dlg, "lvContacts");
    // Clearing first leaves only the given item selected; with nullptr nothing is selected.
    list->clearSelection();
    if (item) {
        list->setCurrentItem(item);
        item->setSelected(true);
    }
}

int Page(TfrmAddressBook& dlg) { return Find<QStackedWidget>(&dlg, "pcAddressBook")->currentIndex(); }

// The vCard contacts come in off the UI thread; waits until they are all in.
bool WaitForVCard(TfrmAddressBook& dlg) {
    // A 60 s deadline, polled every 10 ms with qWait so the event loop keeps running and the
    // loaded contacts can reach the dialog; a timeout returns false so the QVERIFY fails.
    QDeadlineTimer deadline(60000);
    while (dlg.LoadingVCard() && !deadline.hasExpired()) QTest::qWait(10);
    return !dlg.LoadingVCard();
}

// Counts how often a file is opened.
class TOpenCounter {
public:
    explicit TOpenCounter(const QString& path) {
        // Non-blocking, so Count never waits. If inotify_init1 fails, FFd stays negative, read
        // fails, and Count returns 0.
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0) inotify_add_watch(FFd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~TOpenCounter() {
        if (FFd >= 0) close(FFd);
    }
    // Drains every queued event and adds the opens to a running total, so a second call also
    // counts earlier opens.
    int Count() {
        // Aligned for inotify_event, because the events are read in place from this buffer.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->mask & IN_OPEN) ++FOpens;
                // Events vary in length: a fixed header plus len bytes of name. For a watch on a
                // single file len is 0, but it is still honoured.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return FOpens;
    }

private:
    int FFd = -1;
    int FOpens = 0;
};

// Numbers are written counting down and zero-padded to six digits: for count 3 the cards are
// Person 000003, 000002, 000001. The file is therefore in reverse name order, and the list has to
// sort it.
QString ManyCards(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %1\r\nEMAIL:p%1@example.org\r\nEND:VCARD\r\n")
                    .arg(count - i, 6, 10, QLatin1Char('0'));
    return text;
}

// Two cards in different vCard versions, one with a lowercase name, to show the ordinal ordering
// in the vCard group.
const char* const VCards =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Xena Vcard\r\nEMAIL:xena@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:adam lower\r\nEMAIL:adam@example.org\r\nEND:VCARD\r\n";

}  // namespace

class AddressBookDialogTest : public QObject {
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so no test sees another's services or scripted message
    // answers.
    std::unique_ptr<TServices> services;
    std::unique_ptr<TScriptedMessages> messages;
    // Looks up the address book in the registry at each call instead of keeping a reference.
    IAddressBook& Book() { return *Registry().AddressBook; }

    QString WriteVCards(const QString& name, const char* text) {
        QString path = services->Path(name);
        // The file is closed when f leaves scope at return, so the contents are on disk before the
        // caller uses the path; a write failure aborts the run.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write");
        f.write(text);
        return path;
    }

private slots:
    void init() {
        services = std::make_unique<TServices>();
        messages = std::make_unique<TScriptedMessages>();
        // Stored out of name order (Zed, adam, Bob), so store order and list order differ in the
        // checks below.
        Book().AddContact("Zed", "zed@example.org");
        Book().AddContact("adam", "adam@own.example.org");
        Book().AddContact("Bob", "bob@example.org");
    }
    void cleanup() {
        // Destroyed in the reverse order of creation.
        messages.reset();
        services.reset();
    }

    void opensWithBothGroupsSortedByName() {
        // The settings key is set before the dialog is built, so the dialog loads this file when
        // it opens.
        Registry().AppSettings->SetString(keys::AddressBookVCard, WriteVCards("contacts.vcf", VCards).toStdString());
        TfrmAddressBook dlg;
        QVERIFY(WaitForVCard(dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Address book"));
        QVERIFY(dlg.minimumSize().width() >= 385 && dlg.minimumSize().height() >= 368);
        auto* list = Find<QTreeWidget>(&dlg, "lvContacts");
        QCOMPARE(list->columnWidth(0), 180);
        QVERIFY(list->columnWidth(1) >= 150);  // the last column takes the rest of the width
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Brevant contacts"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("vCard contacts"));
        // Ordinal and case-sensitive: capitals first.
        QCOMPARE(GroupItems(dlg, 0),
                 (QStringList{"Bob <bob@example.org>", "Zed <zed@example.org>", "adam <adam@own.example.org>"}));
        // Xena comes before adam for the same reason: uppercase letters sort before lowercase in
        // an ordinal comparison.
        QCOMPARE(GroupItems(dlg, 1), (QStringList{"Xena Vcard <xena@example.org>", "adam lower <adam@example.org>"}));
        QCOMPARE(Item(dlg, 0, "Bob")->checkState(0), Qt::Unchecked);
        QCOMPARE(Page(dlg), 0);
        // Nothing is ticked yet, so no addresses come back.
        QCOMPARE(dlg.CheckedEmails(), QStringList());
    }

    void anUnreadableVCardFileIsLoggedOnly() {
        Registry().AppSettings->SetString(keys::AddressBookVCard, services->Path("missing.vcf").toStdString());
        TfrmAddressBook dlg;
        QVERIFY(WaitForVCard(dlg));
        // The unreadable file leaves the vCard group empty and the own contacts untouched; there
        // is no message box, only a log line.
        QCOMPARE(Find<QTreeWidget>(&dlg, "lvContacts")->topLevelItem(1)->childCount(), 0);
        QCOMPARE(GroupItems(dlg, 0).size(), 3);
        QVERIFY(messages->Asked().empty());
        const std::string log = services->Log();
        QVERIFY2(log.find("[TfrmAddressBook]: Error getting vCard contacts: ") != std::string::npos, log.c_str());
    }

    void editAndRemoveOnlyForOwnContacts() {
        Registry().AppSettings->SetString(keys::AddressBookVCard, WriteVCards("contacts.vcf", VCards).toStdString());
        TfrmAddressBook dlg;
        QVERIFY(WaitForVCard(dlg));
        auto* edit = Find<QPushButton>(&dlg, "btnEditContact");
        auto* remove = Find<QPushButton>(&dlg, "btnRemoveContact");
        auto* editAction = dlg.findChild<QAction*>(QStringLiteral("AEditContact"));
        // Nothing is selected at first, so the buttons and the action start disabled.
        QVERIFY(!edit->isEnabled() && !remove->isEnabled() && !editAction->isEnabled());
        Select(dlg, Item(dlg, 0, "Bob"));
        QVERIFY(edit->isEnabled() && remove->isEnabled() && editAction->isEnabled());
        Select(dlg, Item(dlg, 1, "Xena Vcard"));
        // A vCard contact is read-only: selecting one disables editing and removing again.
        QVERIFY(!edit->isEnabled() && !remove->isEnabled());
        // Forced anyway (a double-click): nothing happens to a vCard contact.
        QTest::mouseDClick(Find<QTreeWidget>(&dlg, "lvContacts")->viewport(), Qt::LeftButton, {},
                           Find<QTreeWidget>(&dlg, "lvContacts")->visualItemRect(Item(dlg, 1, "Xena Vcard")).center());
        // Enabling the action by hand and triggering it must still not open the edit page for a
        // vCard contact.
        editAction->setEnabled(true);
        editAction->trigger();
        QCOMPARE(Page(dlg), 0);
        // The context menu offers the same three actions.
        auto* menu = dlg.findChild<QMenu*>(QStringLiteral("pmContacts"));
        QVERIFY(menu);
        QStringList names;
        for (auto* a : menu->actions()) names << a->objectName();
        QCOMPARE(names, (QStringList{"AAddContact", "AEditContact", "ARemoveContact"}));
    }

    void addingAContact() {
        TfrmAddressBook dlg;
        dlg.show();
        Select(dlg, Item(dlg, 0, "Bob"));
        // Bob is selected first to show that adding clears the selection.
        Click(&dlg, "btnAddContact");
        QCOMPARE(Page(dlg), 1);
        QVERIFY(Find<QTreeWidget>(&dlg, "lvContacts")->selectedItems().isEmpty());
        QVERIFY(Find<QLineEdit>(&dlg, "edName")->text().isEmpty());
        Find<QLineEdit>(&dlg, "edName")->setText(QStringLiteral("Carl"));
        // The address is stored as typed, with no format check.
        Find<QLineEdit>(&dlg, "edEmail")->setText(QStringLiteral("not an address"));
        Click(&dlg, "btnSave");
        QCOMPARE(Page(dlg), 0);
        // A new contact goes to the end of the store order; the dialog then shows it ticked, and
        // CheckedEmails returns its address.
        QCOMPARE(Book().GetContacts(), (std::vector<std::string>{"Zed", "adam", "Bob", "Carl"}));
        QCOMPARE(Book().GetEmail("Carl"), std::string("not an address"));
        QCOMPARE(Item(dlg, 0, "Carl")->checkState(0), Qt::Checked);
        QCOMPARE(dlg.CheckedEmails(), QStringList{"not an address"});
    }

    // Each row leaves one of the two fields empty.
    void saveNeedsNameAndAddress_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("focused");
        QTest::newRow("no name") << ""
                                 << "x@example.org"
                                 << "Enter contact's name"
                                 << "edName";
        QTest::newRow("no address") << "Carl"
                                    << ""
                                    << "Enter contact's e-mail address"
                                    << "edEmail";
    }

    void saveNeedsNameAndAddress() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, warning);
        QFETCH(QString, focused);
        TfrmAddressBook dlg;
        dlg.show();
        dlg.activateWindow();
        // The window must be active so that focusWidget reports where the warning left the focus.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Click(&dlg, "btnAddContact");
        Find<QLineEdit>(&dlg, "edName")->setText(name);
        Find<QLineEdit>(&dlg, "edEmail")->setText(email);
        Click(&dlg, "btnSave");
        QCOMPARE(messages->Asked().size(), size_t(1));
        QCOMPARE(QString::fromStdString(messages->Asked()[0].Text), warning);
        // Only the icon bits of the flags are compared.
        QCOMPARE(messages->Asked()[0].Flags & mbIconMask, unsigned(mbIconWarning));
        QCOMPARE(Page(dlg), 1);
        // The focus moves to the empty field, and the dialog stays on the edit page.
        QCOMPARE(QApplication::focusWidget()->objectName(), focused);
        // Nothing is stored after a refused save.
        QCOMPARE(Book().GetContacts().size(), size_t(3));
    }

    void editingAContact_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("newEmail");
        QTest::addColumn<QStringList>("storeOrder");
        // Saving an edit removes the old entry and adds the new one at the end of the store order.
        // Renaming onto Bob leaves one store entry for Bob, so two remain.
        QTest::newRow("address only: moves to the end") << "Zed"
                                                        << "zed@new.example.org" << QStringList{"adam", "Bob", "Zed"};
        QTest::newRow("renamed onto an existing contact") << "Bob"
                                                          << "zed@new.example.org" << QStringList{"adam", "Bob"};
        QTest::newRow("renamed") << "Zoe"
                                 << "zoe@example.org" << QStringList{"adam", "Bob", "Zoe"};
    }

    void editingAContact() {
        QFETCH(QString, newName);
        QFETCH(QString, newEmail);
        QFETCH(QStringList, storeOrder);
        TfrmAddressBook dlg;
        dlg.show();
        Select(dlg, Item(dlg, 0, "Zed"));
        Click(&dlg, "btnEditContact");
        QCOMPARE(Page(dlg), 1);
        QCOMPARE(Find<QLineEdit>(&dlg, "edName")->text(), QStringLiteral("Zed"));
        QCOMPARE(Find<QLineEdit>(&dlg, "edEmail")->text(), QStringLiteral("zed@example.org"));
        Find<QLineEdit>(&dlg, "edName")->setText(newName);
        Find<QLineEdit>(&dlg, "edEmail")->setText(newEmail);
        Click(&dlg, "btnSave");
        QCOMPARE(Page(dlg), 0);
        QStringList order;
        for (auto& n : Book().GetContacts()) order << QString::fromStdString(n);
        QCOMPARE(order, storeOrder);
        QCOMPARE(QString::fromStdString(Book().GetEmail(newName.toStdString())), newEmail);
        // After a rename the old name has no address left.
        if (newName != "Zed") QCOMPARE(Book().GetEmail("Zed"), std::string());
        QVERIFY(GroupItems(dlg, 0).contains(newName + " <" + newEmail + ">"));
        QCOMPARE(GroupItems(dlg, 0).size(), 3);  // edited in place; a clash shows twice until reopened
    }

    void savingANewContactUnderAnExistingName() {
        TfrmAddressBook dlg;
        dlg.show();
        Click(&dlg, "btnAddContact");
        Find<QLineEdit>(&dlg, "edName")->setText(QStringLiteral("Bob"));
        Find<QLineEdit>(&dlg, "edEmail")->setText(QStringLiteral("bob@new.example.org"));
        Click(&dlg, "btnSave");
        QCOMPARE(Book().GetEmail("Bob"), std::string("bob@new.example.org"));
        QCOMPARE(Book().GetContacts().size(), size_t(3));
        // The list keeps the old Bob row and adds a new one, so "Bob <" matches twice, while the
        // store still has three contacts.
        QCOMPARE(GroupItems(dlg, 0).filter(QStringLiteral("Bob <")).size(), 2);
    }

    void cancelStoresNothing() {
        TfrmAddressBook dlg;
        dlg.show();
        Select(dlg, Item(dlg, 0, "Bob"));
        Click(&dlg, "btnEditContact");
        Find<QLineEdit>(&dlg, "edEmail")->setText(QStringLiteral("changed@example.org"));
        // Cancel goes back to the list and leaves both the store and the list row as they were.
        Click(&dlg, "btnCancel");
        QCOMPARE(Page(dlg), 0);
        QCOMPARE(Book().GetEmail("Bob"), std::string("bob@example.org"));
        QCOMPARE(Item(dlg, 0, "Bob")->text(1), QStringLiteral("bob@example.org"));
    }

    void editWithNothingSelectedAdds() {
        TfrmAddressBook dlg;
        dlg.show();
        Select(dlg, nullptr);
        // The action is enabled by hand because it is disabled with nothing selected; triggered
        // then, it opens an empty form as for adding.
        dlg.findChild<QAction*>(QStringLiteral("AEditContact"))->setEnabled(true);
        dlg.findChild<QAction*>(QStringLiteral("AEditContact"))->trigger();
        QCOMPARE(Page(dlg), 1);
        QVERIFY(Find<QLineEdit>(&dlg, "edName")->text().isEmpty());
    }

    void removingAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("yes") << int(idYes) << true;
        QTest::newRow("no") << int(idNo) << false;
    }

    void removingAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, removed);
        // The answer is scripted before the dialog exists, so the confirmation gets it.
        messages->Answer(answer);
        TfrmAddressBook dlg;
        dlg.show();
        Select(dlg, Item(dlg, 0, "Bob"));
        Click(&dlg, "btnRemoveContact");
        QCOMPARE(messages->Asked().size(), size_t(1));
        QCOMPARE(messages->Asked()[0].Text, std::string("Do you really want to remove Bob from your address book?"));
        // Only the button bits of the flags are compared.
        QCOMPARE(messages->Asked()[0].Flags & mbButtonsMask, unsigned(mbYesNo));
        QCOMPARE(Book().GetEmail("Bob").empty(), removed);
        QCOMPARE(GroupItems(dlg, 0).size(), removed ? 2 : 3);
    }

    void importingAVCardFile() {
        const QString path = WriteVCards("people.vcf", VCards);
        // The chooser is static and captures path by reference, so it is cleared before the test
        // returns and path goes out of scope.
        TfrmAddressBook::SetVCardFileChooser([&](QWidget*, const QString&) { return path; });
        TfrmAddressBook dlg;
        // No vCard file is set yet, so the vCard group starts empty.
        QCOMPARE(Find<QTreeWidget>(&dlg, "lvContacts")->topLevelItem(1)->childCount(), 0);
        // The counter is created after the dialog is built, so only opens caused by the import are
        // counted.
        TOpenCounter opens(path);
        Click(&dlg, "btnImportVCard");
        QVERIFY(WaitForVCard(dlg));
        QCOMPARE(GroupItems(dlg, 1).size(), 2);
        // Read once: not once to check it and again to show it.
        QCOMPARE(opens.Count(), 1);
        // A successful import stores the file's path in the settings.
        QCOMPARE(Registry().AppSettings->GetString(keys::AddressBookVCard), path.toStdString());
        Item(dlg, 1, "adam lower")->setCheckState(0, Qt::Checked);
        Item(dlg, 0, "Bob")->setCheckState(0, Qt::Checked);
        Item(dlg, 0, "adam")->setCheckState(0, Qt::Checked);
        // List order is by name across both groups.
        QCOMPARE(dlg.CheckedEmails(), (QStringList{"bob@example.org", "adam@own.example.org", "adam@example.org"}));

        // A file that cannot be read is refused and keeps the earlier one.
        const QString broken = services->Path("none.vcf");
        TfrmAddressBook::SetVCardFileChooser([&](QWidget*, const QString&) { return broken; });
        Click(&dlg, "btnImportVCard");
        QVERIFY(WaitForVCard(dlg));
        // The one message is the refusal; the scripted message list is fresh for this test.
        QCOMPARE(messages->Asked().size(), size_t(1));
        QCOMPARE(Registry().AppSettings->GetString(keys::AddressBookVCard), path.toStdString());
        QCOMPARE(GroupItems(dlg, 1).size(), 2);
        // Resetting to an empty chooser drops the lambda that refers to broken before broken goes
        // out of scope.
        TfrmAddressBook::SetVCardFileChooser({});

        // Read again at the next opening, once.
        TOpenCounter reopened(path);
        TfrmAddressBook again;
        QVERIFY(WaitForVCard(again));
        QCOMPARE(GroupItems(again, 1).size(), 2);
        QCOMPARE(reopened.Count(), 1);
    }

    void aLargeAddressBookLoadsWhileTheWindowAnswers() {
        // 60000 cards make loading take long enough to watch the dialog while it loads.
        const int count = 60000;
        Registry().AppSettings->SetString(
            keys::AddressBookVCard, WriteVCards("large.vcf", ManyCards(count).toUtf8().constData()).toStdString());
        TfrmAddressBook dlg;
        dlg.show();
        // Not read on the UI thread: the dialog is there at once, saying that it is loading.
        QTreeWidgetItem* group = Find<QTreeWidget>(&dlg, "lvContacts")->topLevelItem(1);
        QVERIFY(dlg.LoadingVCard());
        QCOMPARE(group->text(0), QStringLiteral("vCard contacts (loading...)"));
        // Fewer children than cards shows the load was still running when the dialog appeared.
        QVERIFY(group->childCount() < count);
        // The event loop keeps turning while the contacts come in.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // A zero-interval timer fires once per turn of the event loop, so ticks counts the turns
        // made while the contacts load.
        ticker.start(0);
        // The spy is set up before waiting; wait runs the event loop until the signal comes or 60
        // s pass.
        QSignalSpy loaded(&dlg, &TfrmAddressBook::VCardContactsLoaded);
        QVERIFY(loaded.wait(60000));
        QVERIFY(ticks > 1);
        QCOMPARE(group->text(0), QStringLiteral("vCard contacts"));
        QCOMPARE(group->childCount(), count);
        // Sorted by name, as the list always is.
        QCOMPARE(group->child(0)->text(0), QStringLiteral("Person 000001"));
        QCOMPARE(group->child(count - 1)->text(1), QStringLiteral("p060000@example.org"));
        // Own contacts could be worked with all along.
        QCOMPARE(GroupItems(dlg, 0).size(), 3);
    }

    void closingWhileLoadingStopsTheLoad() {
        // 100000 cards make sure the load is still running when each dialog is destroyed.
        Registry().AppSettings->SetString(
            keys::AddressBookVCard, WriteVCards("large.vcf", ManyCards(100000).toUtf8().constData()).toStdString());
        for (int i = 0; i < 3; ++i) {
            auto dlg = std::make_unique<TfrmAddressBook>();
            QVERIFY(dlg->LoadingVCard());
            dlg.reset();  // joins the loading thread; its result goes nowhere
            // Gives any events still queued for the destroyed dialog a chance to run, so a late
            // result would show up as a crash here.
            QTest::qWait(20);
        }
    }

    void executeReturnsTheTickedAddresses_data() {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("done with ticks") << true << true << true
                                         << QStringList{"old@example.org", "bob@example.org", "zed@example.org"};
        QTest::newRow("done without ticks") << false << true << true << QStringList{"old@example.org"};
        // Closing the dialog without Done returns false and leaves the list as it was, even with
        // ticks.
        QTest::newRow("closed") << true << false << false << QStringList{"old@example.org"};
    }

    void executeReturnsTheTickedAddresses() {
        QFETCH(bool, tick);
        QFETCH(bool, done);
        QFETCH(bool, result);
        QFETCH(QStringList, emails);
        // WhenModal runs the callback once the modal dialog is up; the returned flag tells whether
        // it ran.
        auto ran = WhenModal<TfrmAddressBook>([&](TfrmAddressBook* d) {
            if (tick) {
                Item(*d, 0, "Zed")->setCheckState(0, Qt::Checked);
                Item(*d, 0, "Bob")->setCheckState(0, Qt::Checked);
            }
            if (done)
                Click(d, "btnDone");
            else
                d->close();
        });
        // Execute appends the ticked addresses after those already in the list, in list order,
        // which is why Bob comes before Zed.
        QStringList list{"old@example.org"};
        QCOMPARE(TfrmAddressBook::Execute(list), result);
        QVERIFY(*ran);
        QCOMPARE(list, emails);
    }
};

// QTEST_MAIN creates the application object and runs the private slots; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AddressBookDialogTest)
#include "AddressBookDialogTest.moc"
