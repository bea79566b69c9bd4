#include "ui/ufrmQzMain.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "base/uLogger.h"
#include "platform/uPlatform.h"
#include "support/uSystemReport.h"
#include "transfer/uQzTransferManager.h"
#include "transfer/uTransferSpeedMeter.h"
#include "ui/uForms.h"
#include "ui/uOverlayForm.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "ui/ufrmButtons.h"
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
};

}  // namespace

TfrmQzMain::TfrmQzMain(const QString& FirstArgument, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::NoDropShadowWindowHint),
      ui(std::make_unique<Ui::TfrmQzMain>()) {
    // 1.
    TransferSpeed = std::make_unique<TTransferSpeedMeter>(Registry().TransferManager);
    // 2.
    ui->setupUi(this);
    setObjectName(QStringLiteral("TfrmQzMain"));
    FormCreate();
    if (FTerminated) return;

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
    setAccessibleDescription(QStringLiteral("Drop a file here to send it; the context menu holds every action"));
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
    };
    for (const auto& a : actions) {
        a.Action->setData(a.Tag);
        a.Action->setIcon(IconOf(a.Icon));
        connect(a.Action, &QAction::triggered, this, [this, action = a.Action] { alMainExecute(action); });
        addAction(a.Action);
    }
    ui->AShowVersion->setShortcutContext(Qt::ApplicationShortcut);
    ui->AShowDbgConsole->setShortcutContext(Qt::ApplicationShortcut);
    addAction(ui->AShowVersion);
    connect(ui->AShowVersion, &QAction::triggered, this, &TfrmQzMain::AShowVersionExecute);

    // The menu, top to bottom; the debug console is reached by its shortcut only.
    FpmTray->addAction(ui->ASendFile);
    FpmTray->addAction(ui->ADownloadFile);
    FpmTray->addAction(ui->ACancel);
    FpmTray->addAction(ui->AShowFiles);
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

    FTrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/brevant.png")), this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setContextMenu(FpmTray);
    FTrayIcon->setToolTip(QString::fromUtf8(ApplicationTitle));
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) TrayIconClick();
    });
    FTrayIcon->show();

    // 10.
    TransferManager().SetOnFinishDownload(
        [this](ITransferManager* sender, const std::string& fileName) { OnDownloadFinished(sender, fileName); });
    TransferManager().SetOnFinishUpload(
        [this](ITransferManager* sender, const TUploadFileInfo& info) { OnUploadFinished(sender, info); });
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

    // Centred on the primary screen's work area when first shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    ComposeFrame();
    alMainUpdate();

    // 12. After the window is up, so the send dialog has something to belong to.
    if (!FirstArgument.isEmpty() && QFileInfo(FirstArgument).isFile()) {
        const std::string path = FirstArgument.toStdString();
        QTimer::singleShot(0, this, [this, path] { DoSend(path); });
    }
}

TfrmQzMain::~TfrmQzMain() {
    if (Registry().TransferManager) {
        TransferManager().SetOnFinishDownload(nullptr);
        TransferManager().SetOnFinishUpload(nullptr);
    }
    // The overlay goes before the window it paints.
    Overlay.reset();
}

void TfrmQzMain::FormCreate() {
    WriteStartupDefaults(Settings());
    Log = CreateLogger("TfrmQzMain");
    Log->Print("Application started. Version: %s", BuildId());
    if (Settings().GetString(keys::UserName).empty() && FormHooks().RunFirstRunWizard) {
        std::string fileID;
        switch (FormHooks().RunFirstRunWizard(fileID)) {
            case frrRegistered: UiMessageBox("", "Account information saved", mbOK); break;
            case frrDownloadFile:
                TransferManager().StartDownload(fileID);
                TransferSpeed->Start();
                break;
            case frrCancel: FTerminated = true; return;
        }
    }
    PlayEventSound(Settings(), "Startup");
}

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
    // action or a send wakes it at once).
    const int interval = !isVisible() && State() == tmsIdle ? RestingTickInterval : TickInterval;
    if (tmrReDraw->interval() != interval) tmrReDraw->setInterval(interval);
    if (!isVisible() || QCoreApplication::closingDown()) return;
    ComposeFrame();
    ui->imgStopTransfer->setVisible(State() != tmsIdle);
    if (State() == tmsIdle)
        FTrayHint = QString::fromUtf8(ApplicationTitle);
    else
        FTrayHint = QString::asprintf("%d%% @ %s", GetProgressPercent(), TransferSpeed->GetSpeedAsStr().c_str());
    if (!FNotice.isEmpty()) FTrayHint += QLatin1Char('\n') + FNotice;
    if (FTrayIcon && FTrayIcon->toolTip() != FTrayHint) FTrayIcon->setToolTip(FTrayHint);
    if (FormHooks().UserInteractionsIdle) FormHooks().UserInteractionsIdle();
}

void TfrmQzMain::alMainUpdate() {
    const bool idle = State() == tmsIdle;
    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    for (QAction* action :
         {ui->AShowHide, ui->ASendFile, ui->ASettings, ui->AExit, ui->ADownloadFile, ui->AShowDbgConsole, ui->AFeedback,
          ui->ACancel, ui->AShowFiles, ui->AStayOnTop, ui->AUpdates}) {
        if (action != ui->AStayOnTop || !OnWayland()) action->setEnabled(true);
        switch (action->data().toInt()) {
            case tagShowHide:
                action->setText(isVisible() ? QStringLiteral("Hide") : QStringLiteral("Show"));
                // Without a tray the window is the only way back in.
                if (!hasTray && isVisible()) action->setEnabled(false);
                break;
            case tagSendFile:
            case tagDownloadFile: action->setEnabled(idle); break;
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
            const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Send file..."));
            if (!file.isEmpty()) DoSend(file.toStdString());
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
            std::string fileID;
            if (FormHooks().PickFileID && FormHooks().PickFileID(fileID)) {
                TransferManager().StartDownload(fileID);
                TransferSpeed->Start();
            }
            return true;
        }
        case tagShowDbgConsole:
            if (FormHooks().ShowDebugConsole) FormHooks().ShowDebugConsole();
            return true;
        case tagFeedback:
            if (FormHooks().RunFeedback) FormHooks().RunFeedback(nullptr);
            return true;
        case tagCancel:
            if (UiMessageBox("", "Are you sure want to cancel transmission?", mbYesNo | mbIconQuestion) == idYes)
                TransferManager().Cancel();
            return true;
        case tagShowFiles: ShellOpen(Settings().GetString(keys::DownloadDir)); return true;
        case tagStayOnTop: ApplyStayOnTop(Action->isChecked()); return true;
        case tagUpdates:
            if (FormHooks().ShowUpdates) FormHooks().ShowUpdates();
            return true;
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
    UiMessageBox("", "Another file is currently transfering. Please, try again later...", mbOK | mbIconInformation);
    return false;
}

void TfrmQzMain::DoSend(const std::string& FileName) {
    WakeTick();
    if (!EnsureIdle()) return;
    if (Settings().GetString(keys::UserName).empty()) {
        if (UiMessageBox("", "You did not provide Brevant account information. Whould you like to open setting dialog?",
                         mbYesNo | mbIconQuestion) == idYes &&
            FormHooks().ShowSettings)
            FormHooks().ShowSettings();
        return;
    }
    Log->Print("DoSend(%s)", FileName);
    TUploadFileInfo info;
    info.FileName = FileName;
    if (FormHooks().SendFile && FormHooks().SendFile(info)) {
        TransferManager().StartUpload(info);
        TransferSpeed->Start();
        PlayEventSound(Settings(), "TransferStarted");
    }
}

void TfrmQzMain::HandOver(const QString& Path) {
    if (!isVisible()) show();
    raise();
    activateWindow();
    // Without a path a later start only brings the window up.
    if (Path.isEmpty()) return;
    Log->Print("WM_SEND_FILE: %s", Path.toStdString());
    DoSend(Path.toStdString());
}

void TfrmQzMain::ShowBalloon(const QString& Title, const QString& Text) {
    LastBalloonTitle = Title;
    LastBalloonText = Text;
    // A desktop notification where a notification server runs; the tray's own balloon otherwise.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
        QDBusMessage notify = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                             service, QStringLiteral("Notify"));
        notify << QString::fromUtf8(ApplicationTitle) << 0u << QStringLiteral("brevant") << Title << Text
               << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("brevant")}} << 5000;
        bus.asyncCall(notify);
        return;
    }
    if (FTrayIcon && QSystemTrayIcon::isSystemTrayAvailable())
        FTrayIcon->showMessage(Title, Text, QSystemTrayIcon::Information, 5000);
}

void TfrmQzMain::OnUploadFinished(ITransferManager*, const TUploadFileInfo& Info) {
    RunOnUiThread([&] {
        const QString name = QFileInfo(QString::fromStdString(Info.FileName)).fileName();
        ShowBalloon(QStringLiteral("Done!"), QStringLiteral("File \"%1\" successfuly uploaded").arg(name));
        PlayEventSound(Settings(), "TransferFinished");
    });
}

void TfrmQzMain::OnDownloadFinished(ITransferManager*, const std::string& FileName) {
    RunOnUiThread([&] {
        PlayEventSound(Settings(), "TransferFinished");
        ShowFileInFileManager(FileName);
    });
}

void TfrmQzMain::AEException(const std::exception_ptr& E) {
    if (IsSilentAbort(E)) return;
    Log->Print(DescribeError(E));
    try {
        std::rethrow_exception(E);
    } catch (const EUserError& e) {
        UiMessageBox("", e.what(), mbOK | mbIconError);
    } catch (const ENetworkError&) {
        UiMessageBox("", "There seems to be a network problem. Please, check your internet connection.",
                     mbOK | mbIconError);
    } catch (...) {
        if (FormHooks().ExecuteExceptionDialog && FormHooks().ExecuteExceptionDialog(E) == eaSendReport &&
            FormHooks().RunFeedback)
            FormHooks().RunFeedback(E);
    }
}

void TfrmQzMain::AShowVersionExecute() {
    const std::string version = GetFileVersionString(ProgramPath());
    const std::string shown = version.empty() ? ProgramVersion() : version;
    const std::string text =
        std::string("Version: ") + BuildId() + " (" + shown + ")\nClick OK to copy this into clipboard";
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
                     "Brevant can't be closed because file transfer is still active. Cancel it and close Brevant?",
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
    if (FButtons) FButtons->hide();
    QCoreApplication::quit();
}

void TfrmQzMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    WakeTick();
    if (FormHooks().CheckForUpdates) FormHooks().CheckForUpdates();
    PlaceButtons();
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

void TfrmQzMain::PlaceButtons() {
    if (!FButtons || !isVisible()) return;
    FButtons->move(x() + width() - FButtons->width() + 3, y());
    if (!FButtons->isVisible()) FButtons->show();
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

void TfrmQzMain::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }

void TfrmQzMain::contextMenuEvent(QContextMenuEvent* event) {
    alMainUpdate();
    FpmTray->popup(event->globalPos());
}

void TfrmQzMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TfrmQzMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    // Only the first of several files; the dialog opens after the drop has ended.
    const std::string path = urls.first().toLocalFile().toStdString();
    QTimer::singleShot(0, this, [this, path] { DoSend(path); });
}

bool TfrmQzMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->imgStopTransfer && event->type() == QEvent::MouseButtonPress) {
        imgStopTransferClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace brevant
