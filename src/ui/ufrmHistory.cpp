/*
 * Shows the transfer history read from a file in a sortable table, one row per entry, and acts on
 * the selected row: it copies the row's pickup code, shows its file through a callback, or starts
 * its pickup again through another callback. The constructor builds the widgets, wires the signals
 * and calls Reload. Reload replaces FEntries and rebuilds the rows, and each row keeps the index
 * of its entry so that Selected can map the selection back. UpdateButtons runs after every reload
 * and selection change, and it decides which buttons are enabled and what the details line says.
 */
#include "ui/ufrmHistory.h"

#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/uErrorHandler.h"
#include "platform/uPlatform.h"
#include "ui/uDialogs.h"
#include "ui/uFormSupport.h"
#include "ui/uWindowPlacement.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

// Index of the row's entry in FEntries, kept on the When column only; both roles sit above
// Qt::UserRole so they do not clash with Qt's own roles.
constexpr int EntryRole = Qt::UserRole;
// Integer sort key, set only on the When (seconds) and Size (bytes) columns.
constexpr int SortRole = Qt::UserRole + 1;

// Sorts by the value kept for sorting (time, bytes), the text elsewhere.
class THistoryItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Uses the tree's current sort column, or column 0 when the item has no tree. When both items
    // have a key, it compares numbers, so 900 bytes sorts before 1200 bytes whatever their shown
    // text. Otherwise it compares the text in locale order.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, SortRole), b = other.data(column, SortRole);
        if (a.isValid() && b.isValid()) return a.toLongLong() < b.toLongLong();
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

// A Done result is worded by kind: "Sent" for a send, "Received" for anything else.
QString ResultText(const TTransferHistoryEntry& e) {
    switch (e.Result) {
        case TTransferResult::Done:
            return e.Kind == TTransferKind::Send ? QStringLiteral("Sent") : QStringLiteral("Received");
        case TTransferResult::Failed: return QStringLiteral("Failed");
        case TTransferResult::Cancelled: return QStringLiteral("Cancelled");
    }
    // Reached only for a result outside the three cases; the cell stays empty.
    return QString();
}

// A pickup shows the folder it wrote into; a send shows its recipients joined by ", ", which is
// empty when there are none.
QString PeerText(const TTransferHistoryEntry& e) {
    if (e.Kind == TTransferKind::Pickup) return QStr(e.Folder);
    QStringList to;
    for (const auto& r : e.Recipients) to << QStr(r);
    return to.join(QStringLiteral(", "));
}

}  // namespace

TfrmHistory::TfrmHistory(std::string historyPath, TPickupAgain pickupAgain, TShowFile showFile, QWidget* parent)
    : QDialog(parent),
      FHistoryPath(std::move(historyPath)),
      FPickupAgain(std::move(pickupAgain)),
      FShowFile(std::move(showFile)) {
    setObjectName(QStringLiteral("TfrmHistory"));
    setWindowTitle(QStringLiteral("History of transfers"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Without a callback, the file is shown in the platform's file manager.
    if (!FShowFile) FShowFile = [](const std::string& path) { ShowFileInFileManager(path); };

    lvHistory = new QTreeWidget(this);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    lvHistory->setAccessibleName(QStringLiteral("Transfers"));
    lvHistory->setAccessibleDescription(QStringLiteral("Every file sent or received, newest first"));
    lvHistory->setRootIsDecorated(false);
    lvHistory->setUniformRowHeights(true);
    lvHistory->setAllColumnsShowFocus(true);
    lvHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHistory->setHeaderLabels({QStringLiteral("When"), QStringLiteral("Kind"), QStringLiteral("Result"),
                                QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Pickup code"),
                                QStringLiteral("To / folder")});
    lvHistory->setSortingEnabled(true);
    // The initial order is newest first, by the seconds kept in SortRole.
    lvHistory->sortByColumn(colWhen, Qt::DescendingOrder);
    lvHistory->header()->setStretchLastSection(true);

    auto* listLabel = new QLabel(QStringLiteral("&Transfers:"), this);
    listLabel->setBuddy(lvHistory);
    // Reload shows this label in place of the list whenever there are no entries.
    lblEmpty = new QLabel(QStringLiteral("No transfers yet. Files you send or pick up are listed here."), this);
    lblEmpty->setObjectName(QStringLiteral("lblEmpty"));
    lblDetails = new QLabel(this);
    lblDetails->setObjectName(QStringLiteral("lblDetails"));
    lblDetails->setWordWrap(true);
    // Selectable so that an error text can be copied out of it.
    lblDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnCopyCode = new QPushButton(QStringLiteral("&Copy code"), this);
    btnCopyCode->setObjectName(QStringLiteral("btnCopyCode"));
    btnShowFile = new QPushButton(QStringLiteral("&Show in folder"), this);
    btnShowFile->setObjectName(QStringLiteral("btnShowFile"));
    btnPickupAgain = new QPushButton(QStringLiteral("&Pick up again"), this);
    btnPickupAgain->setObjectName(QStringLiteral("btnPickupAgain"));
    btnPickupAgain->setToolTip(QStringLiteral("Pick up this code again; the chunks already here are kept"));
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCopyCode);
    buttons->addWidget(btnShowFile);
    buttons->addWidget(btnPickupAgain);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listLabel);
    layout->addWidget(lvHistory, 1);
    layout->addWidget(lblEmpty);
    layout->addWidget(lblDetails);
    layout->addLayout(buttons);
    resize(720, 380);

    connect(lvHistory, &QTreeWidget::itemSelectionChanged, this, &TfrmHistory::UpdateButtons);
    // Activating a row does the first enabled action, showing the file before picking up again;
    // when neither is enabled it does nothing.
    connect(lvHistory, &QTreeWidget::itemActivated, this, [this] {
        if (btnShowFile->isEnabled())
            btnShowFileClick();
        else if (btnPickupAgain->isEnabled())
            btnPickupAgainClick();
    });
    connect(btnCopyCode, &QPushButton::clicked, this, &TfrmHistory::btnCopyCodeClick);
    connect(btnShowFile, &QPushButton::clicked, this, &TfrmHistory::btnShowFileClick);
    connect(btnPickupAgain, &QPushButton::clicked, this, &TfrmHistory::btnPickupAgainClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    // The copy key works on the list even while the button is disabled, so btnCopyCodeClick checks
    // the entry itself.
    auto* copy = new QShortcut(QKeySequence::Copy, lvHistory);
    connect(copy, &QShortcut::activated, this, &TfrmHistory::btnCopyCodeClick);

    Reload();
}

TfrmHistory::~TfrmHistory() = default;

void TfrmHistory::Reload() {
    // Copied before the read because this pointer points into FEntries, which the read replaces.
    const TTransferHistoryEntry* before = Selected();
    const TTransferHistoryEntry previous = before ? *before : TTransferHistoryEntry();
    const bool hadSelection = before != nullptr;
    try {
        FEntries = TTransferHistory(FHistoryPath).Read();
    } catch (...) {
        FEntries.clear();
        HandleError(std::current_exception(), "TfrmHistory");
    }
    // Rows would move while their cells are filled if sorting stayed on; turning it on again at
    // the end sorts once by the current column.
    lvHistory->setSortingEnabled(false);
    lvHistory->clear();
    QTreeWidgetItem* reselect = nullptr;
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        const TTransferHistoryEntry& e = FEntries[i];
        auto* item = new THistoryItem(lvHistory);
        // The sort key is whole seconds since the epoch, so the When column sorts by time rather
        // than by its local text.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(e.Ended.time_since_epoch()).count();
        item->setText(colWhen, QStr(LocalTimeText(e.Ended)));
        item->setData(colWhen, SortRole, static_cast<qlonglong>(seconds));
        item->setText(colKind, e.Kind == TTransferKind::Send ? QStringLiteral("Send") : QStringLiteral("Pickup"));
        item->setText(colResult, ResultText(e));
        item->setText(colFile, QStr(e.FileName));
        item->setToolTip(colFile, QStr(e.FilePath));
        item->setText(colSize, QStr(FormatFileSize(e.Size)));
        item->setData(colSize, SortRole, static_cast<qlonglong>(e.Size));
        item->setText(colCode, QStr(e.PickupCode));
        item->setText(colPeer, PeerText(e));
        item->setToolTip(colPeer, PeerText(e));
        // The index into FEntries stays right however the rows are sorted, until the next Reload.
        item->setData(colWhen, EntryRole, static_cast<qulonglong>(i));
        if (e.Result == TTransferResult::Failed)
            for (int c = 0; c < colCount; ++c) item->setForeground(c, QColor(0xb0, 0x20, 0x20));
        // Matches the whole entry; with equal entries, the last one in file order is selected
        // again.
        if (hadSelection && e == previous) reselect = item;
    }
    lvHistory->setSortingEnabled(true);
    // Every column but the last is sized to its content; the last one stretches.
    for (int c = 0; c < colPeer; ++c) lvHistory->resizeColumnToContents(c);
    if (reselect) lvHistory->setCurrentItem(reselect);
    lblEmpty->setVisible(FEntries.empty());
    lvHistory->setVisible(!FEntries.empty());
    // Called even when the selection did not change, because FEntries and the rows did.
    UpdateButtons();
}

const TTransferHistoryEntry* TfrmHistory::Selected() const {
    const auto items = lvHistory->selectedItems();
    if (items.isEmpty()) return nullptr;
    const auto index = items.constFirst()->data(colWhen, EntryRole).toULongLong();
    // An index beyond FEntries counts as no selection.
    return index < FEntries.size() ? &FEntries[index] : nullptr;
}

void TfrmHistory::UpdateButtons() {
    const TTransferHistoryEntry* e = Selected();
    btnCopyCode->setEnabled(e && !e->PickupCode.empty());
    // Enabled only for a finished transfer whose file exists on disk at the time the selection
    // changes.
    btnShowFile->setEnabled(e && !e->FilePath.empty() && e->Result == TTransferResult::Done &&
                            QFileInfo::exists(QStr(e->FilePath)));
    // Enabled only for an unfinished pickup that has a code and a callback to run it.
    btnPickupAgain->setEnabled(e && e->Kind == TTransferKind::Pickup && e->Result != TTransferResult::Done &&
                               !e->PickupCode.empty() && FPickupAgain);
    QStringList details;
    if (e) {
        if (!e->Subject.empty()) details << QStringLiteral("Subject: %1").arg(QStr(e->Subject));
        if (!e->ErrorText.empty()) details << QStr(e->ErrorText);
        if (!e->Notice.empty()) {
            // The engine's notice ("kept 3 of 9 chunks; ...") as a sentence of its own line.
            QString notice = QStr(e->Notice).trimmed();
            if (!notice.isEmpty()) notice[0] = notice[0].toUpper();
            if (!notice.endsWith(QLatin1Char('.'))) notice += QLatin1Char('.');
            details << notice;
        }
    }
    // No selection, or an entry with nothing to tell, leaves the label empty.
    lblDetails->setText(details.join(QLatin1Char('\n')));
}

void TfrmHistory::btnCopyCodeClick() {
    const TTransferHistoryEntry* e = Selected();
    // Checked again because the copy shortcut calls this whatever the button's state.
    if (!e || e->PickupCode.empty()) return;
    QGuiApplication::clipboard()->setText(QStr(e->PickupCode));
}

void TfrmHistory::btnShowFileClick() {
    const TTransferHistoryEntry* e = Selected();
    if (!e || e->FilePath.empty()) return;
    FShowFile(e->FilePath);
}

void TfrmHistory::btnPickupAgainClick() {
    const TTransferHistoryEntry* e = Selected();
    if (!e || !FPickupAgain) return;
    // Copied so that the callback does not read through a pointer into FEntries, which a Reload
    // would replace.
    const std::string code = e->PickupCode, folder = e->Folder;
    ui::Guarded("TfrmHistory", [&] {
        // The window closes only when the callback reports that the pickup started; otherwise it
        // stays open on the same row.
        if (FPickupAgain(code, folder)) close();
    });
}

}  // namespace brevant
