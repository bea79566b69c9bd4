#pragma once
// The address book dialog: the user's own contacts, editable, and the
// contacts of an imported vCard file, read-only; ticked ones are returned.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TfrmAddressBook;
}

namespace brevant {

class IAddressBook;
class ILogger;

class TfrmAddressBook : public QDialog {
    Q_OBJECT
public:
    enum TGroup {
        grBrevant = 0,
        grVCard = 1
    };

    // Without a store, the registry's AddressBook.
    explicit TfrmAddressBook(QWidget* parent = nullptr, std::shared_ptr<IAddressBook> addressBook = {});
    ~TfrmAddressBook() override;

    // Modal. Closed with "Done": appends the addresses of the ticked contacts
    // in list order and returns true; otherwise leaves Emails alone.
    static bool Execute(QStringList& Emails, QWidget* parent = nullptr);

    // The addresses of the ticked contacts, in list order (by name).
    QStringList CheckedEmails() const;

    // The file chooser of "Import vCard...", replaceable for tests: the chosen
    // file, or empty when cancelled.
    using TFileChooser = std::function<QString(QWidget* parent, const QString& start)>;
    static void SetVCardFileChooser(TFileChooser chooser);

    // The vCard contacts are read on a thread of their own, once per opening
    // and import, and come into the list a batch at a time; the group's title
    // says so meanwhile.
    bool LoadingVCard() const { return FLoadingVCard; }

signals:
    // The vCard contacts are all in the list (or could not be read).
    void VCardContactsLoaded();

private:
    using TVCardContacts = QList<QPair<QString, QString>>;
    struct TVCardLoad;

    void LoadContacts();
    // Reads the file on the loading thread; an import keeps the earlier
    // contacts and the setting unless the file can be read.
    void StartVCardLoad(const std::string& path, bool import);
    void StopVCardLoad();
    void VCardLoaded(const std::shared_ptr<TVCardLoad>& load);
    void AddVCardBatch();
    void SetLoadingVCard(bool loading);
    QTreeWidgetItem* AddItem(TGroup group, const QString& name, const QString& email);
    void SortGroup(TGroup group);
    QTreeWidgetItem* SelectedContact() const;
    bool IsOwnContact(const QTreeWidgetItem* item) const;
    void ShowPage(int page);
    void UpdateActions();

    void AAddContactExecute();
    void AEditContactExecute();
    void ARemoveContactExecute();
    void btnSaveClick();
    void btnCancelClick();
    void btnImportVCardClick();
    void lvContactsContextPopup(const QPoint& pos);

    std::unique_ptr<Ui::TfrmAddressBook> ui;
    std::shared_ptr<IAddressBook> FAddressBook;
    std::shared_ptr<ILogger> FLog;
    QTreeWidgetItem* FGroups[2] = {nullptr, nullptr};
    QTreeWidgetItem* FEditing = nullptr;  // the contact on the editor page; null for a new one
    QMenu* pmContacts = nullptr;

    // The loading thread: started and joined on the UI thread; it reads only
    // its arguments and FCancelLoad, which the UI thread sets to stop it.
    std::thread FLoader;
    std::atomic<bool> FCancelLoad{false};
    int FLoadGeneration = 0;  // results of an earlier load are dropped
    bool FLoadingVCard = false;
    TVCardContacts FPending;  // sorted contacts not yet in the list
    qsizetype FPendingAt = 0;
    QTimer* FBatchTimer = nullptr;
};

}  // namespace brevant
