/*
 * Runs the address book dialog, a tree with two groups. The first holds the store's own contacts,
 * which the editor page adds, renames and removes. The second holds contacts read from a vCard
 * file, which can only be ticked. The vCard file is read on a worker thread whose result comes
 * back as a queued call tagged with a load generation, so only the newest load is used. Its items
 * then enter the tree a batch per event-loop turn, driven by a zero-interval timer. The ticked
 * addresses of both groups are gathered by name when the dialog closes with Done.
 */
#include "ufrmAddressBook.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>

#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "uDialogs.h"
#include "ui_ufrmAddressBook.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"
#include "utils/uVCard.h"

namespace brevant {

namespace {

// Items added per turn of the event loop: the window answers while a large
// address book comes in.
constexpr qsizetype VCardBatch = 2000;

const QString VCardGroupTitle = QStringLiteral("vCard contacts");
const QString VCardGroupLoadingTitle = QStringLiteral("vCard contacts (loading...)");

// A function-local static, so every dialog shares one chooser; while it is empty, the import
// button falls back to QFileDialog.
TfrmAddressBook::TFileChooser& VCardFileChooser() {
    static TfrmAddressBook::TFileChooser chooser;
    return chooser;
}

// Ordinal and case-sensitive, as the list has always sorted.
bool NameLess(const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0).compare(b->text(0)) < 0; }

}  // namespace

// The store is the argument if one is given, else the registry's, else an INI-backed one at the
// settings file path.
TfrmAddressBook::TfrmAddressBook(QWidget* parent, std::shared_ptr<IAddressBook> addressBook)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmAddressBook>()),
      FAddressBook(addressBook              ? std::move(addressBook)
                   : Registry().AddressBook ? Registry().AddressBook
                                            : std::make_shared<TIniAddressBook>(SettingsFilePath())),
      FLog(CreateLogger("TfrmAddressBook")) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    ui->imgHeader->setPixmap(QPixmap(QStringLiteral(":/images/AddressBookHeader.png")));
    ui->lvContacts->setColumnWidth(0, 180);
    ui->lvContacts->setColumnWidth(1, 150);
    ui->lvContacts->setIconSize(QSize(16, 16));

    ui->AAddContact->setIcon(QIcon(QStringLiteral(":/images/ContactAdd.png")));
    ui->AEditContact->setIcon(QIcon(QStringLiteral(":/images/ContactEdit.png")));
    ui->ARemoveContact->setIcon(QIcon(QStringLiteral(":/images/ContactRemove.png")));
    ui->btnAddContact->setIcon(ui->AAddContact->icon());
    ui->btnEditContact->setIcon(ui->AEditContact->icon());
    ui->btnRemoveContact->setIcon(ui->ARemoveContact->icon());
    ui->btnImportVCard->setIcon(QIcon(QStringLiteral(":/images/ContactImport.png")));

    pmContacts = new QMenu(this);
    pmContacts->setObjectName(QStringLiteral("pmContacts"));
    pmContacts->addAction(ui->AAddContact);
    pmContacts->addAction(ui->AEditContact);
    pmContacts->addAction(ui->ARemoveContact);

    connect(ui->AAddContact, &QAction::triggered, this, &TfrmAddressBook::AAddContactExecute);
    connect(ui->AEditContact, &QAction::triggered, this, &TfrmAddressBook::AEditContactExecute);
    connect(ui->ARemoveContact, &QAction::triggered, this, &TfrmAddressBook::ARemoveContactExecute);
    connect(ui->btnAddContact, &QPushButton::clicked, ui->AAddContact, &QAction::trigger);
    connect(ui->btnEditContact, &QPushButton::clicked, ui->AEditContact, &QAction::trigger);
    connect(ui->btnRemoveContact, &QPushButton::clicked, ui->ARemoveContact, &QAction::trigger);
    connect(ui->btnImportVCard, &QPushButton::clicked, this, &TfrmAddressBook::btnImportVCardClick);
    connect(ui->btnDone, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmAddressBook::btnSaveClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmAddressBook::btnCancelClick);
    connect(ui->lvContacts, &QTreeWidget::itemSelectionChanged, this, &TfrmAddressBook::UpdateActions);
    // A group header has no parent and is ignored; on a vCard contact AEditContactExecute returns
    // without opening the editor.
    connect(ui->lvContacts, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->parent()) AEditContactExecute();
    });
    connect(ui->lvContacts, &QWidget::customContextMenuRequested, this, &TfrmAddressBook::lvContactsContextPopup);

    // Must exist before LoadContacts, whose load start goes through StopVCardLoad and stops this
    // timer. With interval 0 it fires once per turn of the event loop while running.
    FBatchTimer = new QTimer(this);
    FBatchTimer->setInterval(0);
    connect(FBatchTimer, &QTimer::timeout, this, &TfrmAddressBook::AddVCardBatch);

    LoadContacts();
}

// Joins the loader before the members go, since the thread's lambda uses this; a result it already
// queued is dropped along with the dialog.
TfrmAddressBook::~TfrmAddressBook() { StopVCardLoad(); }

// One load's request and result, shared by the thread and the queued call through a shared_ptr, so
// it lives until both are done with it.
struct TfrmAddressBook::TVCardLoad {
    int Generation = 0;
    bool Import = false;
    std::string Path;
    std::string Error;  // empty: read
    TVCardContacts Contacts;
};

void TfrmAddressBook::SetVCardFileChooser(TFileChooser chooser) { VCardFileChooser() = std::move(chooser); }

// Header items are enabled but neither selectable nor checkable, and FGroups is indexed by TGroup.
// The saved vCard path is then loaded as a non-import, which shows no dialog on failure and leaves
// the setting as it is.
void TfrmAddressBook::LoadContacts() {
    ShowPage(0);
    ui->lvContacts->clear();
    const QString titles[2] = {QStringLiteral("Brevant contacts"), VCardGroupTitle};
    for (int g = 0; g < 2; ++g) {
        auto* group = new QTreeWidgetItem(ui->lvContacts, QStringList{titles[g]});
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
        QFont f = group->font(0);
        f.setBold(true);
        group->setFont(0, f);
        group->setForeground(0, QColor(0x1f, 0x9d, 0x55));
        FGroups[g] = group;
    }
    for (const auto& name : FAddressBook->GetContacts())
        AddItem(grBrevant, QStr(name), QStr(FAddressBook->GetEmail(name)));
    SortGroup(grBrevant);
    ui->lvContacts->expandAll();
    UpdateActions();
    auto settings = Registry().AppSettings;
    const std::string path = settings ? settings->GetString(keys::AddressBookVCard) : std::string();
    if (!path.empty()) StartVCardLoad(path, false);
}

void TfrmAddressBook::SetLoadingVCard(bool loading) {
    FLoadingVCard = loading;
    FGroups[grVCard]->setText(0, loading ? VCardGroupLoadingTitle : VCardGroupTitle);
    if (!loading) emit VCardContactsLoaded();
}

// Sets the flag handed to ReadVCardFile, waits for the thread, and drops batches not yet added.
// The generation is not changed here; StartVCardLoad bumps it right after.
void TfrmAddressBook::StopVCardLoad() {
    FCancelLoad = true;
    if (FLoader.joinable()) FLoader.join();
    FBatchTimer->stop();
    FPending.clear();
    FPendingAt = 0;
}

void TfrmAddressBook::StartVCardLoad(const std::string& path, bool import) {
    StopVCardLoad();
    FCancelLoad = false;
    auto load = std::make_shared<TVCardLoad>();
    // Example: the load on opening gets 1 and an import soon after gets 2; if load 1's result
    // still arrives, VCardLoaded sees 1 != 2 and ignores it.
    load->Generation = ++FLoadGeneration;
    load->Import = import;
    load->Path = path;
    SetLoadingVCard(true);
    FLoader = std::thread([this, load] {
        try {
            // Runs off the UI thread and writes only into load; ReadVCardFile receives a pointer
            // to FCancelLoad, which StopVCardLoad sets.
            const auto contacts = ReadVCardFile(load->Path, &FCancelLoad);
            load->Contacts.reserve(static_cast<qsizetype>(contacts.size()));
            for (const auto& [name, email] : contacts) load->Contacts.append({QStr(name), QStr(email)});
            // In the list's order, so that the items go in as they come.
            std::stable_sort(load->Contacts.begin(), load->Contacts.end(),
                             [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        } catch (const std::exception& e) {
            load->Error = e.what();
            // An empty Error means success, so an exception without a message is recorded by its
            // class name.
            if (load->Error.empty()) load->Error = ExceptionClassName(e);
        }
        // Dropped with the dialog when it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, load] { VCardLoaded(load); }, Qt::QueuedConnection);
    });
}

void TfrmAddressBook::VCardLoaded(const std::shared_ptr<TVCardLoad>& load) {
    if (load->Generation != FLoadGeneration) return;
    // The thread's last act is the invokeMethod call, so this join waits at most for it to return.
    if (FLoader.joinable()) FLoader.join();
    if (!load->Error.empty()) {
        FLog->Print("Error getting vCard contacts: %s", load->Error);
        if (load->Import)
            // Asked for now, so the user hears why nothing appears.
            ShowDialogMessage(this, QStringLiteral("The contacts of %1 cannot be read.").arg(QStr(load->Path)),
                              mbOK | mbIconWarning);
        SetLoadingVCard(false);
        return;
    }
    // The setting is stored only for an import that was read successfully.
    if (load->Import) {
        if (auto settings = Registry().AppSettings) settings->SetString(keys::AddressBookVCard, load->Path);
    }
    // The earlier vCard items are replaced only now, after a successful read; FEditing is cleared
    // first if it pointed among them.
    QList<QTreeWidgetItem*> old = FGroups[grVCard]->takeChildren();
    if (FEditing && old.contains(FEditing)) FEditing = nullptr;
    qDeleteAll(old);
    FPending = std::move(load->Contacts);
    FPendingAt = 0;
    AddVCardBatch();
}

// Adds at most VCardBatch items per call, created without a parent and added with a single
// addChildren call. Example: 4500 contacts go in as 2000, 2000 and 500 over three calls. The timer
// runs until the last call, which ends the loading state. FPending is already sorted, so the group
// needs no SortGroup.
void TfrmAddressBook::AddVCardBatch() {
    const qsizetype end = std::min(FPending.size(), FPendingAt + VCardBatch);
    QList<QTreeWidgetItem*> items;
    items.reserve(end - FPendingAt);
    const QIcon icon(QStringLiteral(":/images/ContactVCard.png"));
    for (; FPendingAt < end; ++FPendingAt) {
        auto* item = new QTreeWidgetItem(QStringList{FPending[FPendingAt].first, FPending[FPendingAt].second});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setIcon(0, icon);
        items.append(item);
    }
    FGroups[grVCard]->addChildren(items);
    if (FPendingAt < FPending.size()) {
        FBatchTimer->start();
        return;
    }
    FBatchTimer->stop();
    FPending.clear();
    FPendingAt = 0;
    UpdateActions();
    SetLoadingVCard(false);
}

QTreeWidgetItem* TfrmAddressBook::AddItem(TGroup group, const QString& name, const QString& email) {
    auto* item = new QTreeWidgetItem(FGroups[group], QStringList{name, email});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setIcon(0, QIcon(group == grBrevant ? QStringLiteral(":/images/ContactOwn.png")
                                              : QStringLiteral(":/images/ContactVCard.png")));
    return item;
}

// Takes all children out, stable-sorts them by name and puts them back; the group's selected
// contact is remembered first and selected again afterwards.
void TfrmAddressBook::SortGroup(TGroup group) {
    QTreeWidgetItem* parent = FGroups[group];
    QTreeWidgetItem* selected = SelectedContact();
    QList<QTreeWidgetItem*> children = parent->takeChildren();
    std::stable_sort(children.begin(), children.end(), NameLess);
    parent->addChildren(children);
    if (selected && selected->parent() == parent) selected->setSelected(true);
}

QTreeWidgetItem* TfrmAddressBook::SelectedContact() const {
    const auto selected = ui->lvContacts->selectedItems();
    if (selected.isEmpty() || !selected.front()->parent()) return nullptr;
    return selected.front();
}

bool TfrmAddressBook::IsOwnContact(const QTreeWidgetItem* item) const {
    return item && item->parent() == FGroups[grBrevant];
}

void TfrmAddressBook::ShowPage(int page) {
    ui->pcAddressBook->setCurrentIndex(page);
    if (page == 1)
        ui->edName->setFocus();
    else
        ui->lvContacts->setFocus();
}

// Only the user's own contacts can be edited or removed; vCard rows and headers disable both.
void TfrmAddressBook::UpdateActions() {
    const bool own = IsOwnContact(SelectedContact());
    ui->AEditContact->setEnabled(own);
    ui->ARemoveContact->setEnabled(own);
    ui->btnEditContact->setEnabled(own);
    ui->btnRemoveContact->setEnabled(own);
}

void TfrmAddressBook::AAddContactExecute() {
    ui->lvContacts->clearSelection();
    FEditing = nullptr;
    ui->edName->clear();
    ui->edEmail->clear();
    ShowPage(1);
}

// With nothing selected this acts as Add, and a vCard contact is ignored, so FEditing only comes
// to point at an own contact here.
void TfrmAddressBook::AEditContactExecute() {
    QTreeWidgetItem* item = SelectedContact();
    if (!item) {
        AAddContactExecute();
        return;
    }
    if (!IsOwnContact(item)) return;
    FEditing = item;
    ui->edName->setText(item->text(0));
    ui->edEmail->setText(item->text(1));
    ShowPage(1);
}

// The store removes by name before the item is deleted, which also takes it out of its group.
void TfrmAddressBook::ARemoveContactExecute() {
    QTreeWidgetItem* item = SelectedContact();
    if (!IsOwnContact(item)) return;
    const QString text = QStringLiteral("Do you really want to remove %1 from your address book?").arg(item->text(0));
    if (ShowDialogMessage(this, text, mbYesNo | mbIconQuestion) == idNo) return;
    FAddressBook->RemoveContact(StdStr(item->text(0)));
    delete item;
    UpdateActions();
}

void TfrmAddressBook::btnSaveClick() {
    const QString name = ui->edName->text();
    const QString email = ui->edEmail->text();
    if (name.isEmpty()) {
        ShowDialogMessage(this, QStringLiteral("Enter contact's name"), mbOK | mbIconWarning);
        ui->edName->setFocus();
        return;
    }
    if (email.isEmpty()) {
        ShowDialogMessage(this, QStringLiteral("Enter contact's e-mail address"), mbOK | mbIconWarning);
        ui->edEmail->setFocus();
        return;
    }
    // The store first: when it cannot write, the list stays as it was.
    QTreeWidgetItem* item = FEditing;
    if (item) {
        // Renamed first so that the address is then set under the new name.
        FAddressBook->RenameContact(StdStr(item->text(0)), StdStr(name));
        FAddressBook->SetEmail(StdStr(name), StdStr(email));
        item->setText(0, name);
        item->setText(1, email);
    } else {
        FAddressBook->AddContact(StdStr(name), StdStr(email));
        item = AddItem(grBrevant, name, email);
    }
    // A saved contact is ticked, so closing with Done includes it.
    item->setCheckState(0, Qt::Checked);
    FEditing = nullptr;
    SortGroup(grBrevant);
    ShowPage(0);
    ui->lvContacts->scrollToItem(item);
    UpdateActions();
}

void TfrmAddressBook::btnCancelClick() {
    FEditing = nullptr;
    ShowPage(0);
}

void TfrmAddressBook::btnImportVCardClick() {
    auto settings = Registry().AppSettings;
    const QString current = settings ? QStr(settings->GetString(keys::AddressBookVCard)) : QString();
    const QString start = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    const QString path =
        VCardFileChooser() ? VCardFileChooser()(this, start)
                           : QFileDialog::getOpenFileName(this, QStringLiteral("Import vCard"), start,
                                                          QStringLiteral("vCard files (*.vcf *.vcard);;All files (*)"));
    if (path.isEmpty()) return;
    // Read once, off the UI thread; the list and the setting change only when it can be read.
    StartVCardLoad(StdStr(path), true);
}

void TfrmAddressBook::lvContactsContextPopup(const QPoint& pos) {
    pmContacts->popup(ui->lvContacts->viewport()->mapToGlobal(pos));
}

// Gathers both groups' children and sorts them together by name, so own and vCard addresses
// interleave. On equal names own contacts come first, because their group is gathered first and
// the sort is stable. vCard contacts still waiting in FPending are not included.
QStringList TfrmAddressBook::CheckedEmails() const {
    QList<QTreeWidgetItem*> items;
    for (auto* group : FGroups)
        for (int i = 0; i < group->childCount(); ++i) items.append(group->child(i));
    std::stable_sort(items.begin(), items.end(), NameLess);
    QStringList emails;
    for (auto* item : items)
        if (item->checkState(0) == Qt::Checked) emails.append(item->text(1));
    return emails;
}

bool TfrmAddressBook::Execute(QStringList& Emails, QWidget* parent) {
    // The dialog lives on the stack, and its destructor joins any loader still running.
    TfrmAddressBook dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    Emails.append(dialog.CheckedEmails());
    return true;
}

}  // namespace brevant
