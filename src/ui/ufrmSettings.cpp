/*
 * Edits the program's settings in a modeless dialog of five pages, which are switched by TShape
 * buttons in a header panel rather than by real tabs. FormCreate runs once at construction and
 * sets up the tab artwork and the CUDA device list; FormShow runs on each program-made show and
 * loads every field from TAppSettings; bOkClick writes them all back, and Cancel closes without
 * saving. A one-second timer, running only while the dialog is visible, polls UserInfoService to
 * show the account's state, balance or error. The tab buttons are made keyboard and accessibility
 * friendly through an event filter, window shortcuts, a focus outline widget and an accessibility
 * factory. Most work runs inside ui::Guarded, tagged with Where.
 */
#include "ufrmSettings.h"

#include <algorithm>
#include <cstdint>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>

#include "app/uServiceRegistry.h"
#include "codecs/uCUDA.h"
#include "net/uUserInfoService.h"
#include "platform/uPlatform.h"
#include "uCustomShape.h"
#include "uDialogs.h"
#include "uFormSupport.h"
#include "uWindowPlacement.h"
#include "ufrmWizard.h"
#include "ui_ufrmSettings.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

using namespace brevant;

namespace {

// The label this dialog passes to ui::Guarded.
constexpr const char* Where = "TfrmSettings";
// Chunk sizes are stored in bytes but shown in megabytes: 5 on the slider is stored as 5242880.
constexpr std::int64_t MegaByte = 1048576;
// Always the last sound list entry; cbSndStartupChange treats the last index as this item.
constexpr const char* BrowseItem = "Browse...";

// Conversions through QString's std::string helpers, which use UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Throws rather than returning a missing store; every call to it in this file runs inside
// ui::Guarded.
TAppSettings& Settings() {
    if (!Registry().AppSettings) throw Exception("The settings store is not available");
    return *Registry().AppSettings;
}

QString NotSignedInText() {
    return QStringLiteral("Sign in or create an account to send files. Picking files up needs no account.");
}

// The white frame around the tab button that has the keyboard focus.
class TFocusOutline : public QWidget {
public:
    // Mouse-transparent and unfocusable, so clicks reach the tab beneath it and it never takes the
    // focus.
    explicit TFocusOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QPen pen(Qt::white, 1, Qt::DashLine);
        p.setPen(pen);
        // For a 100x30 outline the rectangle runs from 2 to 96 across; a 1-pixel pen draws one
        // pixel past the right and bottom edges, so the line ends at 97, leaving two pixels clear
        // on each side.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
};

// What assistive technology hears of a tab button: a page tab, selected when checked.
class TTabButtonAccessible : public QAccessibleWidget {
public:
    explicit TTabButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTab) {
        // Marks MouseDown as the signal that changes the tab's state.
        addControllingSignal(QStringLiteral("MouseDown(TShape*)"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The cast holds because the factory creates this interface only for objects of class
        // TShape.
        const auto* tab = static_cast<const TShape*>(widget());
        s.selectable = true;
        s.checkable = true;
        s.selected = tab->Checked();
        s.checked = tab->Checked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Pressing through assistive technology emits MouseDown, which takes the same path as a
        // mouse click.
        if (name == pressAction()) emit static_cast<TShape*>(widget())->MouseDown(static_cast<TShape*>(widget()));
    }
};

QAccessibleInterface* TabButtonAccessibleFactory(const QString& className, QObject* object) {
    // Every other object gets null, leaving it to Qt's default interfaces.
    if (className == QLatin1String("TShape") && object && object->isWidgetType())
        return new TTabButtonAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmSettings>()) {
    // The function-local static installs the factory once per process, however many dialogs are
    // created.
    static const bool accessibleTabs = [] {
        QAccessible::installFactory(TabButtonAccessibleFactory);
        return true;
    }();
    (void)accessibleTabs;
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A fixed 414x428 window; the Execute call to adjustSize cannot change that.
    setFixedSize(414, 428);

    ui::MakeHeaderPanel(ui->pnlHeader);
    QFont tabFont = ui->pnlHeader->font();
    tabFont.setPixelSize(13);
    ui->pnlHeader->setFont(tabFont);

    QFont big = ui->lblCreditsCount->font();
    big.setPixelSize(32);
    ui->lblCreditsCount->setFont(big);

    // These labels become links; their linkActivated signals are connected below.
    for (QLabel* link : {ui->Label1, ui->Label8, ui->Label33}) link->setText(ui::LinkText(link->text()));
    ui->Label17->setText(ui::LinkText(Q(Deployment().SupportEmail)));
    ui->Label30->setText(ui::LinkText(Q(Deployment().WebSite)));
    ui->memCredits->setPlainText(
        QStringLiteral("Brevant is built with:\n"
                       "  Qt 6 (LGPL 3) - user interface\n"
                       "  libdeflate and zlib - chunk compression\n"
                       "  OpenSSL - TLS and AES\n"
                       "  libcurl - HTTP and FTP transfers\n"
                       "  nlohmann-json - transfer descriptors\n"
                       "  libarchive - several files and folders as one tar\n"
                       "  {fmt} - text formatting\n"
                       "\n"
                       "Artwork and sounds: the Brevant developers.\n"
                       "Thanks to everyone who reported problems and ideas."));

    FdlgOpenSound = new QFileDialog(this, QString(), QString(), QStringLiteral("WAVE files (*.wav);;All files (*)"));
    FdlgOpenSound->setObjectName(QStringLiteral("dlgOpenSound"));
    FdlgOpenSound->setFileMode(QFileDialog::ExistingFile);
    FdlgOpenSound->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog with a WAVE filter; FormCreate sets its starting folder.
    FdlgOpenSound->setOption(QFileDialog::DontUseNativeDialog);

    // Not started here: showEvent starts it, and the tick stops it once the dialog is hidden.
    FtmrAccountInfo.setObjectName(QStringLiteral("tmrAccountInfo"));
    FtmrAccountInfo.setInterval(1000);
    connect(&FtmrAccountInfo, &QTimer::timeout, this, &TfrmSettings::tmrAccountInfoTimer);

    connect(ui->bOk, &QPushButton::clicked, this, &TfrmSettings::bOkClick);
    connect(ui->bCancel, &QPushButton::clicked, this, &TfrmSettings::bCancelClick);
    connect(ui->bResetDefaults, &QPushButton::clicked, this, &TfrmSettings::bResetDefaultsClick);
    connect(ui->btnChooseDir, &QPushButton::clicked, this, &TfrmSettings::btnChooseDirClick);
    // All three play buttons share one slot, which picks its list from the button's "Tag"
    // property.
    for (auto* play : {ui->btnPlaySound1, ui->btnPlaySound2, ui->btnPlaySound3})
        connect(play, &QToolButton::clicked, this, &TfrmSettings::btnPlaySound1Click);
    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished})
        connect(list, &QComboBox::activated, this, &TfrmSettings::cbSndStartupChange);
    // currentIndexChanged fires for programmatic changes too, so FormCreate blocks it while
    // filling the list.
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
    // The proxy's address means something only with a proxy.
    connect(ui->rbManualProxy, &QRadioButton::toggled, this, &TfrmSettings::UpdateProxyFields);
    connect(ui->btnSignIn, &QPushButton::clicked, this, [this] { RunAccountWizard(TfrmWizard::pgAccount); });
    connect(ui->btnCreateAccount, &QPushButton::clicked, this, [this] { RunAccountWizard(TfrmWizard::pgNewAccount); });
    connect(ui->btnSignOut, &QPushButton::clicked, this, &TfrmSettings::btnSignOutClick);

    ui->lblVersion->setText(QStringLiteral("Version %1").arg(Q(ProgramVersion())));
    SetUpKeyboard();

    // FormCreate is one-time setup, while FormShow reloads the fields on every show.
    FormCreate();
    ui->bOk->setFocus();
}

TfrmSettings::~TfrmSettings() = default;

QStringList TfrmSettings::SoundListItems() {
    return {QStringLiteral("(None)"), QStringLiteral("camera_click"), QStringLiteral("rollover"),
            QStringLiteral("success"), QString::fromLatin1(BrowseItem)};
}

QString TfrmSettings::SoundDisplayName(const QString& value) {
    // A built-in sound reads as words ("camera_click" as "Camera click"); a
    // file as its path.
    if (value.isEmpty() || value.contains(QLatin1Char('/')) || value.startsWith(QLatin1Char('(')) ||
        value == QLatin1String(BrowseItem))
        return value;
    QString words = value;
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    words[0] = words[0].toUpper();
    return words;
}

QString TfrmSettings::SoundValue(const QComboBox* list) {
    const QVariant value = list->currentData();
    // The item data holds the stored value; the display text is the fallback when an item has
    // none.
    return value.isValid() ? value.toString() : list->currentText();
}

void TfrmSettings::FillSoundList(QComboBox* list) {
    list->clear();
    // Each item shows its display name and keeps its raw value as data.
    for (const QString& item : SoundListItems()) list->addItem(SoundDisplayName(item), item);
}

void TfrmSettings::FormCreate() {
    // Sounds of the desktop live here on most systems; elsewhere the home folder.
    const QString sounds = QStringLiteral("/usr/share/sounds");
    FdlgOpenSound->setDirectory(QDir(sounds).exists() ? sounds : QDir::homePath());

    // Opens on the first page with its tab checked.
    ui->pcSettings->setCurrentIndex(0);
    ui->shpAccount->SetChecked(true);

    // Pairs each tab button with its image label, artwork name and caption.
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
    // With no CUDA object there are no devices, and the controls below are disabled.
    const int count = cuda ? cuda->DeviceCount() : 0;
    // Without a device there is nothing to use or choose.
    for (QWidget* control : {static_cast<QWidget*>(ui->chkUseCUDA), static_cast<QWidget*>(ui->cbCudaDevices)}) {
        control->setEnabled(count > 0);
        control->setToolTip(count > 0 ? QString() : QStringLiteral("No CUDA-compatible graphics card was found"));
    }
    if (count > 0) {
        const QSignalBlocker block(ui->cbCudaDevices);
        ui->cbCudaDevices->clear();
        // The selected device is marked: with two devices and device 1 selected, the list reads
        // "0: name" and "1: name *".
        const int selected = cuda->SelectedDeiviceID();
        for (int i = 0; i < count; ++i) {
            QString item = QString::number(i) + QStringLiteral(": ") + Q(cuda->GetDeviceName(i));
            if (i == selected) item += QStringLiteral(" *");
            ui->cbCudaDevices->addItem(item);
        }
        // A selection outside the list leaves the core and memory labels as they were.
        if (selected >= 0 && selected < count) {
            ui->cbCudaDevices->setCurrentIndex(selected);
            // Called by hand because the blocker above stops the signal.
            cbCudaDevicesChange(selected);
        }
    }
}

void TfrmSettings::Execute(QWidget* mainWindow) {
    // Owner, size and placement are set only when the dialog is not yet visible; a later call just
    // raises it.
    if (!isVisible()) {
        // Beside the round window, not over it, and above it while it stays on top.
        if (mainWindow) ui::OwnByMainWindow(this);
        adjustSize();
        ui::PlaceBesideMainWindow(this);
    }
    show();
    raise();
    activateWindow();
}

void TfrmSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only while the dialog is up: the dialog lives as long as the program.
    FtmrAccountInfo.start();
    // Spontaneous shows, such as restoring from minimised, do not reload the settings, so unsaved
    // edits stay.
    if (!event->spontaneous()) ui::Guarded(Where, [this] { FormShow(); });
}

void TfrmSettings::SelectSound(QComboBox* list, const std::string& value) {
    // An empty value selects "(None)" at index 0.
    if (value.empty()) {
        list->setCurrentIndex(0);
        return;
    }
    const int index = list->findData(Q(value), Qt::UserRole, Qt::MatchExactly);
    if (index >= 0) {
        list->setCurrentIndex(index);
        return;
    }
    // A value not in the list, such as a browsed file path, is inserted at index 1 as both text
    // and data.
    list->insertItem(1, Q(value), Q(value));
    list->setCurrentIndex(1);
}

void TfrmSettings::FormShow() {
    // Rebuilt on every show, so paths inserted earlier do not pile up.
    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished}) FillSoundList(list);
    TAppSettings& settings = Settings();
    ShowAccountState();
    if (settings.GetBool(keys::UseProxy))
        ui->rbManualProxy->setChecked(true);
    else
        ui->rbNoProxy->setChecked(true);
    ui->edProxyServer->setText(Q(settings.GetString(keys::ProxyHost)));
    ui->edProxyPort->setText(Q(settings.GetString(keys::ProxyPort)));

    const auto clampToBar = [](std::int64_t v) {
        // Narrows the stored 64-bit values to the slider's int; the slider then limits them to its
        // own range. A stored 5242880-byte chunk size shows as 5.
        return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    ui->tbThreadsCount->setValue(clampToBar(settings.GetInt(keys::ThreadsCount)));
    ui->tbChunkSize->setValue(clampToBar(settings.GetInt(keys::ChunkSize) / MegaByte));

    ui->chkTurnOffSound->setChecked(settings.GetBool(keys::NoSound));
    ui->edDownloadDir->setText(Q(settings.GetString(keys::DownloadDir)));

    for (auto* list : {ui->cbSndStartup, ui->cbSndTransferStarted, ui->cbSndTransferFinished})
        SelectSound(list, settings.GetString(S(list->objectName().mid(2))));

    ui->chkUseCUDA->setChecked(settings.GetBool(keys::UseCUDA));
    // Autorun comes from the platform, not from the settings store.
    ui->chkAutorun->setChecked(GetAutorun());
    UpdateProxyFields();

    // Reset to black in case an earlier error left the label red.
    QPalette black = ui->lblLoading->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    ui->lblLoading->setPalette(black);
    ui->lblLoading->show();
    ui->bOk->setFocus();
    // Without a user name there is no account to refresh.
    if (settings.GetString(keys::UserName).empty()) {
        ui->lblLoading->setText(NotSignedInText());
        return;
    }
    ui->lblLoading->setText(QStringLiteral("Loading account information..."));
    UserInfoService().StartRefresh();
}

void TfrmSettings::tmrAccountInfoTimer() {
    // The dialog object outlives its window, so the timer stops itself once the window is hidden.
    if (!isVisible()) {
        FtmrAccountInfo.stop();
        return;
    }
    ui::Guarded(Where, [this] {
        TUserInfoService& service = UserInfoService();
        QPalette palette = ui->lblLoading->palette();
        if (Settings().GetString(keys::UserName).empty()) {
            // Signed out: the last account's figures are not this one's.
            ShowAccountState();
            palette.setColor(QPalette::WindowText, Qt::black);
            ui->lblLoading->setPalette(palette);
            ui->lblLoading->setText(NotSignedInText());
            return;
        }
        if (service.Loading()) {
            palette.setColor(QPalette::WindowText, Qt::black);
            ui->lblLoading->setPalette(palette);
            ui->lblLoading->setText(QStringLiteral("Loading account information..."));
            return;
        }
        const std::string error = service.LastError();
        // The red colour is set even when there is no error; the text is then empty, so nothing
        // red shows.
        palette.setColor(QPalette::WindowText, QColor(0xd0, 0x10, 0x10));
        ui->lblLoading->setPalette(palette);
        ui->lblLoading->setText(Q(error));
        TAppSettings& settings = Settings();
        ui->lblUserName->setText(Q(settings.GetString(keys::UserName)));
        ui->lblEMail->setText(Q(settings.GetString(keys::EMail)));
        const TQzoAccountInfo account = service.Account();
        ui->lblSignupDate->setText(Q(account.SignupDateStr));
        // The balance shows "ERROR" whenever the last refresh failed.
        ui->lblCreditsCount->setText(error.empty() ? QString::number(account.CreditsCount) : QStringLiteral("ERROR"));
    });
}

void TfrmSettings::shpAccountMouseDown(TShape* sender) {
    sender->SetChecked(true);
    // The page comes from the tab's Tag, not from its place in Tabs().
    ui->pcSettings->setCurrentIndex(sender->Tag());
    // The state change is announced only while assistive technology is active.
    if (QAccessible::isActive()) {
        QAccessibleStateChangeEvent changed(sender, [] {
            QAccessible::State state;
            state.checked = true;
            state.selected = true;
            return state;
        }());
        QAccessible::updateAccessibility(&changed);
    }
}

// Left to right; ShowPage indexes this list, while the mouse path uses each tab's Tag, so the two
// must agree.
std::vector<TShape*> TfrmSettings::Tabs() const {
    return {ui->shpAccount, ui->shpTweeks, ui->shpAdvanced, ui->shpNVidia, ui->shpAboutUs};
}

void TfrmSettings::ShowPage(int page) {
    const auto tabs = Tabs();
    const int count = static_cast<int>(tabs.size());
    // Wraps in both directions: with five pages, -1 becomes ((-1 % 5) + 5) % 5 = 4, and 5 becomes
    // 0.
    page = ((page % count) + count) % count;
    shpAccountMouseDown(tabs[static_cast<std::size_t>(page)]);
}

int TfrmSettings::CurrentPage() const { return ui->pcSettings->currentIndex(); }

void TfrmSettings::SetUpKeyboard() {
    // In the same order as Tabs(); value() gives an empty string past the end.
    const QStringList descriptions = {
        QStringLiteral("Your account, its balance, signing in and out"),
        QStringLiteral("Download folder, proxy, sounds and start with the desktop session"),
        QStringLiteral("Connections and chunk size of transfers"),
        QStringLiteral("Encryption on the graphics card"),
        QStringLiteral("Version, support and credits"),
    };
    std::size_t i = 0;
    for (TShape* tab : Tabs()) {
        // The tab buttons are in the Tab order; Space, Enter and the arrow keys work them.
        tab->setFocusPolicy(Qt::StrongFocus);
        tab->installEventFilter(this);
        tab->setAccessibleDescription(descriptions.value(static_cast<qsizetype>(i++)));
    }
    // A child of the header, so it can be laid over the focused tab.
    FFocusOutline = new TFocusOutline(ui->pnlHeader);
    FFocusOutline->hide();
    // Ctrl+Tab and Ctrl+Shift+Tab (and Ctrl+PgDown/PgUp) go through the pages.
    const auto add = [this](const QKeySequence& keys, int step) {
        auto* shortcut = new QShortcut(keys, this);
        // Works anywhere in this window, whichever control has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step] { ShowPage(CurrentPage() + step); });
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // Ctrl+Shift+Tab can arrive as either Backtab or Tab with Shift, so both are bound.
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    auto* tab = qobject_cast<TShape*>(watched);
    // Only the tab buttons in the header are handled; every other event goes to QDialog.
    if (tab && tab->parentWidget() == ui->pnlHeader) {
        switch (event->type()) {
            case QEvent::FocusIn:
                // Takes the focused tab's geometry and is raised above it.
                FFocusOutline->setGeometry(tab->geometry());
                FFocusOutline->raise();
                FFocusOutline->show();
                break;
            case QEvent::FocusOut: FFocusOutline->hide(); break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                    shpAccountMouseDown(tab);
                    return true;
                }
                if (key == Qt::Key_Left || key == Qt::Key_Right) {
                    // The arrows step from the tab's Tag and wrap through ShowPage; the focus then
                    // moves to the new tab, so the outline follows it.
                    ShowPage(tab->Tag() + (key == Qt::Key_Right ? 1 : -1));
                    Tabs()[static_cast<std::size_t>(CurrentPage())]->setFocus(Qt::TabFocusReason);
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSettings::UpdateProxyFields() {
    const bool manual = ui->rbManualProxy->isChecked();
    // The proxy fields are usable only with the manual proxy option.
    for (QWidget* field : {static_cast<QWidget*>(ui->edProxyServer), static_cast<QWidget*>(ui->edProxyPort),
                           static_cast<QWidget*>(ui->lblProxyServer), static_cast<QWidget*>(ui->lblProxyPort)})
        field->setEnabled(manual);
}

void TfrmSettings::ShowAccountState() {
    TAppSettings& settings = Settings();
    const QString user = Q(settings.GetString(keys::UserName));
    const bool signedIn = !user.isEmpty();
    ui->lblUserName->setText(signedIn ? user : QStringLiteral("(Not signed in)"));
    ui->btnSignIn->setText(signedIn ? QStringLiteral("Switch &account...") : QStringLiteral("Sign &in..."));
    ui->btnSignOut->setEnabled(signedIn);
    // When signed out, the account figures are blanked; when signed in, they are left for the
    // timer to fill.
    if (!signedIn) {
        ui->lblEMail->clear();
        ui->lblSignupDate->clear();
        ui->lblCreditsCount->setText(QStringLiteral("..."));
    }
}

void TfrmSettings::ShowAccountPage() { ShowPage(0); }

void TfrmSettings::RunAccountWizard(int page) {
    ui::Guarded(Where, [this, page] {
        TfrmWizard wizard(this);
        // A cancelled wizard changes nothing; otherwise the account is shown again and refreshed.
        if (wizard.ExecuteAccount(static_cast<TfrmWizard::TPage>(page)) == frrCancel) return;
        ShowAccountState();
        ui->lblLoading->setText(QStringLiteral("Loading account information..."));
        UserInfoService().StartRefresh();
    });
}

void TfrmSettings::btnSignOutClick() {
    ui::Guarded(Where, [this] {
        TAppSettings& settings = Settings();
        const std::string user = settings.GetString(keys::UserName);
        if (user.empty()) return;
        const QString question =
            QStringLiteral(
                "Sign out of the account \"%1\"?\nSending files needs an account again; picking files up "
                "does not.")
                .arg(Q(user));
        // The default button is No, so Enter does not sign out.
        if (ShowDialogMessage(this, question, mbYesNo | mbIconQuestion | mbDefButton2) != idYes) return;
        // User name, password and e-mail are cleared; no refresh is started, because there is no
        // account left to ask about.
        settings.SetString(keys::UserName, "");
        settings.SetString(keys::Password, "");
        settings.SetString(keys::EMail, "");
        ShowAccountState();
        ui->lblLoading->setText(NotSignedInText());
    });
}

void TfrmSettings::tbThreadsCountChange(int value) {
    // Example: 1 reads "1 thread", 4 reads "4 threads".
    ui->lblThreadsCount->setText(value == 1 ? QStringLiteral("1 thread") : QStringLiteral("%1 threads").arg(value));
}

void TfrmSettings::tbChunkSizeChange(int value) {
    ui->lblChunkSize->setText(QStringLiteral("%1 Megabytes").arg(value));
}

void TfrmSettings::bResetDefaultsClick() {
    // Resets only the two sliders, to 4 threads and 5 megabytes; nothing is saved until OK.
    ui->tbThreadsCount->setValue(4);
    ui->tbChunkSize->setValue(5);
}

void TfrmSettings::btnChooseDirClick() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Directory to put received files"),
                                                             ui->edDownloadDir->text());
    // A cancelled choice returns an empty string and leaves the field unchanged.
    if (!folder.isEmpty()) ui->edDownloadDir->setText(QDir::toNativeSeparators(folder));
}

QComboBox* TfrmSettings::SoundList(int tag) const {
    // The play buttons' tags 1 to 3 map to the three lists; any other tag gives null.
    switch (tag) {
        case 1: return ui->cbSndStartup;
        case 2: return ui->cbSndTransferStarted;
        case 3: return ui->cbSndTransferFinished;
        default: return nullptr;
    }
}

void TfrmSettings::btnPlaySound1Click() {
    QObject* button = sender();
    // Without a sender, as when called directly, no list is found and nothing plays.
    QComboBox* list = button ? SoundList(button->property("Tag").toInt()) : nullptr;
    if (!list) return;
    ui::Guarded(Where, [list] { PlaySoundByName(S(SoundValue(list))); });
}

void TfrmSettings::cbSndStartupChange(int index) {
    auto* list = qobject_cast<QComboBox*>(sender());
    // Only the last item, "Browse...", opens the file dialog.
    if (!list || index != list->count() - 1) return;
    if (FdlgOpenSound->exec() == QDialog::Accepted && !FdlgOpenSound->selectedFiles().isEmpty()) {
        const QString path = QDir::toNativeSeparators(FdlgOpenSound->selectedFiles().constFirst());
        // The chosen file is inserted at index 1 with its path as both text and value.
        list->insertItem(1, path, path);
        list->setCurrentIndex(1);
    } else {
        // A cancelled browse selects the item just before "Browse...": index 3 in the fresh
        // five-item list.
        list->setCurrentIndex(list->count() - 2);
    }
}

void TfrmSettings::cbCudaDevicesChange(int index) {
    TCUDA* cuda = Registry().CUDA.get();
    // Ignores indexes outside the device list, including -1 from a cleared list.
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
        // Widened before multiplying: the slider value in megabytes becomes bytes, so 5 is stored
        // as 5242880.
        settings.SetInt(keys::ChunkSize, static_cast<std::int64_t>(ui->tbChunkSize->value()) * MegaByte);
        settings.SetBool(keys::NoSound, ui->chkTurnOffSound->isChecked());
        settings.SetString(keys::SndStartup, S(SoundValue(ui->cbSndStartup)));
        settings.SetString(keys::SndTransferStarted, S(SoundValue(ui->cbSndTransferStarted)));
        settings.SetString(keys::SndTransferFinished, S(SoundValue(ui->cbSndTransferFinished)));
        settings.SetBool(keys::UseCUDA, ui->chkUseCUDA->isChecked());
        settings.SetString(keys::DownloadDir, S(ui->edDownloadDir->text()));
        SetAutorun(ui->chkAutorun->isChecked());
        // Last in the block, so if any earlier step throws, the dialog stays open.
        close();
    });
}

// Nothing is written; the next program-made show reloads the fields from the settings.
void TfrmSettings::bCancelClick() { close(); }

// Each link opens its address from the deployment data through the shell.
void TfrmSettings::Label1Click() { ShellOpen(Deployment().CreditsSite); }
void TfrmSettings::Label8Click() { ShellOpen(Deployment().GpuDriverSite); }
void TfrmSettings::Label17Click() { ShellOpen("mailto:" + Deployment().SupportEmail); }
void TfrmSettings::Label30Click() { ShellOpen(Deployment().WebSite); }
void TfrmSettings::Label33Click() { ShellOpen(Deployment().GpuInfoURL); }
