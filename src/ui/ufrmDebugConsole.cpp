/*
 * The diagnostics window connects its buttons, edits, slider, Escape shortcut and a five-second
 * timer to slots in the constructor, then calls FormCreate to set the first state and start the
 * timer. Two buttons run work off the window's thread through ui::RunInBackground. The returned
 * thread is held in FPost or FCipherTest, which blocks a second start and lets the destructor wait
 * for it. Each completion callback clears that pointer, re-enables its button, shows the result or
 * passes the error to HandleError, and emits a finished signal. Timing figures come from the
 * registry's time counter and the rate from the transfer manager; each reads as zero when the
 * registry has none.
 */
#include "ufrmDebugConsole.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHorizontalBarSeries>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QThread>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "base/uTimeCounter.h"
#include "codecs/uCUDA.h"
#include "codecs/uCipherTest.h"
#include "net/uHttpClient.h"
#include "transfer/uQzTransferManager.h"
#include "uFormSupport.h"
#include "ui_ufrmDebugConsole.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

using namespace brevant;

namespace {

constexpr const char* Where = "TfrmDebugConsole";

// A function-local static, built on first use and shared by every console; SetAddressBookRunner
// replaces it and Button3Click calls it.
TfrmDebugConsole::TAddressBookRunner& AddressBookRunner() {
    static TfrmDebugConsole::TAddressBookRunner runner;
    return runner;
}

// Returns 0 when the registry holds no time counter, so the statistics buttons still work and just
// show zeros.
std::uint32_t GroupTime(std::uint32_t group) {
    auto counter = Registry().TimeCounter;
    return counter ? counter->GetTime(group) : 0;
}

// Splits text into lines and drops a trailing CR from each, so both LF and CR LF text work:
// "a\r\nb\n" splits to "a\r", "b", "", loses the empty last part, and gives "a", "b". Empty text
// gives no lines.
std::vector<std::string> Lines(const QString& text) {
    std::vector<std::string> lines;
    if (text.isEmpty()) return lines;
    QStringList parts = text.split(QLatin1Char('\n'));
    if (parts.last().isEmpty()) parts.removeLast();
    for (QString& line : parts) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        lines.push_back(line.toStdString());
    }
    return lines;
}

// Every chart starts with no animation, the legend at the bottom and 4-pixel margins; the view it
// is set on takes it over.
QChart* NewChart(const QString& title) {
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// Rounds halves to even, as the drawing of the main window does.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

TfrmDebugConsole::TfrmDebugConsole(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TfrmDebugConsole>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(454, 383);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ui->RichEdit1->setFont(fixed);
    ui->mmCUDALog->setFont(fixed);

    // The four service endpoints are built on the deployment's ServiceURL; the first is
    // preselected.
    const QString base = QString::fromStdString(Deployment().ServiceURL);
    for (const char* path : {"/ftpusers/upload.php", "/ftpusers/download.php", "/ftpusers/download_complete.php",
                             "/ftpusers/user_information.php"})
        ui->ComboBox1->addItem(base + QString::fromLatin1(path));
    ui->ComboBox1->setCurrentIndex(0);
    // textChanged is not connected yet, so this text is not coloured until FormCreate calls
    // Edit2Change.
    ui->Edit2->setText(QStringLiteral("someone@example.com"));

    ui->Chart1->setChart(NewChart(QStringLiteral("Stats")));
    ui->Chart1->setRenderHint(QPainter::Antialiasing);
    ui->Chart2->setChart(NewChart(QStringLiteral("CPU vs GPU (ms)")));
    ui->Chart2->setRenderHint(QPainter::Antialiasing);
    ui->Chart2->setInteractive(false);
    ui->Chart2->setDragMode(QGraphicsView::NoDrag);

    FdlgOpenFile = new QFileDialog(this);
    FdlgOpenFile->setObjectName(QStringLiteral("dlgOpenFile"));
    // ExistingFile: only a file that already exists can be picked, which Button6Click relies on.
    FdlgOpenFile->setFileMode(QFileDialog::ExistingFile);
    FdlgOpenFile->setOption(QFileDialog::DontUseNativeDialog);

    FtmrTrSpeed.setObjectName(QStringLiteral("tmrTrSpeed"));
    // 5000 ms: tmrTrSpeedTimer divides by 5 to give a per-second figure, so the two must change
    // together.
    FtmrTrSpeed.setInterval(5000);
    connect(&FtmrTrSpeed, &QTimer::timeout, this, &TfrmDebugConsole::tmrTrSpeedTimer);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &TfrmDebugConsole::FormKeyPress);

    connect(ui->Button1, &QPushButton::clicked, this, &TfrmDebugConsole::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmDebugConsole::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TfrmDebugConsole::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TfrmDebugConsole::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TfrmDebugConsole::Button5Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TfrmDebugConsole::Button6Click);
    connect(ui->Edit2, &QLineEdit::textChanged, this, &TfrmDebugConsole::Edit2Change);
    connect(ui->TrackBar1, &QSlider::valueChanged, this, &TfrmDebugConsole::TrackBar1Change);

    // Runs after every connect, so the slots FormCreate calls directly see a fully built window.
    FormCreate();
}

// Waits for a post or cipher test still running, so its callback does not run after the window's
// ui is gone. QPointer reads null once the thread object has been deleted.
TfrmDebugConsole::~TfrmDebugConsole() {
    if (FCipherTest) FCipherTest->wait();
    if (FPost) FPost->wait();
}

void TfrmDebugConsole::SetAddressBookRunner(TAddressBookRunner runner) { AddressBookRunner() = std::move(runner); }

void TfrmDebugConsole::FormCreate() {
    TCUDA* cuda = Registry().CUDA.get();
    // Shows the GPU binding's LastError text, or a note when the registry holds no binding.
    ui->lblCudaInitStatus->setText(cuda ? QString::fromStdString(cuda->LastError())
                                        : QStringLiteral("The GPU binding is not loaded"));
    // Called by hand because Edit2 and TrackBar1 got their values before their signals were
    // connected.
    Edit2Change(ui->Edit2->text());
    TrackBar1Change(ui->TrackBar1->value());
    auto manager = Registry().TransferManager;
    // The baseline for the first timer tick, so the first reading covers only the first five
    // seconds.
    LastCount = manager ? manager->GetTransferred() : 0;
    FtmrTrSpeed.start();
}

void TfrmDebugConsole::Execute() {
    // Centres only when hidden, so a console the user has moved keeps its place when shown again.
    if (!isVisible()) ui::CentreWindow(this, nullptr);
    show();
    raise();
    activateWindow();
}

// Escape hides rather than closes, so Execute later shows the same contents.
void TfrmDebugConsole::FormKeyPress() { hide(); }

void TfrmDebugConsole::Button1Click() {
    // One post at a time: FPost stays set until the completion callback clears it.
    if (FPost) return;
    ui::Guarded(Where, [this] {
        auto client = Registry().HttpClient;
        if (!client) throw Exception("The HTTP client is not available");
        // The URL and fields are read on this thread and captured by value, so the worker never
        // touches widgets.
        const std::string url = ui->ComboBox1->currentText().toStdString();
        const std::vector<std::string> fields = Lines(ui->RichEdit1->toPlainText());
        // Shared by the worker, which fills it, and the callback, which reads it, so it lives
        // until both are done.
        auto result = std::make_shared<TStringList>();
        // Disabled only after the client check, so a missing client leaves the button usable.
        ui->Button1->setEnabled(false);
        // Posted off the window's thread so that a slow server does not freeze it.
        FPost = ui::RunInBackground(
            this, [client, url, fields, result] { client->Post(url, fields, *result); },
            [this, result](std::exception_ptr error) {
                // Cleared first, so PostRunning is already false and a new post can start by the
                // time PostFinished fires.
                FPost = nullptr;
                ui->Button1->setEnabled(true);
                if (error) {
                    HandleError(error, Where);
                } else {
                    QStringList lines;
                    for (const auto& line : *result) lines << QString::fromStdString(line);
                    ui->RichEdit2->setPlainText(lines.join(QLatin1Char('\n')));
                }
                emit PostFinished();
            });
    });
}

void TfrmDebugConsole::Button2Click() {
    // Only throws, so the error path through ui::Guarded can be seen on demand.
    ui::Guarded(Where, [] { throw Exception("This is test exception."); });
}

void TfrmDebugConsole::Button3Click() {
    ui::Guarded(Where, [this] {
        // No runner installed is reported as a user error, not as a crash.
        if (!AddressBookRunner()) throw EUserError("The address book is not available.");
        std::vector<std::string> addresses;
        // A false return, meaning the dialog was cancelled, shows nothing.
        if (!AddressBookRunner()(addresses)) return;
        QStringList lines;
        for (const auto& address : addresses) lines << QString::fromStdString(address);
        QMessageBox::information(this, QString::fromLatin1(ApplicationTitle), lines.join(QLatin1Char('\n')));
    });
}

void TfrmDebugConsole::Button4Click() {
    // Raw counter values, compressing then network, not converted to seconds.
    ui->Label5->setText(QStringLiteral("%1, %2").arg(GroupTime(tgCompressing)).arg(GroupTime(tgNetwork)));
}

double TfrmDebugConsole::SavedSeconds(std::uint32_t compressing, std::uint32_t network, std::uint32_t diskIO,
                                      std::uint32_t all) {
    // Sums in double, so a total larger than the parts gives a negative figure rather than an
    // unsigned wraparound. Example: compressing 3000, network 5000, disk 1000, all 6000 gives
    // (9000 - 6000) / 1000 = 3.00 seconds.
    return (static_cast<double>(compressing) + network + diskIO - static_cast<double>(all)) / 1000.0;
}

void TfrmDebugConsole::Button5Click() {
    QChart* chart = ui->Chart1->chart();
    // Clears the last run. removeAxis hands the axis back to the caller, so each one is deleted
    // here.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    auto* series = new QBarSeries();
    const struct {
        const char* Label;
        std::uint32_t Group;
        QColor Colour;
    } bars[] = {
        {"Compressing", tgCompressing, Qt::red},
        {"Encrypting", tgEncrypting, Qt::yellow},
        {"Network", tgNetwork, Qt::blue},
        {"Disk IO", tgDiskIO, Qt::black},
        {"All", tgAll, Qt::green},
    };
    // The tallest bar in seconds, used to size the value axis.
    double top = 0;
    for (const auto& bar : bars) {
        auto* set = new QBarSet(QString::fromLatin1(bar.Label));
        set->setColor(bar.Colour);
        set->setBorderColor(bar.Colour.darker(130));
        const double seconds = GroupTime(bar.Group) / 1000.0;
        top = std::max(top, seconds);
        *set << seconds;
        series->append(set);
    }
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    chart->addSeries(series);
    auto* axis = new QValueAxis();
    // 20% headroom above the tallest bar leaves room for the labels drawn outside the bar ends;
    // 2.5 s gives a range of 0 to 3.0. If every bar is zero the range is 0 to 1 rather than empty.
    axis->setRange(0, top > 0 ? top * 1.2 : 1.0);
    axis->setLabelFormat(QStringLiteral("%.2f"));
    chart->addAxis(axis, Qt::AlignLeft);
    series->attachAxis(axis);

    ui->lblWin->setText(QString::asprintf(
        "Saved %.2f seconds",
        SavedSeconds(GroupTime(tgCompressing), GroupTime(tgNetwork), GroupTime(tgDiskIO), GroupTime(tgAll))));
}

void TfrmDebugConsole::Button6Click() {
    // One test at a time. A cancelled dialog, or one that returns no file, starts nothing.
    if (FCipherTest) return;
    if (FdlgOpenFile->exec() != QDialog::Accepted || FdlgOpenFile->selectedFiles().isEmpty()) return;
    const std::string path = FdlgOpenFile->selectedFiles().constFirst().toStdString();
    ui->Chart2->chart()->removeAllSeries();
    ui->mmCUDALog->clear();
    ui->Button6->setEnabled(false);
    ui->pbCipherTest->show();
    auto result = std::make_shared<TCipherTestResult>();
    // The shared_ptr copy keeps the GPU binding alive for the whole test; it may be null when no
    // binding is loaded.
    std::shared_ptr<TCUDA> cuda = Registry().CUDA;
    // The test can take seconds on a large file; the window keeps answering.
    FCipherTest = ui::RunInBackground(
        this, [path, cuda, result] { RunCipherTest(path, cuda.get(), *result); },
        [this, result](std::exception_ptr error) {
            // The log and bars are shown before any error is handled, so whatever the test
            // recorded is kept even on failure.
            FCipherTest = nullptr;
            ui->Button6->setEnabled(true);
            ui->pbCipherTest->hide();
            for (const auto& line : result->Log) ui->mmCUDALog->appendPlainText(QString::fromStdString(line));
            if (!result->Bars.empty()) {
                auto* series = new QHorizontalBarSeries();
                for (const auto& bar : result->Bars) {
                    auto* set = new QBarSet(QString::fromStdString(bar.Name));
                    // The bar named "GPU" is green and every other bar is blue.
                    set->setColor(bar.Name == "GPU" ? QColor(Qt::green) : QColor(Qt::blue));
                    *set << bar.Seconds;
                    series->append(set);
                }
                series->setLabelsVisible(true);
                series->setLabelsFormat(QStringLiteral("@value"));
                ui->Chart2->chart()->addSeries(series);
            }
            if (error) HandleError(error, Where);
            emit CipherTestFinished();
        });
}

void TfrmDebugConsole::Edit2Change(const QString& text) {
    QPalette palette = ui->Edit2->palette();
    // Green text for an address IsValidEmail accepts, red for any other.
    palette.setColor(QPalette::Text, IsValidEmail(text.toStdString()) ? QColor(0x10, 0x90, 0x20) : QColor(Qt::red));
    ui->Edit2->setPalette(palette);
}

// Draws a frame from a left cap, a stretched middle and a right cap, then an inset fill from its
// own caps and middle. With the fallback sizes (frame 14 high, fill 9 high, fill caps 5 wide) and
// w 100: d = (14 - 9) / 2 = 2, length = 100 - 4 - 5 - 5 = 86, and 50% fills 43 pixels. The right
// fill cap sits right after the fill, so at 0% the caps touch.
void TfrmDebugConsole::DrawProgressBar(QPainter& p, int x, int y, int w, int percent) {
    // The main window's artwork when it is bundled; plain shapes of the same sizes otherwise.
    const auto image = [](const char* name, QSize size, QColor colour) {
        const QString path = QStringLiteral(":/images/%1.png").arg(QString::fromLatin1(name));
        // A bundled image wins; otherwise a solid pixmap of the size and colour given, so the
        // layout sums below stay the same.
        if (QFile::exists(path)) return QPixmap(path);
        QPixmap pixmap(size);
        pixmap.fill(colour);
        return pixmap;
    };
    const QColor frame(0x50, 0x58, 0x66), fill(0x2f, 0x8f, 0xe0);
    const QPixmap bl = image("border_left", {8, 14}, frame), bm = image("border_middle", {2, 14}, frame.lighter(160)),
                  br = image("border_right", {7, 14}, frame), pl = image("progr_left", {5, 9}, fill.darker(120)),
                  pm = image("progr_middle", {1, 9}, fill), pr = image("progr_right", {5, 9}, fill.darker(120));
    p.drawPixmap(x, y, bl);
    p.drawPixmap(QRect(x + bl.width(), y, w - bl.width() - br.width(), bm.height()), bm);
    p.drawPixmap(x + w - br.width(), y, br);
    const int d = (bm.height() - pm.height()) / 2;
    const int length = w - 2 * d - pl.width() - pr.width();
    const int f = RoundHalfEven(length / 100.0 * percent);
    p.drawPixmap(x + d, y + d, pl);
    p.drawPixmap(QRect(x + d + pl.width(), y + d, f, pm.height()), pm);
    p.drawPixmap(x + d + pl.width() + f, y + d, pr);
}

void TfrmDebugConsole::TrackBar1Change(int position) {
    // A fresh canvas for each change, filled with the window colour, so the previous bar does not
    // show through.
    QPixmap canvas(185, 105);
    canvas.fill(palette().color(QPalette::Window));
    QPainter p(&canvas);
    DrawProgressBar(p, 10, 10, 100, position);
    // Painting is ended before the pixmap is handed to the label.
    p.end();
    ui->PaintBox1->setPixmap(canvas);
}

void TfrmDebugConsole::tmrTrSpeedTimer() {
    auto manager = Registry().TransferManager;
    const std::int64_t now = manager ? manager->GetTransferred() : 0;
    // The change in the manager's transferred count over the 5-second interval, per second:
    // 1,000,000 to 6,000,000 shows 1000000.
    ui->lblTransferSpeed->setText(QString::number((now - LastCount) / 5));
    LastCount = manager ? manager->GetTransferred() : 0;
}
