#pragma once
// The program's face: the small shaped window that takes dropped files, its
// tray icon and the one menu both share.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "net/uWebService.h"
#include "transfer/uTransferOutcome.h"
#include "ui/uForms.h"

namespace Ui {
class TfrmQzMain;
}
class QAction;
class QMenu;
class QSessionManager;
class QSystemTrayIcon;
class QTimer;

namespace brevant {

class ILogger;
class ITransferManager;
class TDesktopNotifier;
class TfrmButtons;
class TfrmHistory;
class THorizontalProgressBar;
class TInfoText;
class TOverlayForm;
class TTransferSpeedMeter;
struct TTransferOutcome;

// What the end of the desktop session needs of the session manager.
struct TSessionEnd {
    std::function<bool()> AllowsInteraction;  // may the user be asked?
    std::function<void()> Release;            // done asking
    std::function<void()> Cancel;             // the session must not end
};

class TfrmQzMain : public QWidget {
    Q_OBJECT
public:
    // FirstArguments: the files and folders named on the program's command
    // line, sent together once the window is up (nothing when none exists).
    explicit TfrmQzMain(const QStringList& FirstArguments = QStringList(), QWidget* parent = nullptr);
    ~TfrmQzMain() override;

    // What the first-run wizard decided; it runs before the main window exists.
    struct TFirstStart {
        TFirsRunResult Result = frrRegistered;
        std::string DownloadFileID;  // for frrDownloadFile
    };
    // Runs the wizard when no account is stored (and says "Account information
    // saved" after a sign-in); frrCancel ends the program.
    static TFirstStart RunFirstStart();
    // Starts the pickup of a code (the wizard's, or one picked up again).
    void StartPickup(const std::string& FileID);
    // The application's handler of errors the user must hear of; needs no window.
    static void ReportError(const std::exception_ptr& E);

    // Sends the files and folders together (several as one tar), through the send dialog.
    void DoSend(const std::vector<std::string>& Paths);
    void DoSend(const std::string& FileName);
    // A later start handed Paths over (none: only come to the front).
    void HandOver(const QStringList& Paths);
    void ApplyStayOnTop(bool Value);
    void AEException(const std::exception_ptr& E);
    int GetProgressPercent();
    // The desktop session is ending: true when it may end (idle, or the user
    // chose to cancel the transfer).
    bool QueryEndSession();
    // The session manager's request, through the three calls it offers.
    void EndSession(const TSessionEnd& Session);

    // The composed frame of the last tick, and the tray's hint text.
    const QImage& Frame() const;
    QString TrayHint() const;
    // The transfer's latest notice ("retrying chunk 3 (try 2 of 4)") while it
    // is shown; empty otherwise.
    QString Notice() const { return FNotice; }
    // How long a notice stays up after its arrival (tests shorten it).
    std::chrono::milliseconds NoticeHold{8000};
    QMenu* pmTray() const { return FpmTray; }
    TfrmButtons* Buttons() const { return FButtons; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
    QAction* Action(const char* Name) const;
    TDesktopNotifier* Notifier() const { return FNotifier; }

    // What the user hears of an ended transfer (the use case has put it into
    // the history already): a notification for a finished one, the cause and
    // what was kept for a failed or cancelled one, the prompt again after a
    // wrong password. UI thread.
    void OnTransferEnded(const TTransferOutcome& Outcome);
    // The history window, made on first use and brought to the front.
    void ShowHistory();
    TfrmHistory* History() const;
    // Picks up a code again into Folder (empty: the download folder), where a
    // failed pickup kept its chunks; false when another transfer runs or a
    // dialog prepares one.
    bool PickUpAgain(const std::string& Code, const std::string& Folder = "");
    // The pickup code of the newest file sent, by either front end; empty when none.
    QString LastPickupCode() const { return FLastPickupCode; }
    // Looks the newest pickup code up in the history again.
    void ReadLastPickupCode();

    // What a dialog that leads to a transfer is preparing while it is open.
    enum class TPreparing {
        None,
        Send,
        Pickup
    };
    TPreparing Preparing() const { return FPreparing; }

    // Settings keys of the remembered position.
    static constexpr const char* LeftKey = "WindowLeft";
    static constexpr const char* TopKey = "WindowTop";

    // The last balloon shown: title and text (tests).
    QString LastBalloonTitle;
    QString LastBalloonText;

public slots:
    void tmrReDrawTimer();
    void alMainUpdate();
    bool alMainExecute(QAction* Action);
    void AShowVersionExecute();
    void imgStopTransferClick();
    void TrayIconClick();
    void CommitDataRequest(QSessionManager& Manager);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    bool FormCloseQuery();
    // What the frame shows: nothing while idle, else the direction, the
    // percent, the speed, the time left and the notice. Equal texts, equal frames.
    QStringList FrameTexts();
    void DrawFrame(const QStringList& Texts);
    // Composes and shows the frame when it differs from the one on the screen.
    void ComposeFrame();
    // Back to the full tick from the resting one.
    void WakeTick();
    void TakeTransferNotices();
    bool EnsureIdle();
    // False, with the dialog brought to the front and the user told, while a
    // dialog prepares a transfer: a second one would stack on top of it.
    bool EnsureNotPreparing();
    // Runs a dialog step that prepares a transfer, marked as preparing it
    // until the step returns or throws.
    template <typename TStep>
    auto WhilePreparing(TPreparing What, TStep&& Step) {
        FPreparing = What;
        const auto done = qScopeGuard([this] { FPreparing = TPreparing::None; });
        return Step();
    }
    // Starts a pickup of FileID into Folder (empty: the settings' download folder).
    void StartPickupNow(const std::string& FileID, const std::string& Folder);
    // The sink a transfer started by this window reports to: the outcome
    // reaches OnTransferEnded on the UI thread while the window lives.
    TTransferOutcomeSink OutcomeSink();
    void AnnounceSent(const TTransferOutcome& Outcome);
    void AnnounceReceived(const TTransferOutcome& Outcome);
    // A failed transfer: its cause in the words of the error table and what
    // it kept; a fault of the program opens the crash dialog instead.
    void ShowFailure(const TTransferOutcome& Outcome);
    void ShowCancelled(const TTransferOutcome& Outcome);
    void CopyLastPickupCode();
    void UpdateTrayHint();
    void RestorePosition();
    void SavePosition();
    void PopupMenuAt(const QPoint& GlobalPos);
    void PlaceButtons();
    // Where the companion goes: beside the window where the window system has it.
    QPoint ButtonsPosition() const;
    void CheckRealPosition();
    QPoint Snapped(const QPoint& Proposed) const;
    ITransferManager& TransferManager() const;
    int State() const;

    std::unique_ptr<Ui::TfrmQzMain> ui;
    std::unique_ptr<TTransferSpeedMeter> TransferSpeed;
    std::unique_ptr<TOverlayForm> Overlay;
    std::unique_ptr<THorizontalProgressBar> Progress;
    std::unique_ptr<TInfoText> InfoText;
    std::unique_ptr<TInfoText> InfoText2;
    // The notice below the stop button, on up to two lines.
    std::unique_ptr<TInfoText> NoticeText;
    std::unique_ptr<TInfoText> NoticeText2;
    TfrmButtons* FButtons = nullptr;
    TDesktopNotifier* FNotifier = nullptr;
    QPointer<TfrmHistory> FHistory;
    QAction* ACopyPickupCode = nullptr;
    QString FLastPickupCode;
    TPreparing FPreparing = TPreparing::None;
    QMenu* FpmTray = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    QTimer* tmrReDraw = nullptr;
    static constexpr int TickInterval = 100;          // ms
    static constexpr int RestingTickInterval = 5000;  // ms, hidden and idle
    int FActionsState = -1;                           // the transfer state the actions were last set for
    std::shared_ptr<ILogger> Log;
    QImage FFrame;
    QString FTrayHint;
    QString FNotice;
    std::chrono::steady_clock::time_point FNoticeSince;
    bool FClosingWithoutQuestion = false;
    bool FDragging = false;
    QPoint FDragOffset;
    bool FPlacing = false;
};

}  // namespace brevant
