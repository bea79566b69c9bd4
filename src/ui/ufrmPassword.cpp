/*
 * A fixed-size password prompt built from a designer form. Execute creates it, clears the field,
 * sets whether the wrong-password line shows, runs it modally, and copies the text out only when
 * it is accepted.
 */
#include "ufrmPassword.h"

#include <QLayout>
#include <QPixmap>
#include <QShowEvent>
#include <algorithm>

#include "uDialogs.h"
#include "uFormSupport.h"
#include "uWindowPlacement.h"
#include "ui_ufrmPassword.h"

namespace brevant {

TfrmPassword::TfrmPassword(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmPassword>()) {
    ui->setupUi(this);
    // Base size; SetWrongBefore may make it taller.
    setFixedSize(391, 235);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui->imgHeader->setPixmap(QPixmap(QStringLiteral(":/images/PasswordHeader.png")));
    ui->imgHeader->setAccessibleName(tr("Locked file"));
    ui->lblWrongPassword->hide();
    connect(ui->btnContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnAbort, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmPassword::~TfrmPassword() = default;

QString TfrmPassword::Password() const { return ui->edPassword->text(); }

void TfrmPassword::SetWrongBefore(bool Value) {
    ui->lblWrongPassword->setVisible(Value);
    ui->edPassword->setAccessibleDescription(Value ? ui->lblWrongPassword->text() : QString());
    // The fixed size grows by the line it shows.
    setFixedSize(391, 235);
    if (Value) {
        layout()->activate();
        // After the layout is activated, the height becomes the larger of 235 and what the layout
        // needs at width 391.
        setFixedSize(391, std::max(235, layout()->totalHeightForWidth(391)));
    }
}

void TfrmPassword::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Beside the main window while it is shown, centred on the screen while it is hidden.
    if (!event->spontaneous()) ui::PlaceBesideMainWindow(this);
    ui->edPassword->setFocus();
}

bool TfrmPassword::Execute(std::string& Password, QWidget* parent, bool WrongBefore) {
    TfrmPassword dialog(parent);
    ui::OwnByMainWindow(&dialog);
    dialog.ui->edPassword->clear();
    dialog.SetWrongBefore(WrongBefore);
    // On cancel, Password is left untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    Password = StdStr(dialog.Password());
    return true;
}

}  // namespace brevant
