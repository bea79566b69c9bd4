#pragma once
// The hidden diagnostics window: web service requests, a test error, timing
// statistics, the transfer rate, the address check and the address book, the
// progress bar drawing, and the processor-versus-GPU cipher comparison.

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QPainter;

namespace Ui {
class TfrmDebugConsole;
}

class TfrmDebugConsole : public QWidget {
    Q_OBJECT

public:
    explicit TfrmDebugConsole(QWidget* parent = nullptr);
    ~TfrmDebugConsole() override;

    // Shows the console (Ctrl+Shift+F9 of the main window) with its earlier contents.
    void Execute();

    // Runs the address book dialog on `addresses`; true on OK. The main window
    // installs it; without one the button says the address book is missing.
    using TAddressBookRunner = std::function<bool(std::vector<std::string>& addresses)>;
    static void SetAddressBookRunner(TAddressBookRunner runner);

    // The seconds gained by running compression, network and disk work side
    // by side: (compressing + network + disk - whole transfer) / 1000.
    static double SavedSeconds(std::uint32_t compressing, std::uint32_t network, std::uint32_t diskIO,
                               std::uint32_t all);
    // The progress bar of the main window, drawn at (x, y) with width w.
    static void DrawProgressBar(QPainter& painter, int x, int y, int w, int percent);

    std::int64_t LastCount = 0;
    QTimer* tmrTrSpeed() { return &FtmrTrSpeed; }
    QFileDialog* dlgOpenFile() const { return FdlgOpenFile; }
    bool CipherTestRunning() const { return FCipherTest != nullptr; }
    bool PostRunning() const { return FPost != nullptr; }

public slots:
    void FormCreate();
    void FormKeyPress();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Edit2Change(const QString& text);
    void TrackBar1Change(int position);
    void tmrTrSpeedTimer();

signals:
    void CipherTestFinished();
    void PostFinished();

private:
    std::unique_ptr<Ui::TfrmDebugConsole> ui;
    QTimer FtmrTrSpeed;
    QFileDialog* FdlgOpenFile = nullptr;
    QPointer<QThread> FCipherTest;
    QPointer<QThread> FPost;
};
