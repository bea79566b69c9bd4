#pragma once
// The address book dialog: the user's own contacts, editable, and the
// contacts of an imported vCard file, read-only; ticked ones are returned.

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

class QMenu;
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

private:
    void LoadContacts();
    void LoadVCardContacts();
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
};

}  // namespace brevant
