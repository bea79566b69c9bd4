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
#include <QString>
#include <QStringList>
#include <QWidget>

#include "net/uWebService.h"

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
class TfrmButtons;
class THorizontalProgressBar;
class TInfoText;
class TOverlayForm;
class TTransferSpeedMeter;

// What the end of the desktop session needs of the session manager.
struct TSessionEnd {
    std::function<bool()> AllowsInteraction;  // may the user be asked?
    std::function<void()> Release;            // done asking
    std::function<void()> Cancel;             // the session must not end
};

class TfrmQzMain : public QWidget {
    Q_OBJECT
public:
    // FirstArgument: the program's first command-line argument.
    explicit TfrmQzMain(const QString& FirstArgument = QString(), QWidget* parent = nullptr);
    ~TfrmQzMain() override;

    // The first-run wizard was cancelled: the program ends without this window.
    bool Terminated() const { return FTerminated; }

    void DoSend(const std::string& FileName);
    // A later start handed Path over (empty: only come to the front).
    void HandOver(const QString& Path);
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
    void OnUploadFinished(ITransferManager* Sender, const TUploadFileInfo& Info);
    void OnDownloadFinished(ITransferManager* Sender, const std::string& FileName);
    void ShowBalloon(const QString& Title, const QString& Text);
    void PlaceButtons();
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
    bool FTerminated = false;
    bool FClosingWithoutQuestion = false;
    bool FDragging = false;
    QPoint FDragOffset;
    bool FPlacing = false;
};

}  // namespace brevant
