#pragma once
// The history window: every transfer of both front ends, newest first, with
// its pickup code at hand, the received file a click away, and a pickup that
// failed one click from being tried again.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "app/uTransferHistory.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace brevant {

class TfrmHistory : public QDialog {
    Q_OBJECT
public:
    // Starts a pickup of the code again into folder, where the last try kept
    // its chunks (empty: the download folder); returns false when it could
    // not start (another transfer runs).
    using TPickupAgain = std::function<bool(const std::string& code, const std::string& folder)>;
    // Shows a file selected in the file manager.
    using TShowFile = std::function<void(const std::string& path)>;

    TfrmHistory(std::string historyPath, TPickupAgain pickupAgain, TShowFile showFile = {}, QWidget* parent = nullptr);
    ~TfrmHistory() override;

    // Reads the history file again; the selection stays on the same entry.
    void Reload();
    // The entry of the selected row; null when none is selected.
    const TTransferHistoryEntry* Selected() const;

    // Column numbers of the list.
    enum TColumn {
        colWhen,
        colKind,
        colResult,
        colFile,
        colSize,
        colCode,
        colPeer,
        colCount
    };

private:
    void UpdateButtons();
    void btnCopyCodeClick();
    void btnShowFileClick();
    void btnPickupAgainClick();

    std::string FHistoryPath;
    TPickupAgain FPickupAgain;
    TShowFile FShowFile;
    std::vector<TTransferHistoryEntry> FEntries;
    QTreeWidget* lvHistory = nullptr;
    QLabel* lblDetails = nullptr;
    QLabel* lblEmpty = nullptr;
    QPushButton* btnCopyCode = nullptr;
    QPushButton* btnShowFile = nullptr;
    QPushButton* btnPickupAgain = nullptr;
    QPushButton* btnClose = nullptr;
};

}  // namespace brevant
