#include "ui/ufrmQzMain.h"

#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/uErrorHandler.h"
#include "app/uPickupUseCase.h"
#include "app/uSendUseCase.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "app/uUserTexts.h"
#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "support/uSystemReport.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uTransferErrors.h"
#include "transfer/uTransferOutcome.h"
#include "transfer/uTransferSpeedMeter.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uDialogs.h"
#include "ui/uFormSupport.h"
#include "ui/uForms.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uOverlayForm.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "ui/uWindowPlacement.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmHistory.h"
#include "ui_ufrmQzMain.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uMainWindowRules.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

IImageProvider& Images() { return *Registry().ImageProvider; }
TAppSettings& Settings() { return *Registry().AppSettings; }

QIcon IconOf(const char* name) { return QIcon(QPixmap::fromImage(Images().GetImage(name))); }

QSize LayoutSize(const QImage& image) { return image.deviceIndependentSize().toSize(); }

// A download folder removed since it was chosen is made again before a
// pickup; what else the target needs is the pickup's own concern.
bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// On one line when it fits, else on two of about the same width (the round
// window is narrower on the lower one).
QStringList WrapInTwo(const QString& Text, const QFontMetrics& Metrics, int Width) {
    if (Metrics.horizontalAdvance(Text) <= Width) return {Text};
    const QStringList words = Text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList best{Text};
    int bestWidth = Metrics.horizontalAdvance(Text);
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QStringList lines{words.mid(0, i).join(QLatin1Char(' ')), words.mid(i).join(QLatin1Char(' '))};
        const int widest = std::max(Metrics.horizontalAdvance(lines[0]), Metrics.horizontalAdvance(lines[1]));
        if (widest < bestWidth) {
            best = lines;
            bestWidth = widest;
        }
    }
    return best;
}

// Tags of the actions, by which the shared handlers tell them apart.
enum TActionTag {
    tagShowHide = 1,
    tagSendFile,
    tagSettings,
    tagExit,
    tagDownloadFile,
    tagShowDbgConsole,
    tagFeedback,
    tagCancel,
    tagShowFiles,
    tagStayOnTop,
    tagUpdates,
    tagHistory,
    tagSendFolder,
};

// Paths named one by one in the log; beyond, they are counted.
constexpr std::size_t LoggedPaths = 20;

}  // namespace

TfrmQzMain::TfrmQzMain(const QStringList& FirstArguments, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::NoDropShadowWindowHint),
      ui(std::make_unique<Ui::TfrmQzMain>()) {
    // 1.
    TransferSpeed = std::make_unique<TTransferSpeedMeter>(Registry().TransferManager);
    // 2.
    ui->setupUi(this);
    setObjectName(QStringLiteral("TfrmQzMain"));
    FormCreate();

    // Menu first: the companion's menu button pops it up.
    FpmTray = new QMenu(this);
    FpmTray->setObjectName(QStringLiteral("pmTray"));
    // 3.
    FButtons = new TfrmButtons(this, FpmTray);
    FButtons->setObjectName(QStringLiteral("frmButtons"));
    // 4.
    setFixedSize(LayoutSize(Images().GetImage("black_hole")));
    // 5.
    Overlay = std::make_unique<TOverlayForm>(this, Images().GetImage("shape"));
    // 6.
    Progress = std::make_unique<THorizontalProgressBar>(&Overlay->Canvas(), 15, 80, 140);
    InfoText = std::make_unique<TInfoText>(&Overlay->Canvas(), 15, 52, 140);
    InfoText->Color = Qt::white;
    InfoText2 = std::make_unique<TInfoText>(&Overlay->Canvas(), 15, 65, 140);
    InfoText2->Color = QColor(0xC0, 0xC0, 0xC0);
    // Below the stop button, where the round window is still wide enough for two short lines.
    NoticeText = std::make_unique<TInfoText>(&Overlay->Canvas(), 20, 121, 130);
    NoticeText->Color = QColor(0xFF, 0xC8, 0x57);
    NoticeText2 = std::make_unique<TInfoText>(&Overlay->Canvas(), 20, 121, 130);
    NoticeText2->Color = NoticeText->Color;
    NoticeText2->Y += QFontMetrics(NoticeText->Font, &Overlay->Canvas()).height();
    // 7.
    const QSize stop = LayoutSize(Images().GetImage("stop"));
    ui->imgStopTransfer->setGeometry((width() - stop.width()) / 2, 100, stop.width(), stop.height());
    ui->imgStopTransfer->hide();
    ui->imgStopTransfer->installEventFilter(this);
    // 8.
    setAcceptDrops(true);
    // The menu key (or Shift+F10) opens the menu once the window has the focus.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Brevant"));
    setAccessibleDescription(QStringLiteral(
        "Drop files or folders here to send them. Shift+F10 or the Menu key opens the menu, which holds every "
        "action."));
    // 9.
    struct TActionDef {
        QAction* Action;
        int Tag;
        const char* Icon;
    };
    const TActionDef actions[] = {
        {ui->AShowHide, tagShowHide, "hide"},
        {ui->ASendFile, tagSendFile, "upload"},
        {ui->ASettings, tagSettings, "settings"},
        {ui->AExit, tagExit, "exit"},
        {ui->ADownloadFile, tagDownloadFile, "download"},
        {ui->AShowDbgConsole, tagShowDbgConsole, "debug_console"},
        {ui->AFeedback, tagFeedback, "feedback"},
        {ui->ACancel, tagCancel, "cancel"},
        {ui->AShowFiles, tagShowFiles, "show_folder"},
        {ui->AStayOnTop, tagStayOnTop, "on_top"},
        {ui->AUpdates, tagUpdates, "updates"},
        {ui->AHistory, tagHistory, "history"},
        {ui->ASendFolder, tagSendFolder, "upload_folder"},
    };
    for (const auto& a : actions) {
        a.Action->setData(a.Tag);
        a.Action->setIcon(IconOf(a.Icon));
        // A failure of an action reaches the application's error handler, from a
        // menu, a shortcut or a direct trigger alike.
        connect(a.Action, &QAction::triggered, this,
                [this, action = a.Action] { ui::Guarded("TfrmQzMain", [&] { alMainExecute(action); }); });
        addAction(a.Action);
    }
    ui->AShowVersion->setShortcutContext(Qt::ApplicationShortcut);
    ui->AShowDbgConsole->setShortcutContext(Qt::ApplicationShortcut);
    addAction(ui->AShowVersion);
    connect(ui->AShowVersion, &QAction::triggered, this, &TfrmQzMain::AShowVersionExecute);

    // The menu, top to bottom; the debug console is reached by its shortcut only.
    FpmTray->addAction(ui->ASendFile);
    FpmTray->addAction(ui->ASendFolder);
    FpmTray->addAction(ui->ADownloadFile);
    FpmTray->addAction(ui->ACancel);
    FpmTray->addAction(ui->AShowFiles);
    FpmTray->addAction(ui->AHistory);
    // Made here rather than with the designed actions: it has no tag, and its
    // state comes from the history, not from the transfer.
    ACopyPickupCode = new QAction(IconOf("copy_code"), QStringLiteral("Copy last pickup code"), this);
    ACopyPickupCode->setObjectName(QStringLiteral("ACopyPickupCode"));
    connect(ACopyPickupCode, &QAction::triggered, this, &TfrmQzMain::CopyLastPickupCode);
    addAction(ACopyPickupCode);
    FpmTray->addAction(ACopyPickupCode);
    FpmTray->addSeparator();
    FpmTray->addAction(ui->AFeedback);
    FpmTray->addAction(ui->AUpdates);
    FpmTray->addAction(ui->ASettings);
    // The debug console's item is never shown (a hidden action would also
    // lose its shortcut): it is reached by Ctrl+Shift+F9 only.
    FpmTray->addSeparator();
    FpmTray->addAction(ui->AStayOnTop);
    FpmTray->addAction(ui->AShowHide);
    FpmTray->addAction(ui->AExit);
    FpmTray->setDefaultAction(ui->ASendFile);
    connect(FpmTray, &QMenu::aboutToShow, this, &TfrmQzMain::alMainUpdate);
    // A send of the other front end counts too.
    connect(FpmTray, &QMenu::aboutToShow, this, &TfrmQzMain::ReadLastPickupCode);
    ReadLastPickupCode();

    FTrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/brevant.png")), this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setContextMenu(FpmTray);
    FTrayIcon->setToolTip(QString::fromUtf8(ApplicationTitle));
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) TrayIconClick();
    });
    FTrayIcon->show();
    FNotifier = new TDesktopNotifier(FTrayIcon, this);
    FNotifier->setObjectName(QStringLiteral("Notifier"));

    // 11.
    const bool onTop = Settings().GetBool(keys::OnTop);
    ui->AStayOnTop->setChecked(onTop);
    ApplyStayOnTop(onTop);
    if (OnWayland()) {
        ui->AStayOnTop->setEnabled(false);
        ui->AStayOnTop->setToolTip(
            QStringLiteral("Under Wayland a program cannot keep its own window above the others."));
        FpmTray->setToolTipsVisible(true);
    }

    tmrReDraw = new QTimer(this);
    tmrReDraw->setObjectName(QStringLiteral("tmrReDraw"));
    tmrReDraw->setInterval(TickInterval);
    connect(tmrReDraw, &QTimer::timeout, this, &TfrmQzMain::tmrReDrawTimer);
    tmrReDraw->start();

    RestorePosition();
    ComposeFrame();
    alMainUpdate();

    // 12. After the window is up, so the send dialog has something to belong to.
    // Arguments that name nothing at all are no request to send (as Qt's own
    // once were); among others that exist, one that is missing is kept, so
    // that the send dialog names it instead of sending less than was asked.
    std::vector<std::string> first;
    bool anyExists = false;
    for (const QString& argument : FirstArguments) {
        if (argument.isEmpty()) continue;
        anyExists = anyExists || QFileInfo::exists(argument);
        first.push_back(StdStr(argument));
    }
    if (anyExists) QTimer::singleShot(0, this, [this, first] { DoSend(first); });
}

TfrmQzMain::~TfrmQzMain() {
    // The overlay goes before the window it paints.
    Overlay.reset();
}

void TfrmQzMain::FormCreate() {
    WriteStartupDefaults(Settings());
    Log = CreateLogger("TfrmQzMain");
    Log->Print("Application started. Version: %s", BuildId());
    PlayEventSound(Settings(), "Startup");
}

TfrmQzMain::TFirstStart TfrmQzMain::RunFirstStart() {
    TFirstStart first;
    auto settings = Registry().AppSettings;
    if (!settings || !settings->GetString(keys::UserName).empty() || !FormHooks().RunFirstRunWizard) return first;
    first.Result = FormHooks().RunFirstRunWizard(first.DownloadFileID);
    if (first.Result == frrRegistered) UiMessageBox("", "Account information saved", mbOK);
    return first;
}

void TfrmQzMain::StartPickup(const std::string& FileID) { StartPickupNow(FileID, ""); }

ITransferManager& TfrmQzMain::TransferManager() const { return *Registry().TransferManager; }

int TfrmQzMain::State() const { return TransferManager().GetState(); }

QAction* TfrmQzMain::Action(const char* Name) const { return findChild<QAction*>(QString::fromLatin1(Name)); }

const QImage& TfrmQzMain::Frame() const { return Overlay->Background(); }

QString TfrmQzMain::TrayHint() const { return FTrayHint; }

int TfrmQzMain::GetProgressPercent() {
    return brevant::GetProgressPercent(TransferManager().GetTransferred(), TransferManager().GetTotalBytes());
}

QStringList TfrmQzMain::FrameTexts() {
    if (State() == tmsIdle) return {};
    return {State() == tmsUploading ? QStringLiteral("UP") : QStringLiteral("Down"),
            QString::number(GetProgressPercent()), QString::fromStdString(TransferSpeed->GetSpeedAsStr()),
            QString::fromStdString(TransferSpeed->GetTimeRemainingAsStr()), FNotice};
}

void TfrmQzMain::DrawFrame(const QStringList& Texts) {
    if (Texts.isEmpty()) {
        Overlay->Draw(QPoint(0, 0), Images().GetImage("drag_n_drop_here"));
    } else {
        Overlay->Draw(QPoint(0, 0), Images().GetImage("progress_back"));
        Progress->Draw(static_cast<std::uint8_t>(Texts[1].toInt()));
        InfoText->Draw(Texts[0] + QStringLiteral(" @ ") + Texts[2]);
        InfoText2->Draw(Texts[3]);
        Overlay->Draw(ui->imgStopTransfer->pos(), Images().GetImage("stop"));
        if (!Texts[4].isEmpty()) {
            const QStringList lines =
                WrapInTwo(Texts[4], QFontMetrics(NoticeText->Font, &Overlay->Canvas()), NoticeText->Width);
            NoticeText->Draw(lines.value(0));
            NoticeText2->Draw(lines.value(1));
        }
    }
    Overlay->Draw(QPoint(0, 0), Images().GetImage("main"));
}

void TfrmQzMain::ComposeFrame() {
    const QStringList texts = FrameTexts();
    Overlay->ComposeIfChanged(texts.join(QChar(0)), [&] { DrawFrame(texts); });
}

void TfrmQzMain::WakeTick() {
    if (tmrReDraw && tmrReDraw->interval() != TickInterval) tmrReDraw->setInterval(TickInterval);
}

void TfrmQzMain::TakeTransferNotices() {
    const auto now = std::chrono::steady_clock::now();
    // Only the latest is worth showing; older ones are in the log.
    for (const std::string& notice : TransferManager().TakeNotices()) {
        FNotice = QString::fromStdString(notice);
        FNoticeSince = now;
    }
    if (!FNotice.isEmpty() && (State() == tmsIdle || now - FNoticeSince >= NoticeHold)) FNotice.clear();
}

void TfrmQzMain::tmrReDrawTimer() {
    // The actions follow the transfer's state here, the window's in the show
    // and hide events, and everything when a menu opens: asking the X server
    // for a tray on every tick woke the program twice more each time.
    if (State() != FActionsState) {
        FActionsState = State();
        alMainUpdate();
    }
    // Also while hidden, so that a stale notice does not greet the user later.
    TakeTransferNotices();
    // Hidden and idle, nothing changes on the screen: the tick only looks now
    // and then for a transfer started elsewhere (showing the window, a menu
    // action, a hand-over or a send wakes it at once).
    const int interval = !isVisible() && State() == tmsIdle ? RestingTickInterval : TickInterval;
    if (tmrReDraw->interval() != interval) tmrReDraw->setInterval(interval);
    if (QCoreApplication::closingDown()) return;
    if (isVisible()) {
        ComposeFrame();
        ui->imgStopTransfer->setVisible(State() != tmsIdle);
    }
    // While hidden too: the tray is then the only sign of the transfer, and a
    // pickup that needs a password must not wait for the window.
    UpdateTrayHint();
    if (FormHooks().UserInteractionsIdle) FormHooks().UserInteractionsIdle();
}

void TfrmQzMain::UpdateTrayHint() {
    if (State() == tmsIdle)
        FTrayHint = QString::fromUtf8(ApplicationTitle);
    else
        FTrayHint = QString::asprintf("%d%% @ %s", GetProgressPercent(), TransferSpeed->GetSpeedAsStr().c_str());
    if (!FNotice.isEmpty()) FTrayHint += QLatin1Char('\n') + FNotice;
    if (FTrayIcon && FTrayIcon->toolTip() != FTrayHint) FTrayIcon->setToolTip(FTrayHint);
}

void TfrmQzMain::alMainUpdate() {
    const bool idle = State() == tmsIdle;
    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    for (QAction* action :
         {ui->AShowHide, ui->ASendFile, ui->ASendFolder, ui->ASettings, ui->AExit, ui->ADownloadFile,
          ui->AShowDbgConsole, ui->AFeedback, ui->ACancel, ui->AShowFiles, ui->AStayOnTop, ui->AUpdates}) {
        if (action != ui->AStayOnTop || !OnWayland()) action->setEnabled(true);
        switch (action->data().toInt()) {
            case tagShowHide:
                action->setText(isVisible() ? QStringLiteral("Hide") : QStringLiteral("Show"));
                // Without a tray the window is the only way back in.
                if (!hasTray && isVisible()) action->setEnabled(false);
                break;
            case tagSendFile:
            case tagSendFolder:
            case tagDownloadFile: action->setEnabled(idle && FPreparing == TPreparing::None); break;
            case tagCancel: action->setVisible(!idle); break;
            case tagStayOnTop: action->setChecked(Settings().GetBool(keys::OnTop)); break;
            default: break;
        }
    }
}

bool TfrmQzMain::alMainExecute(QAction* Action) {
    WakeTick();
    switch (Action->data().toInt()) {
        case tagShowHide:
            if (isVisible()) {
                hide();
            } else {
                show();
                raise();
                activateWindow();
            }
            return true;
        case tagSendFile: {
            if (!EnsureNotPreparing() || !EnsureIdle()) return true;
            // One file or several, sent together. The chooser is the first step of a send.
            const std::vector<std::string> files = WhilePreparing(TPreparing::Send, [this] {
                if (FormHooks().ChooseFilesToSend) return FormHooks().ChooseFilesToSend(this);
                std::vector<std::string> chosen;
                for (const QString& file : QFileDialog::getOpenFileNames(this, QStringLiteral("Send file...")))
                    chosen.push_back(StdStr(file));
                return chosen;
            });
            if (!files.empty()) DoSend(files);
            return true;
        }
        case tagSendFolder: {
            if (!EnsureNotPreparing() || !EnsureIdle()) return true;
            const std::string folder = WhilePreparing(TPreparing::Send, [this] {
                return FormHooks().ChooseFolderToSend
                           ? FormHooks().ChooseFolderToSend(this)
                           : StdStr(QFileDialog::getExistingDirectory(this, QStringLiteral("Send folder...")));
            });
            if (!folder.empty()) DoSend(std::vector<std::string>{folder});
            return true;
        }
        case tagSettings:
            if (FormHooks().ShowSettings) FormHooks().ShowSettings();
            return true;
        case tagExit:
            FClosingWithoutQuestion = true;
            close();
            QCoreApplication::quit();
            return true;
        case tagDownloadFile: {
            if (!EnsureNotPreparing() || !EnsureIdle() || !FormHooks().PickFileID) return true;
            std::string fileID, folder;
            if (WhilePreparing(TPreparing::Pickup, [&] { return FormHooks().PickFileID(fileID, folder); }))
                StartPickupNow(fileID, folder);
            return true;
        }
        case tagShowDbgConsole:
            if (FormHooks().ShowDebugConsole) FormHooks().ShowDebugConsole();
            return true;
        case tagFeedback:
            if (FormHooks().RunFeedback) FormHooks().RunFeedback(nullptr);
            return true;
        case tagCancel:
            if (UiMessageBox("", "Are you sure you want to cancel the transmission?", mbYesNo | mbIconQuestion) ==
                idYes)
                TransferManager().Cancel();
            return true;
        case tagShowFiles:
            // Where the next pickup would write, as the downloader decides it.
            try {
                ShellOpen(PickupFolderFor(Settings()));
            } catch (const EUserError& e) {
                UiMessageBox("", e.what(), mbOK | mbIconError);
            }
            return true;
        case tagStayOnTop: ApplyStayOnTop(Action->isChecked()); return true;
        case tagUpdates:
            if (FormHooks().ShowUpdates) FormHooks().ShowUpdates();
            return true;
        case tagHistory: ShowHistory(); return true;
        default: return false;
    }
}

void TfrmQzMain::ApplyStayOnTop(bool Value) {
    Settings().SetBool(keys::OnTop, Value);
    if (OnWayland()) return;
    if (windowHandle()) {
        // Changing the flag on a live window keeps its place and does not activate it.
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, Value);
        if (FButtons) FButtons->setWindowFlag(Qt::WindowStaysOnTopHint, Value);
        if (visible) {
            setAttribute(Qt::WA_ShowWithoutActivating);
            show();
            setAttribute(Qt::WA_ShowWithoutActivating, false);
        }
    } else {
        setWindowFlag(Qt::WindowStaysOnTopHint, Value);
        if (FButtons) FButtons->setWindowFlag(Qt::WindowStaysOnTopHint, Value);
    }
}

bool TfrmQzMain::EnsureIdle() {
    if (State() == tmsIdle) return true;
    UiMessageBox("", "Another file is currently transferring. Please, try again later...", mbOK | mbIconInformation);
    return false;
}

bool TfrmQzMain::EnsureNotPreparing() {
    if (FPreparing == TPreparing::None) return true;
    // The dialog that prepares it (or a window it opened over itself) comes up.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->isVisible()) modal->show();
        modal->raise();
        modal->activateWindow();
    }
    UiMessageBox("",
                 FPreparing == TPreparing::Send
                     ? "A file is already being prepared for sending. Please, send it or cancel it first."
                     : "A pickup is already being prepared. Please, start it or close its dialog first.",
                 mbOK | mbIconInformation);
    return false;
}

void TfrmQzMain::DoSend(const std::string& FileName) { DoSend(std::vector<std::string>{FileName}); }

void TfrmQzMain::DoSend(const std::vector<std::string>& Paths) {
    if (Paths.empty()) return;
    WakeTick();
    if (!EnsureNotPreparing() || !EnsureIdle()) return;
    if (Settings().GetString(keys::UserName).empty()) {
        if (UiMessageBox("",
                         "You did not provide Brevant account information. Would you like to open the settings dialog?",
                         mbYesNo | mbIconQuestion) == idYes &&
            FormHooks().ShowAccountSettings)
            FormHooks().ShowAccountSettings();
        return;
    }
    std::string listed;
    for (std::size_t i = 0; i < Paths.size() && i < LoggedPaths; ++i) listed += (i ? ", " : "") + Paths[i];
    if (Paths.size() > LoggedPaths) listed += " and " + std::to_string(Paths.size() - LoggedPaths) + " more";
    Log->Print("DoSend(%s)", listed);
    TUploadFileInfo info;
    // One file or folder as a name, several as a list: the send dialog measures them.
    if (Paths.size() == 1)
        info.FileName = Paths.front();
    else
        info.FilePaths = Paths;
    if (WhilePreparing(TPreparing::Send, [&] { return FormHooks().SendFile && FormHooks().SendFile(info); })) {
        try {
            StartSend(TransferManager(), info, OutcomeSink());
        } catch (const ETransferBusy& e) {
            UiMessageBox("", e.what(), mbOK | mbIconInformation);
            return;
        }
        TransferSpeed->Start();
        PlayEventSound(Settings(), "TransferStarted");
    }
}

void TfrmQzMain::StartPickupNow(const std::string& FileID, const std::string& Folder) {
    try {
        brevant::StartPickup(TransferManager(), FileID, PickupFolderFor(Settings(), Folder), OutcomeSink());
    } catch (const EUserError& e) {
        // Busy, or no folder to download into.
        UiMessageBox("", e.what(), mbOK | mbIconInformation);
        return;
    }
    TransferSpeed->Start();
}

TTransferOutcomeSink TfrmQzMain::OutcomeSink() {
    // The outcome comes on the coordinator's thread, maybe after this window is gone.
    return [window = QPointer<TfrmQzMain>(this)](const TTransferOutcome& outcome) {
        RunOnUiThread([&] {
            if (window) window->OnTransferEnded(outcome);
        });
    };
}

void TfrmQzMain::HandOver(const QStringList& Paths) {
    if (!isVisible()) show();
    raise();
    activateWindow();
    std::vector<std::string> paths;
    for (const QString& path : Paths)
        if (!path.isEmpty()) paths.push_back(StdStr(path));
    // A file manager may hand over thousands: the log names a few and counts the rest.
    if (paths.size() <= LoggedPaths) {
        for (const auto& path : paths) Log->Print("WM_SEND_FILE: %s", path);
    } else {
        Log->Print("WM_SEND_FILE: %d paths, the first %s, the last %s", paths.size(), paths.front(), paths.back());
    }
    // Without a path a later start only brings the window up, and the dialog
    // the user left open.
    if (paths.empty()) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->raise();
            modal->activateWindow();
        }
        return;
    }
    DoSend(paths);
}

namespace {

// An engine's notice ("kept 37 of 52 chunks; pick up ...") as a sentence of a message.
QString Sentence(const std::string& Notice) {
    QString text = QString::fromStdString(Notice).trimmed();
    if (text.isEmpty()) return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!'))) text += QLatin1Char('.');
    return text;
}

// The file a transfer is about, or its pickup code before its name was known.
QString ShownName(const TTransferOutcome& Outcome) {
    if (!Outcome.FileName.empty()) return QStringLiteral("\"%1\"").arg(QString::fromStdString(Outcome.FileName));
    if (!Outcome.PickupCode.empty())
        return QStringLiteral("pickup code %1").arg(QString::fromStdString(Outcome.PickupCode));
    return QStringLiteral("the file");
}

}  // namespace

void TfrmQzMain::OnTransferEnded(const TTransferOutcome& Outcome) {
    if (FHistory && FHistory->isVisible()) FHistory->Reload();
    if (Outcome.Kind == TTransferKind::Send && Outcome.Result == TTransferResult::Done && !Outcome.PickupCode.empty())
        FLastPickupCode = QString::fromStdString(Outcome.PickupCode);
    // Nobody is there to read a message once the program is closing.
    if (FClosingWithoutQuestion || QCoreApplication::closingDown()) return;
    if (Outcome.Result == TTransferResult::Failed && Outcome.Kind == TTransferKind::Pickup &&
        ErrorKindOf(Outcome.Error) == TErrorKind::WrongPassword && EnsureNotPreparing() && State() == tmsIdle) {
        // Asked again from the start: the prompt says that the last password
        // was wrong, and the chunks kept so far are used again.
        Log->Print("The password was wrong; asking again");
        PasswordWasWrong();
        StartPickupNow(Outcome.PickupCode, Outcome.Folder);
        return;
    }
    switch (Outcome.Result) {
        case TTransferResult::Failed: ShowFailure(Outcome); return;
        case TTransferResult::Cancelled: ShowCancelled(Outcome); return;
        case TTransferResult::Done: break;
    }
    PlayEventSound(Settings(), "TransferFinished");
    if (Outcome.Kind == TTransferKind::Pickup) {
        ShowFileInFileManager(Outcome.FilePath);
        AnnounceReceived(Outcome);
        // Received, but kept in their tar: the user hears why.
        if (!Outcome.UnpackError.empty()) UiMessageBox("", Outcome.UnpackError, mbOK | mbIconWarning);
        return;
    }
    AnnounceSent(Outcome);
}

void TfrmQzMain::AnnounceSent(const TTransferOutcome& Outcome) {
    // The name the recipients get: the file's, or the tar's of several.
    const QString name =
        Outcome.FileName.empty() ? QFileInfo(QStr(Outcome.FilePath)).fileName() : QStr(Outcome.FileName);
    const QString code = QString::fromStdString(Outcome.PickupCode);
    QString text = QStringLiteral("File \"%1\" successfully uploaded").arg(name);
    if (!code.isEmpty()) text += QStringLiteral(". Pickup code: %1").arg(code);
    LastBalloonTitle = QStringLiteral("Done!");
    LastBalloonText = text;
    if (!FNotifier) return;
    QList<TNotificationAction> actions;
    if (!code.isEmpty())
        actions.append({QStringLiteral("copy"), QStringLiteral("Copy code"),
                        [code] { QGuiApplication::clipboard()->setText(code); }});
    FNotifier->Notify(LastBalloonTitle, text, actions);
}

void TfrmQzMain::AnnounceReceived(const TTransferOutcome& Outcome) {
    if (!FNotifier) return;
    // Always, whether or not a file manager came up: the file is a click away.
    const QString path = QString::fromStdString(Outcome.FilePath);
    const QFileInfo file(path);
    const std::string shown = Outcome.FilePath;
    FNotifier->Notify(
        QStringLiteral("File received"),
        QStringLiteral("\"%1\" is in %2").arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())),
        {{QStringLiteral("show"), QStringLiteral("Show in folder"), [shown] { ShowFileInFileManager(shown); }},
         {QStringLiteral("open"), QStringLiteral("Open"),
          [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }}});
}

void TfrmQzMain::ShowFailure(const TTransferOutcome& Outcome) {
    if (IsProgramFault(Outcome.Error)) {
        AEException(Outcome.Error);
        return;
    }
    Log->Print(DescribeError(Outcome.Error));
    const bool pickup = Outcome.Kind == TTransferKind::Pickup;
    QString text = pickup ? QStringLiteral("The pickup of %1 failed.").arg(ShownName(Outcome))
                          : QStringLiteral("The file %1 was not sent.").arg(ShownName(Outcome));
    const std::string cause = Outcome.ErrorText.empty() ? ErrorText(Outcome.Error) : Outcome.ErrorText;
    if (!cause.empty()) text += QLatin1Char('\n') + QString::fromStdString(cause);
    const bool resumable = pickup && !Outcome.Notice.empty() && !Outcome.PickupCode.empty();
    if (!Outcome.Notice.empty()) text += QStringLiteral("\n\n") + Sentence(Outcome.Notice);
    if (!resumable) {
        UiMessageBox("", text.toStdString(), mbOK | mbIconError);
        return;
    }
    text += QStringLiteral("\nRetry picks it up again now.");
    if (UiMessageBox("", text.toStdString(), mbRetryCancel | mbIconError) == idRetry)
        PickUpAgain(Outcome.PickupCode, Outcome.Folder);
}

void TfrmQzMain::ShowCancelled(const TTransferOutcome& Outcome) {
    // A cancel asked for is news only where something was kept for later.
    if (Outcome.Notice.empty()) return;
    const QString text = (Outcome.Kind == TTransferKind::Pickup
                              ? QStringLiteral("The pickup of %1 was cancelled.").arg(ShownName(Outcome))
                              : QStringLiteral("The upload of %1 was cancelled.").arg(ShownName(Outcome))) +
                         QStringLiteral("\n\n") + Sentence(Outcome.Notice);
    UiMessageBox("", text.toStdString(), mbOK | mbIconInformation);
}

void TfrmQzMain::ReadLastPickupCode() {
    try {
        const auto entries = TTransferHistory(TTransferHistory::DefaultPath()).Read();
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            if (e->Kind == TTransferKind::Send && e->Result == TTransferResult::Done && !e->PickupCode.empty()) {
                FLastPickupCode = QString::fromStdString(e->PickupCode);
                break;
            }
        }
    } catch (const std::exception& e) {
        Log->Print("The history cannot be read: %s", std::string(e.what()));
    }
    if (!ACopyPickupCode) return;
    ACopyPickupCode->setEnabled(!FLastPickupCode.isEmpty());
    ACopyPickupCode->setToolTip(FLastPickupCode.isEmpty() ? QString()
                                                          : QStringLiteral("Copies %1").arg(FLastPickupCode));
}

void TfrmQzMain::CopyLastPickupCode() {
    if (FLastPickupCode.isEmpty()) return;
    QGuiApplication::clipboard()->setText(FLastPickupCode);
}

void TfrmQzMain::ShowHistory() {
    if (!FHistory) {
        FHistory = new TfrmHistory(
            TTransferHistory::DefaultPath(),
            [this](const std::string& code, const std::string& folder) { return PickUpAgain(code, folder); }, {}, this);
        FHistory->setWindowFlag(Qt::Window);
        FHistory->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        FHistory->Reload();
    }
    ui::OwnByMainWindow(FHistory);
    if (!FHistory->isVisible()) ui::PlaceBesideMainWindow(FHistory);
    FHistory->show();
    FHistory->raise();
    FHistory->activateWindow();
}

TfrmHistory* TfrmQzMain::History() const { return FHistory.data(); }

bool TfrmQzMain::PickUpAgain(const std::string& Code, const std::string& Folder) {
    if (!EnsureNotPreparing() || !EnsureIdle()) return false;
    StartPickupNow(Code, Folder);
    return State() != tmsIdle;
}

void TfrmQzMain::AEException(const std::exception_ptr& E) { ReportError(E); }

void TfrmQzMain::ReportError(const std::exception_ptr& E) {
    if (IsSilentAbort(E)) return;
    CreateLogger("TfrmQzMain")->Print(DescribeError(E));
    // Only a fault of the program opens the crash dialog; every cause a user
    // can act on is said in the words of the one error table.
    if (!IsProgramFault(E)) {
        UiMessageBox("", ErrorText(E), mbOK | mbIconError);
        return;
    }
    if (FormHooks().ExecuteExceptionDialog && FormHooks().ExecuteExceptionDialog(E) == eaSendReport &&
        FormHooks().RunFeedback)
        FormHooks().RunFeedback(E);
}

void TfrmQzMain::AShowVersionExecute() {
    const std::string version = GetFileVersionString(ProgramPath());
    const std::string shown = version.empty() ? ProgramVersion() : version;
    const std::string text =
        std::string("Version: ") + BuildId() + " (" + shown + ")\nClick OK to copy this into the clipboard";
    if (UiMessageBox("", text, mbOKCancel | mbIconInformation | mbDefButton2) == idOK)
        QGuiApplication::clipboard()->setText(QString::fromStdString(BuildId() + " (" + shown + ")"));
}

void TfrmQzMain::imgStopTransferClick() { alMainExecute(ui->ACancel); }

void TfrmQzMain::TrayIconClick() {
    show();
    raise();
    activateWindow();
}

bool TfrmQzMain::FormCloseQuery() {
    if (FClosingWithoutQuestion || State() == tmsIdle) return true;
    if (UiMessageBox("Warning!",
                     "Brevant can't be closed because a file transfer is still active. Cancel it and close Brevant?",
                     mbYesNo | mbIconWarning | mbDefButton2) != idYes)
        return false;
    TransferManager().Cancel();
    return true;
}

bool TfrmQzMain::QueryEndSession() {
    if (State() == tmsIdle) return true;
    if (UiMessageBox("Warning!",
                     "Your desktop session is about to end, but the file transfer is still in progress. "
                     "Do you want to terminate it and end the session?",
                     mbYesNo | mbIconWarning | mbDefButton2) != idYes)
        return false;
    TransferManager().Cancel();
    FClosingWithoutQuestion = true;
    return true;
}

void TfrmQzMain::EndSession(const TSessionEnd& Session) {
    if (State() == tmsIdle || !Session.AllowsInteraction()) return;
    const bool mayEnd = QueryEndSession();
    Session.Release();
    if (!mayEnd) Session.Cancel();
}

void TfrmQzMain::CommitDataRequest(QSessionManager& Manager) {
    EndSession({[&] { return Manager.allowsInteraction(); }, [&] { Manager.release(); }, [&] { Manager.cancel(); }});
}

void TfrmQzMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.drawImage(QPoint(0, 0), Overlay->Background());
}

void TfrmQzMain::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    SavePosition();
    if (FButtons) FButtons->hide();
    QCoreApplication::quit();
}

void TfrmQzMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    WakeTick();
    if (FormHooks().CheckForUpdates) FormHooks().CheckForUpdates();
    PlaceButtons();
    QTimer::singleShot(300, this, &TfrmQzMain::CheckRealPosition);
    alMainUpdate();
}

void TfrmQzMain::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (FButtons) FButtons->hide();
    alMainUpdate();
}

QPoint TfrmQzMain::Snapped(const QPoint& Proposed) const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return Proposed;
    const QRect area = screen->availableGeometry();
    const TScreenRect work{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    const TWindowPlacement placed = SnapToWorkArea({Proposed.x(), Proposed.y(), width(), height()}, work);
    return {placed.X, placed.Y};
}

void TfrmQzMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move the window system reports may rest on a configure event seen while
    // the window manager reparented the window; the server knows better.
    if (event->spontaneous()) QTimer::singleShot(0, this, &TfrmQzMain::CheckRealPosition);
    // Every position, the window manager's included, sticks to the work area's edges.
    if (!FPlacing) {
        const QPoint snapped = Snapped(pos());
        if (snapped != pos()) {
            FPlacing = true;
            move(snapped);
            FPlacing = false;
        }
    }
    PlaceButtons();
}

void TfrmQzMain::CheckRealPosition() {
    if (!isVisible()) return;
    const auto real = ui::WindowSystemPosition(this);
    if (real && *real != pos()) {
        // Asking for the place where the window already is makes the window
        // manager confirm it, and Qt's idea follows.
        FPlacing = true;
        move(*real);
        FPlacing = false;
    }
    PlaceButtons();
}

QPoint TfrmQzMain::ButtonsPosition() const {
    const QPoint at = ui::WindowSystemPosition(this).value_or(pos());
    return {at.x() + width() - (FButtons ? FButtons->width() : 0) + 3, at.y()};
}

void TfrmQzMain::PlaceButtons() {
    if (!FButtons || !isVisible()) return;
    const QPoint wanted = ButtonsPosition();
    FButtons->move(wanted);
    if (!FButtons->isVisible()) {
        FButtons->show();
        // A window manager may place a new window by its own rule; once it is
        // up, it goes where it belongs.
        QTimer::singleShot(100, this, [this] {
            if (!FButtons || !FButtons->isVisible() || !isVisible()) return;
            const auto real = ui::WindowSystemPosition(FButtons);
            if (real && *real != ButtonsPosition()) FButtons->move(ButtonsPosition());
        });
    }
}

void TfrmQzMain::mousePressEvent(QMouseEvent* event) {
    if (FButtons && isVisible()) PlaceButtons();
    if (event->button() == Qt::RightButton) return;  // the context menu follows
    if (OnWayland() && windowHandle()) {
        // A Wayland client cannot place itself: the compositor moves it.
        windowHandle()->startSystemMove();
        return;
    }
    FDragging = true;
    FDragOffset = event->globalPosition().toPoint() - pos();
}

void TfrmQzMain::mouseMoveEvent(QMouseEvent* event) {
    if (!FDragging) return;
    FPlacing = true;
    move(Snapped(event->globalPosition().toPoint() - FDragOffset));
    FPlacing = false;
    PlaceButtons();
}

void TfrmQzMain::mouseReleaseEvent(QMouseEvent*) {
    if (FDragging) SavePosition();
    FDragging = false;
}

void TfrmQzMain::PopupMenuAt(const QPoint& GlobalPos) {
    alMainUpdate();
    FpmTray->popup(GlobalPos);
    // From the keyboard the first item is ready for the arrow keys.
    if (!FpmTray->activeAction()) {
        for (QAction* action : FpmTray->actions()) {
            if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                FpmTray->setActiveAction(action);
                break;
            }
        }
    }
}

void TfrmQzMain::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard)
        PopupMenuAt(mapToGlobal(rect().center()));
    else
        PopupMenuAt(event->globalPos());
}

void TfrmQzMain::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 is the other key for the menu; X11 sends no menu event for it.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        PopupMenuAt(mapToGlobal(rect().center()));
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmQzMain::RestorePosition() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QString left = QString::fromStdString(Settings().GetString(LeftKey));
    const QString top = QString::fromStdString(Settings().GetString(TopKey));
    bool leftOk = false, topOk = false;
    const QPoint saved(left.toInt(&leftOk), top.toInt(&topOk));
    // A position on a screen that is still there, kept inside its work area.
    if (leftOk && topOk) {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect area = screen->availableGeometry();
            if (!area.intersects(QRect(saved, size()))) continue;
            const int x = std::clamp(saved.x(), area.left(), std::max(area.left(), area.right() - width() + 1));
            const int y = std::clamp(saved.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1));
            move(x, y);
            return;
        }
    }
    // Centred on the primary screen's work area.
    const QRect area = primary->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TfrmQzMain::SavePosition() {
    ui::Guarded("TfrmQzMain", [this] {
        Settings().SetString(LeftKey, std::to_string(x()));
        Settings().SetString(TopKey, std::to_string(y()));
    });
}

namespace {

// The local files and folders of a drop, in its order; others (web addresses) are left out.
std::vector<std::string> DroppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(StdStr(url.toLocalFile()));
    return paths;
}

}  // namespace

void TfrmQzMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TfrmQzMain::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = DroppedPaths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // Every file and folder, together; the dialog opens after the drop has ended.
    QTimer::singleShot(0, this, [this, paths] { DoSend(paths); });
}

bool TfrmQzMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->imgStopTransfer && event->type() == QEvent::MouseButtonPress) {
        imgStopTransferClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace brevant
