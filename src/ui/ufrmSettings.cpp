#include "ufrmSettings.h"

#include <algorithm>
#include <cstdint>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QShowEvent>

#include "app/uServiceRegistry.h"
#include "codecs/uCUDA.h"
#include "net/uUserInfoService.h"
#include "platform/uPlatform.h"
#include "uCustomShape.h"
#include "uFormSupport.h"
#include "ui_ufrmSettings.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

using namespace brevant;

namespace {

constexpr const char* Where = "TfrmSettings";
constexpr std::int64_t MegaByte = 1048576;
constexpr const char* BrowseItem = "Browse...";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

TAppSettings& Settings() {
    if (!Registry().AppSettings) throw Exception("The settings store is not available");
    return *Registry().AppSettings;
}

}  // namespace

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmSettings>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(414, 428);

    ui::MakeHeaderPanel(ui->pnlHeader);
    QFont tabFont = ui->pnlHeader->font();
    tabFont.setPixelSize(13);
    ui->pnlHeader->setFont(tabFont);

    QFont big = ui->lblCreditsCount->font();
    big.setPixelSize(32);
    ui->lblCreditsCount->setFont(big);

    for (QLabel* link : {ui->Label1, ui->Label8, ui->Label33}) link->setText(ui::LinkText(link->text()));
    ui->Label17->setText(ui::LinkText(Q(Deployment().SupportEmail)));
    ui->Label30->setText(ui::LinkText(Q(Deployment().WebSite)));
    ui->memCredits->setPlainText(
        QStringLiteral("Brevant is built with:\n"
                       "  Qt 6 (LGPL 3) - user interface\n"
                       "  zlib - chunk compression\n"
                       "  OpenSSL - TLS and AES\n"
                       "  libcurl - HTTP and FTP transfers\n"
                       "  nlohmann-json - transfer descriptors\n"
                       "  {fmt} - text formatting\n"
                       "\n"
                       "Artwork and sounds: the Brevant developers.\n"
                       "Thanks to everyone who reported problems and ideas."));

    FdlgOpenSound = new QFileDialog(this, QString(), QString(), QStringLiteral("WAVE files (*.wav);;All files (*)"));
    FdlgOpenSound->setObjectName(QStringLiteral("dlgOpenSound"));
    FdlgOpenSound->setFileMode(QFileDialog::ExistingFile);
    FdlgOpenSound->setAcceptMode(QFileDialog::AcceptOpen);
    FdlgOpenSound->setOption(QFileDialog::DontUseNativeDialog);

    FtmrAccountInfo.setObjectName(QStringLiteral("tmrAccountInfo"));
    FtmrAccountInfo.setInterval(1000);
    connect(&FtmrAccountInfo, &QTimer::timeout, this, &TfrmSettings::tmrAccountInfoTimer);

    connect(ui->bOk, &QPushButton::clicked, this, &TfrmSettings::bOkClick);
    connect(ui->bCancel, &QPushButton::clicked, this, &TfrmSettings::bCancelClick);
    connect(ui->bResetDefaults, &QPushButton::clicked, this, &TfrmSettings::bResetDefaultsClick);
    connect(ui->btnChooseDir, &QPushButton::clicked, this, &TfrmSettings::btnChooseDirClick);
    for (auto* play : {ui->btnPlaySound1, ui->btnPlaySound2, ui->btnPlaySound3})
        connect(play, &QToolButton::clicked, this, &TfrmSettings::btnPlaySound1Click);
    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished})
        connect(list, &QComboBox::activated, this, &TfrmSettings::cbSndStartupChange);
    connect(ui->cbCudaDevices, &QComboBox::currentIndexChanged, this, &TfrmSettings::cbCudaDevicesChange);
    for (auto* tab : {ui->shpAccount, ui->shpTweeks, ui->shpAdvanced, ui->shpNVidia, ui->shpAboutUs})
        connect(tab, &TShape::MouseDown, this, &TfrmSettings::shpAccountMouseDown);
    connect(ui->tbChunkSize, &QSlider::valueChanged, this, &TfrmSettings::tbChunkSizeChange);
    connect(ui->tbThreadsCount, &QSlider::valueChanged, this, &TfrmSettings::tbThreadsCountChange);
    connect(ui->Label1, &QLabel::linkActivated, this, &TfrmSettings::Label1Click);
    connect(ui->Label8, &QLabel::linkActivated, this, &TfrmSettings::Label8Click);
    connect(ui->Label17, &QLabel::linkActivated, this, &TfrmSettings::Label17Click);
    connect(ui->Label30, &QLabel::linkActivated, this, &TfrmSettings::Label30Click);
    connect(ui->Label33, &QLabel::linkActivated, this, &TfrmSettings::Label33Click);

    FormCreate();
    ui->bOk->setFocus();
}

TfrmSettings::~TfrmSettings() = default;

QStringList TfrmSettings::SoundListItems() {
    return {QStringLiteral("(None)"), QStringLiteral("camera_click"), QStringLiteral("rollover"),
            QStringLiteral("success"), QString::fromLatin1(BrowseItem)};
}

void TfrmSettings::FormCreate() {
    // Sounds of the desktop live here on most systems; elsewhere the home folder.
    const QString sounds = QStringLiteral("/usr/share/sounds");
    FdlgOpenSound->setDirectory(QDir(sounds).exists() ? sounds : QDir::homePath());

    ui->pcSettings->setCurrentIndex(0);
    ui->shpAccount->SetChecked(true);

    const struct {
        TShape* Tab;
        QLabel* Image;
        const char* Picture;
        const char* Caption;
    } tabs[] = {
        {ui->shpAccount, ui->imgAccount, "tab_account", "Account"},
        {ui->shpTweeks, ui->imgTweeks, "tab_tweaks", "Tweaks"},
        {ui->shpAdvanced, ui->imgAdvanced, "tab_advanced", "Advanced"},
        {ui->shpNVidia, ui->imgNVidia, "tab_gpu", "GPU"},
        {ui->shpAboutUs, ui->imgAboutUs, "tab_about", "About us"},
    };
    for (const auto& tab : tabs) {
        tab.Image->setPixmap(ui::ArtworkPixmap(QString::fromLatin1(tab.Picture)));
        tab.Tab->SetImage(tab.Image);
        tab.Tab->SetCaption(QString::fromLatin1(tab.Caption));
        tab.Tab->SetNormalColor(Qt::black);
    }
    ui->imgWarning->setPixmap(ui::ArtworkPixmap(QStringLiteral("warning")));
    ui->imgPoweredBy->setPixmap(ui::ArtworkPixmap(QStringLiteral("powered_gpu")));
    ui->imgAboutLogo->setPixmap(ui::ArtworkPixmap(QStringLiteral("wizard_logo")));
    for (QLabel* picture : {ui->imgWarning, ui->imgPoweredBy, ui->imgAboutLogo})
        picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    TCUDA* cuda = Registry().CUDA.get();
    const int count = cuda ? cuda->DeviceCount() : 0;
    if (count > 0) {
        const QSignalBlocker block(ui->cbCudaDevices);
        ui->cbCudaDevices->clear();
        const int selected = cuda->SelectedDeiviceID();
        for (int i = 0; i < count; ++i) {
            QString item = QString::number(i) + QStringLiteral(": ") + Q(cuda->GetDeviceName(i));
            if (i == selected) item += QStringLiteral(" *");
            ui->cbCudaDevices->addItem(item);
        }
        if (selected >= 0 && selected < count) {
            ui->cbCudaDevices->setCurrentIndex(selected);
            cbCudaDevicesChange(selected);
        }
    }
}

void TfrmSettings::Execute(QWidget* mainWindow) {
    if (!isVisible()) {
        adjustSize();
        ui::CentreWindow(this, mainWindow);
    }
    show();
    raise();
    activateWindow();
}

void TfrmSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only while the dialog is up: the dialog lives as long as the program.
    FtmrAccountInfo.start();
    if (!event->spontaneous()) ui::Guarded(Where, [this] { FormShow(); });
}

void TfrmSettings::SelectSound(QComboBox* list, const std::string& value) {
    if (value.empty()) {
        list->setCurrentIndex(0);
        return;
    }
    const int index = list->findText(Q(value), Qt::MatchExactly);
    if (index >= 0) {
        list->setCurrentIndex(index);
        return;
    }
    list->insertItem(1, Q(value));
    list->setCurrentIndex(1);
}

void TfrmSettings::FormShow() {
    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished}) {
        list->clear();
        list->addItems(SoundListItems());
    }
    TAppSettings& settings = Settings();
    ui->lblUserName->setText(Q(settings.GetString(keys::UserName)));
    if (settings.GetBool(keys::UseProxy))
        ui->rbManualProxy->setChecked(true);
    else
        ui->rbNoProxy->setChecked(true);
    ui->edProxyServer->setText(Q(settings.GetString(keys::ProxyHost)));
    ui->edProxyPort->setText(Q(settings.GetString(keys::ProxyPort)));

    const auto clampToBar = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    ui->tbThreadsCount->setValue(clampToBar(settings.GetInt(keys::ThreadsCount)));
    ui->tbChunkSize->setValue(clampToBar(settings.GetInt(keys::ChunkSize) / MegaByte));

    ui->chkTurnOffSound->setChecked(settings.GetBool(keys::NoSound));
    ui->edDownloadDir->setText(Q(settings.GetString(keys::DownloadDir)));

    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished})
        SelectSound(list, settings.GetString(S(list->objectName().mid(2))));

    ui->chkUseCUDA->setChecked(settings.GetBool(keys::UseCUDA));
    ui->chkAutorun->setChecked(GetAutorun());

    QPalette black = ui->lblLoading->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    ui->lblLoading->setPalette(black);
    ui->lblLoading->setText(QStringLiteral("Loading account information..."));
    ui->lblLoading->show();
    ui->bOk->setFocus();
    UserInfoService().StartRefresh();
}

void TfrmSettings::tmrAccountInfoTimer() {
    if (!isVisible()) {
        FtmrAccountInfo.stop();
        return;
    }
    ui::Guarded(Where, [this] {
        TUserInfoService& service = UserInfoService();
        QPalette palette = ui->lblLoading->palette();
        if (service.Loading()) {
            palette.setColor(QPalette::WindowText, Qt::black);
            ui->lblLoading->setPalette(palette);
            ui->lblLoading->setText(QStringLiteral("Loading account information..."));
            return;
        }
        const std::string error = service.LastError();
        palette.setColor(QPalette::WindowText, QColor(0xd0, 0x10, 0x10));
        ui->lblLoading->setPalette(palette);
        ui->lblLoading->setText(Q(error));
        TAppSettings& settings = Settings();
        ui->lblUserName->setText(Q(settings.GetString(keys::UserName)));
        ui->lblEMail->setText(Q(settings.GetString(keys::EMail)));
        const TQzoAccountInfo account = service.Account();
        ui->lblSignupDate->setText(Q(account.SignupDateStr));
        ui->lblCreditsCount->setText(error.empty() ? QString::number(account.CreditsCount) : QStringLiteral("ERROR"));
    });
}

void TfrmSettings::shpAccountMouseDown(TShape* sender) {
    sender->SetChecked(true);
    ui->pcSettings->setCurrentIndex(sender->Tag());
}

void TfrmSettings::tbThreadsCountChange(int value) {
    ui->lblThreadsCount->setText(QStringLiteral("%1 threads").arg(value));
}

void TfrmSettings::tbChunkSizeChange(int value) {
    ui->lblChunkSize->setText(QStringLiteral("%1 Megabytes").arg(value));
}

void TfrmSettings::bResetDefaultsClick() {
    ui->tbThreadsCount->setValue(4);
    ui->tbChunkSize->setValue(5);
}

void TfrmSettings::btnChooseDirClick() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Directory to put received files"),
                                                             ui->edDownloadDir->text());
    if (!folder.isEmpty()) ui->edDownloadDir->setText(QDir::toNativeSeparators(folder));
}

QComboBox* TfrmSettings::SoundList(int tag) const {
    switch (tag) {
        case 1: return ui->cbSndStartup;
        case 2: return ui->cbSndTransferStarted;
        case 3: return ui->cbSndTransferFinished;
        default: return nullptr;
    }
}

void TfrmSettings::btnPlaySound1Click() {
    QObject* button = sender();
    QComboBox* list = button ? SoundList(button->property("Tag").toInt()) : nullptr;
    if (!list) return;
    ui::Guarded(Where, [list] { PlaySoundByName(S(list->currentText())); });
}

void TfrmSettings::cbSndStartupChange(int index) {
    auto* list = qobject_cast<QComboBox*>(sender());
    if (!list || index != list->count() - 1) return;
    if (FdlgOpenSound->exec() == QDialog::Accepted && !FdlgOpenSound->selectedFiles().isEmpty()) {
        list->insertItem(1, QDir::toNativeSeparators(FdlgOpenSound->selectedFiles().constFirst()));
        list->setCurrentIndex(1);
    } else {
        list->setCurrentIndex(list->count() - 2);
    }
}

void TfrmSettings::cbCudaDevicesChange(int index) {
    TCUDA* cuda = Registry().CUDA.get();
    if (!cuda || index < 0 || index >= cuda->DeviceCount()) return;
    ui->lblCoresCount->setText(QString::number(cuda->GetCoresCount(index)));
    ui->lblMemAmount->setText(QString::number(cuda->GetDeviceMemory(index)) + QStringLiteral(" MB"));
}

void TfrmSettings::bOkClick() {
    ui::Guarded(Where, [this] {
        TAppSettings& settings = Settings();
        settings.SetBool(keys::UseProxy, ui->rbManualProxy->isChecked());
        settings.SetString(keys::ProxyHost, S(ui->edProxyServer->text()));
        settings.SetString(keys::ProxyPort, S(ui->edProxyPort->text()));
        settings.SetInt(keys::ThreadsCount, ui->tbThreadsCount->value());
        settings.SetInt(keys::ChunkSize, static_cast<std::int64_t>(ui->tbChunkSize->value()) * MegaByte);
        settings.SetBool(keys::NoSound, ui->chkTurnOffSound->isChecked());
        settings.SetString(keys::SndStartup, S(ui->cbSndStartup->currentText()));
        settings.SetString(keys::SndTransferStarted, S(ui->cbSndTransferStarted->currentText()));
        settings.SetString(keys::SndTransferFinished, S(ui->cbSndTransferFinished->currentText()));
        settings.SetBool(keys::UseCUDA, ui->chkUseCUDA->isChecked());
        settings.SetString(keys::DownloadDir, S(ui->edDownloadDir->text()));
        SetAutorun(ui->chkAutorun->isChecked());
        close();
    });
}

void TfrmSettings::bCancelClick() { close(); }

void TfrmSettings::Label1Click() { ShellOpen(Deployment().CreditsSite); }
void TfrmSettings::Label8Click() { ShellOpen(Deployment().GpuDriverSite); }
void TfrmSettings::Label17Click() { ShellOpen("mailto:" + Deployment().SupportEmail); }
void TfrmSettings::Label30Click() { ShellOpen(Deployment().WebSite); }
void TfrmSettings::Label33Click() { ShellOpen(Deployment().GpuInfoURL); }
