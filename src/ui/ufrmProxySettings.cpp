/*
 * Edits the proxy settings in the shared settings store. Execute loads the controls, sizes and
 * centres the dialog, runs it modally, and writes back only when OK is pressed.
 */
#include "ufrmProxySettings.h"

#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "uFormSupport.h"
#include "ui_ufrmProxySettings.h"
#include "utils/uAppSettings.h"

using namespace brevant;

namespace {
TAppSettings& Settings() {
    // Without a settings store, Load and Store throw before they touch any control or value.
    if (!Registry().AppSettings) throw Exception("The settings store is not available");
    return *Registry().AppSettings;
}
}  // namespace

TfrmProxySettings::TfrmProxySettings(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmProxySettings>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(ui->chkUseProxy, &QCheckBox::clicked, this, &TfrmProxySettings::chkUseProxyClick);
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmProxySettings::~TfrmProxySettings() = default;

// The proxy fields show only while the box is checked; Load calls this too, so their visibility
// matches the loaded value.
void TfrmProxySettings::chkUseProxyClick() { ui->gbProxyConfig->setVisible(ui->chkUseProxy->isChecked()); }

void TfrmProxySettings::Load() {
    TAppSettings& settings = Settings();
    ui->chkUseProxy->setChecked(settings.GetBool(keys::UseProxy));
    ui->edProxyServer->setText(QString::fromStdString(settings.GetString(keys::ProxyHost)));
    ui->edProxyPort->setText(QString::fromStdString(settings.GetString(keys::ProxyPort)));
    chkUseProxyClick();
}

void TfrmProxySettings::Store() {
    TAppSettings& settings = Settings();
    if (ui->chkUseProxy->isChecked()) {
        settings.SetBool(keys::UseProxy, true);
        settings.SetString(keys::ProxyHost, ui->edProxyServer->text().toStdString());
        settings.SetString(keys::ProxyPort, ui->edProxyPort->text().toStdString());
    } else {
        // Only the flag is cleared; the stored host and port stay as they were.
        settings.SetBool(keys::UseProxy, false);
    }
}

bool TfrmProxySettings::Execute(QWidget* parent) {
    TfrmProxySettings dialog(parent);
    dialog.Load();
    // Sized after Load, because whether the proxy group shows changes the space the dialog needs.
    dialog.adjustSize();
    ui::CentreWindow(&dialog, nullptr);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Store();
    return true;
}
