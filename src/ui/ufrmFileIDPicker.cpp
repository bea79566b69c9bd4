/*
 * The pickup dialog collects a file ID and, optionally, a folder for this pickup only. Two
 * replaceable hooks live in function-local statics: a technical-support handler and a folder
 * chooser. When unset they fall back to a mail to the support address and Qt's directory dialog.
 * The label shows where a pickup would write, resolved through PickupFolderFor. FChosenFolder
 * keeps the user's raw choice, empty for the settings' folder, and PickFileID returns that raw
 * choice.
 */
#include "ufrmFileIDPicker.h"

#include <QFileDialog>
#include <QPixmap>
#include <QShowEvent>

#include "app/uPickupUseCase.h"
#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "platform/uPlatform.h"
#include "uDialogs.h"
#include "uFormSupport.h"
#include "uWindowPlacement.h"
#include "ui_ufrmFileIDPicker.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"

namespace brevant {

namespace {

TfrmFileIDPicker::TTechSupportHandler& TechSupportHandler() {
    static TfrmFileIDPicker::TTechSupportHandler handler;
    return handler;
}

TfrmFileIDPicker::TFolderChooser& FolderChooser() {
    static TfrmFileIDPicker::TFolderChooser chooser;
    return chooser;
}

// Where a pickup into chosen would write: what the downloader will use.
QString PickupFolderText(const QString& chosen) {
    auto settings = Registry().AppSettings;
    // Without settings the choice is shown as it stands.
    if (!settings) return chosen;
    try {
        return QStr(PickupFolderFor(*settings, StdStr(chosen)));
    } catch (const EUserError& e) {
        // A user error from resolving the folder becomes the label's text instead of leaving the
        // dialog.
        return QStr(e.what());
    }
}

}  // namespace

TfrmFileIDPicker::TfrmFileIDPicker(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmFileIDPicker>()) {
    ui->setupUi(this);
    setFixedSize(445, 295);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->Image2->setPixmap(QPixmap(QStringLiteral(":/images/FileIDHelp.png")));
    ui->Image2->setAccessibleName(tr("A notification e-mail with its file ID"));
    ShowFolder(QString());
    connect(ui->edFileId, &QLineEdit::textChanged, this, &TfrmFileIDPicker::edFileIdChange);
    connect(ui->btnDownload, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnChangeDest, &QPushButton::clicked, this, &TfrmFileIDPicker::btnChangeDestClick);
    connect(ui->btnTechSupport, &QPushButton::clicked, this, &TfrmFileIDPicker::btnTechSupportClick);
}

TfrmFileIDPicker::~TfrmFileIDPicker() = default;

void TfrmFileIDPicker::SetTechSupportHandler(TTechSupportHandler handler) { TechSupportHandler() = std::move(handler); }

void TfrmFileIDPicker::SetFolderChooser(TFolderChooser chooser) { FolderChooser() = std::move(chooser); }

void TfrmFileIDPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed only on a show the program asked for, so a show raised by the window system does not
    // move it.
    if (!event->spontaneous()) ui::PlaceBesideMainWindow(this);
}

void TfrmFileIDPicker::ShowFolder(const QString& chosen) {
    FChosenFolder = chosen;
    const QString folder = QDir::toNativeSeparators(PickupFolderText(chosen));
    ui->lblDownloadDir->setText(folder);
    ui->lblDownloadDir->setToolTip(folder);
}

// The button stays disabled while the ID is empty.
void TfrmFileIDPicker::edFileIdChange() { ui->btnDownload->setEnabled(!ui->edFileId->text().isEmpty()); }

void TfrmFileIDPicker::btnChangeDestClick() {
    const QString title = QStringLiteral("Directory to put received files into");
    // The chooser opens at the resolved folder, not at the raw choice, which may be empty.
    const QString start = PickupFolderText(FChosenFolder);
    const QString folder =
        FolderChooser() ? FolderChooser()(this, title, start) : QFileDialog::getExistingDirectory(this, title, start);
    // An empty result means the chooser was cancelled, and the previous choice stays.
    if (folder.isEmpty()) return;
    ShowFolder(folder);
}

void TfrmFileIDPicker::btnTechSupportClick() {
    if (TechSupportHandler())
        TechSupportHandler()(this);
    else
        ShellOpen("mailto:" + Deployment().SupportEmail);
}

bool TfrmFileIDPicker::PickFileID(QString& FileID, QWidget* parent, QString* Folder) {
    // Cleared first, so every false return leaves FileID empty.
    FileID.clear();
    TfrmFileIDPicker dialog(parent);
    ui::OwnByMainWindow(&dialog);
    // Called by hand: the edit starts empty and emits no textChanged, so the button's first state
    // has to be set here.
    dialog.edFileIdChange();
    if (dialog.exec() != QDialog::Accepted) return false;
    FileID = dialog.ui->edFileId->text();
    if (Folder) *Folder = dialog.FChosenFolder;
    return true;
}

}  // namespace brevant
