// The debug console: the profiling arithmetic, the rate label, the address
// check colours, the progress bar drawing, the cipher test with and without a
// GPU library, the web-service page and the hide-and-show cycle.

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <chrono>

#include "ReferenceService.h"
#include "WindowTestSupport.h"
#include "app/uServiceRegistry.h"
#include "base/uTimeCounter.h"
#include "codecs/uCUDA.h"
#include "net/uIndyHttpClient.h"
#include "transfer/uQzTransferManager.h"
#include "ufrmDebugConsole.h"
#include "utils/uDeployment.h"

using namespace brevant;
using namespace brevant::test;

namespace {

// Times handed out by group, for the profiling page.
class TFixedTimes : public ITimeCounter {
public:
    explicit TFixedTimes(std::map<std::uint32_t, std::uint32_t> times) : FTimes(std::move(times)) {}
    void Start(std::uint32_t, TTimePart&) override {}
    void Stop(const TTimePart&) override {}
    void ResetAll() override {}
    // Unknown groups read as 0, and Start, Stop and ResetAll do nothing, so the values given to
    // the constructor are the only times the console can ever read.
    std::uint32_t GetTime(std::uint32_t group) override { return FTimes.count(group) ? FTimes[group] : 0; }

private:
    std::map<std::uint32_t, std::uint32_t> FTimes;
};

// A transfer manager whose byte count the test sets.
class TCountingManager : public ITransferManager {
public:
    void StartUpload(const TUploadFileInfo&, TTransferOutcomeSink) override {}
    void StartDownload(const TPickupRequest&, TTransferOutcomeSink) override {}
    void Cancel() override {}
    TTransferManagerState GetState() override { return TTransferManagerState(); }
    std::int64_t GetTotalBytes() override { return 0; }
    // This is the only value the console can get from this manager that the test controls;
    // GetTotalBytes stays 0 and both WaitForIdle forms return at once.
    std::int64_t GetTransferred() override { return Transferred; }
    void WaitForIdle() override {}
    bool WaitForIdle(std::chrono::milliseconds) override { return true; }
    std::int64_t Transferred = 0;
};

}  // namespace

class DebugConsoleTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt by init before each test and dropped in cleanup, so error lists and temporary
    // directories never carry over between tests.
    std::unique_ptr<TUiEnvironment> Env;

    // Shows the console, clicks Button6 and returns the log split into lines, or an empty list if
    // CipherTestFinished does not arrive within 60 seconds.
    QStringList RunCipherTest(TfrmDebugConsole& console, const std::string& file) {
        console.show();
        // The hook is registered before the click that opens the file dialog, so it is in place
        // when the dialog shows.
        WhenModalShows([&](QWidget*) {
            // Typed into the name field, as a user does.
            console.dlgOpenFile()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file));
            QMetaObject::invokeMethod(console.dlgOpenFile(), "accept");
        });
        // The spy is created before the click so that a finish signal raised while the test runs
        // is recorded.
        QSignalSpy done(&console, &TfrmDebugConsole::CipherTestFinished);
        QTest::mouseClick(Find<QPushButton>(&console, "Button6"), Qt::LeftButton);
        if (!done.wait(60000)) return {};
        return Find<QPlainTextEdit>(&console, "mmCUDALog")->toPlainText().split('\n');
    }

private slots:
    void init() { Env = std::make_unique<TUiEnvironment>(); }
    void cleanup() {
        Env.reset();
        // Reset here because WebServicePagePostsToTheServicePaths installs the reference service's
        // deployment, which would otherwise reach later tests.
        SetDeployment(TDeployment());
    }

    void RefreshArithmetic_data() {
        QTest::addColumn<QList<int>>("times");  // groups 1, 5, 2, 3, 6 in ms
        QTest::addColumn<QString>("saved");
        QTest::newRow("before any transfer") << QList<int>{0, 0, 0, 0, 0} << "Saved 0.00 seconds";
        // The saved time is compressing + network + disk IO minus all, with encrypting left out:
        // 4000 + 3000 + 1500 - 5000 = 3500 ms, shown as 3.50.
        QTest::newRow("parallel work saves time") << QList<int>{4000, 9999, 3000, 1500, 5000} << "Saved 3.50 seconds";
        // 100 + 200 + 300 - 1234 = -634 ms, which shows as -0.63.
        QTest::newRow("longer than the sum") << QList<int>{100, 0, 200, 300, 1234} << "Saved -0.63 seconds";
    }

    void RefreshArithmetic() {
        QFETCH(QList<int>, times);
        QFETCH(QString, saved);
        Registry().TimeCounter = std::make_shared<TFixedTimes>(
            std::map<std::uint32_t, std::uint32_t>{{tgCompressing, std::uint32_t(times[0])},
                                                   {tgEncrypting, std::uint32_t(times[1])},
                                                   {tgNetwork, std::uint32_t(times[2])},
                                                   {tgDiskIO, std::uint32_t(times[3])},
                                                   {tgAll, std::uint32_t(times[4])}});
        TfrmDebugConsole console;
        QCOMPARE(Find<QLabel>(&console, "lblWin")->text(), QString("Press \"Refresh\""));
        // Refreshing twice checks that a second refresh replaces the chart contents, since the
        // series count below must still be 1.
        for (int round = 0; round < 2; ++round)
            QTest::mouseClick(Find<QPushButton>(&console, "Button5"), Qt::LeftButton);
        QCOMPARE(Find<QLabel>(&console, "lblWin")->text(), saved);
        QChart* chart = Find<QChartView>(&console, "Chart1")->chart();
        QCOMPARE(chart->title(), QString("Stats"));
        QCOMPARE(chart->series().size(), 1);
        auto* series = qobject_cast<QBarSeries*>(chart->series()[0]);
        QVERIFY(series);
        QVERIFY(series->isLabelsVisible());
        const QStringList labels = {"Compressing", "Encrypting", "Network", "Disk IO", "All"};
        const QList<QColor> colours = {Qt::red, Qt::yellow, Qt::blue, Qt::black, Qt::green};
        QCOMPARE(series->barSets().size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(series->barSets()[i]->label(), labels[i]);
            QCOMPARE(series->barSets()[i]->color(), colours[i]);
            // Bars are drawn in seconds, so 4000 ms appears as 4.0.
            QCOMPARE(series->barSets()[i]->at(0), times[i] / 1000.0);
        }
        QCOMPARE(chart->axes(Qt::Horizontal).size(), 0);
        QTest::mouseClick(Find<QPushButton>(&console, "Button4"), Qt::LeftButton);
        // Button4 writes the compressing and network times, in milliseconds, joined by a comma.
        QCOMPARE(Find<QLabel>(&console, "Label5")->text(), QString("%1, %2").arg(times[0]).arg(times[2]));
    }

    void TransferRateOverFiveSeconds() {
        auto manager = std::make_shared<TCountingManager>();
        // Starting from 1000 bytes gives the first sample a known baseline.
        manager->Transferred = 1000;
        Registry().TransferManager = manager;
        TfrmDebugConsole console;
        QVERIFY(console.tmrTrSpeed()->isActive());
        QCOMPARE(console.tmrTrSpeed()->interval(), 5000);
        // The label shows "?" until the timer has ticked once.
        QCOMPARE(Find<QLabel>(&console, "lblTransferSpeed")->text(), QString("?"));
        const struct {
            std::int64_t Now;
            const char* Shown;
        } samples[] = {{1000 + 5 * 700 + 4, "700"}, {4504, "0"}, {12, "-898"}, {12 + 9, "1"}};
        for (const auto& sample : samples) {
            manager->Transferred = sample.Now;
            console.tmrTrSpeedTimer();
            QCOMPARE(Find<QLabel>(&console, "lblTransferSpeed")->text(), QString(sample.Shown));
            // Each tick stores the sampled count, so the next rate is measured from it.
            QCOMPARE(console.LastCount, sample.Now);
        }
        // It keeps sampling while hidden.
        console.hide();
        QVERIFY(console.tmrTrSpeed()->isActive());
    }

    void AddressCheckColours_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ann@example.com" << true;
        QTest::newRow("no domain dot") << "ann@example" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two at signs") << "a@b@c.com" << false;
    }

    void AddressCheckColours() {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        TfrmDebugConsole console;
        auto* edit = Find<QLineEdit>(&console, "Edit2");
        // Edit2 starts with a prefilled address, so setting the text below is a real change.
        QVERIFY(!edit->text().isEmpty());
        edit->setText(address);
        const QColor colour = edit->palette().color(QPalette::Text);
        // Green (0x10, 0x90, 0x20) marks a valid address and red marks any other, including empty
        // text and a second at sign.
        QCOMPARE(colour, valid ? QColor(0x10, 0x90, 0x20) : QColor(Qt::red));
        // The colour must agree with IsValidEmail on the same text.
        QCOMPARE(IsValidEmail(address.toStdString()), valid);
    }

    void ProgressBarDrawing_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("fillPixels");
        // Inset 2, inner length 100 - 4 - 5 - 5 = 86; fill = 86 / 100 * percent, halves to even.
        QTest::newRow("1 %") << 1 << 1;
        // Traced with the formula: 86 / 100 * 50 = 43, and 1 % gives 0.86, which becomes 1.
        QTest::newRow("50 %") << 50 << 43;
        QTest::newRow("75 %") << 75 << 64;  // 64.5
        QTest::newRow("100 %") << 100 << 86;
    }

    // Draws the bar at x 10, y 10 with length 100 on a transparent canvas and finds the fill by
    // comparing it with the 0 % drawing.
    void ProgressBarDrawing() {
        QFETCH(int, percent);
        QFETCH(int, fillPixels);
        const auto draw = [](int p) {
            QImage canvas(185, 105, QImage::Format_ARGB32);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            TfrmDebugConsole::DrawProgressBar(painter, 10, 10, 100, p);
            return canvas;
        };
        const QImage empty = draw(0), bar = draw(percent);
        // The frame spans x 10..109 and nothing beyond; at 0 % the caps sit side by side.
        for (const QImage* image : {&empty, &bar}) {
            QVERIFY(image->pixelColor(10, 16).alpha() > 0);
            QVERIFY(image->pixelColor(109, 16).alpha() > 0);
            QCOMPARE(image->pixelColor(110, 16).alpha(), 0);
            // A transparent pixel at (60, 24) shows the bar is drawn in fewer than 14 rows below y
            // 10.
            QCOMPARE(image->pixelColor(60, 24).alpha(), 0);
        }
        // The fill moves the right cap: the last changed column is its right edge.
        int rightmost = -1;
        for (int x = 0; x < 185; ++x)
            if (bar.pixel(x, 16) != empty.pixel(x, 16)) rightmost = x;
        // At 50 % this is 10 + 2 + 5 + 43 + 5 - 1 = 64.
        QCOMPARE(rightmost, 10 + 2 + 5 + fillPixels + 5 - 1);

        TfrmDebugConsole console;
        // The slider redraws PaintBox1; only the pixmap size is checked, and it matches the
        // helper's 185 by 105 canvas.
        Find<QSlider>(&console, "TrackBar1")->setValue(percent);
        const QImage shown = Find<QLabel>(&console, "PaintBox1")->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(185, 105));
    }

    void CipherTestWithoutGPU() {
        const std::string file = Env->Dir().File("sample.bin");
        std::string data(100003, '\0');
        // A varied byte pattern whose length is not a round number, so the CRC values and size
        // changes are meaningful.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 13);
        WriteWholeFile(file, data);
        // A library path that does not exist leaves only the processor cipher in use, but the
        // status label still gets text.
        Registry().CUDA = std::make_shared<TCUDA>("/nonexistent/libTrelvix.so");
        TfrmDebugConsole console;
        QVERIFY(!Find<QLabel>(&console, "lblCudaInitStatus")->text().isEmpty());
        const QStringList log = RunCipherTest(console, file);
        QCOMPARE(log.size(), 5);
        QCOMPARE(log[0], QString::fromStdString("File: " + file));
        QCOMPARE(log[1], QString("Size: 100003"));
        QVERIFY(log[2].startsWith("Source data CRC = "));
        const QString sourceCrc = log[2].mid(QString("Source data CRC = ").size());
        QVERIFY(QRegularExpression("^[0-9A-F]{8}$").match(sourceCrc).hasMatch());
        QVERIFY(log[3].startsWith("CPU encrypted data CRC = "));
        // Encryption adds 13 bytes: 100003 becomes 100016.
        QVERIFY(log[3].endsWith(", Size = 100016"));
        // The decrypted CRC must equal the source CRC, which is a round-trip check.
        QCOMPARE(log[4], "CPU decrypted data CRC = " + sourceCrc + ", Size = 100003");
        QChart* chart = Find<QChartView>(&console, "Chart2")->chart();
        QCOMPARE(chart->title(), QString("CPU vs GPU (ms)"));
        auto* series = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
        QVERIFY(series);
        QCOMPARE(series->barSets().size(), 1);
        // With no GPU result, the chart has a single blue CPU bar and no axes.
        QCOMPARE(series->barSets()[0]->label(), QString("CPU"));
        QCOMPARE(series->barSets()[0]->color(), QColor(Qt::blue));
        QCOMPARE(chart->axes().size(), 0);
        QVERIFY(Env->Errors().empty());
    }

    void CipherTestWithTheProcessorBuildOfTheGPULibrary() {
        const std::string file = Env->Dir().File("sample.bin");
        WriteWholeFile(file, std::string(40000, 'q') + "tail");
        // A processor build of the GPU library loads, so both paths run.
        Registry().CUDA = std::make_shared<TCUDA>(TRELVIX_CPU_LIBRARY);
        QVERIFY(Registry().CUDA->CanBeUsed());
        TfrmDebugConsole console;
        const QStringList log = RunCipherTest(console, file);
        // The seven lines are file, size, source CRC, GPU encrypted, GPU decrypted, CPU encrypted
        // and CPU decrypted.
        QCOMPARE(log.size(), 7);
        const QString source = log[2].mid(QString("Source data CRC = ").size());
        QVERIFY(log[3].startsWith("GPU encrypted data CRC = "));
        QCOMPARE(log[4], "GPU decrypted data CRC = " + source + ", Size = 40004");
        // Both paths store the same bytes.
        QCOMPARE(log[3].mid(3), log[5].mid(3));
        // mid(3) drops the "GPU" or "CPU" prefix, so the comparison above covers both the CRC and
        // the size.
        QCOMPARE(log[6], "CPU decrypted data CRC = " + source + ", Size = 40004");
        auto* series = qobject_cast<QHorizontalBarSeries*>(Find<QChartView>(&console, "Chart2")->chart()->series()[0]);
        // The GPU bar comes first and is green; the CPU bar follows it.
        QCOMPARE(series->barSets()[0]->label(), QString("GPU"));
        QCOMPARE(series->barSets()[0]->color(), QColor(Qt::green));
        QCOMPARE(series->barSets()[1]->label(), QString("CPU"));
    }

    void GpuFailureReachesTheErrorHandler() {
        // The two-device library initialises but refuses every cipher call.
        const std::string file = Env->Dir().File("sample.bin");
        WriteWholeFile(file, "abc");
        Registry().CUDA = std::make_shared<TCUDA>(TWO_DEVICE_LIBRARY);
        QVERIFY(Registry().CUDA->CanBeUsed());
        TfrmDebugConsole console;
        const QStringList log = RunCipherTest(console, file);
        // The log stops after the file, size and source CRC lines, once the first cipher call
        // fails.
        QCOMPARE(log.size(), 3);
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        // The button is enabled again after the failure, and no chart series is added.
        QVERIFY(Find<QPushButton>(&console, "Button6")->isEnabled());
        QVERIFY(Find<QChartView>(&console, "Chart2")->chart()->series().isEmpty());
    }

    void ChoosingNoFileDoesNothing() {
        TfrmDebugConsole console;
        console.show();
        Find<QPlainTextEdit>(&console, "mmCUDALog")->setPlainText("earlier");
        WhenModalShows([&](QWidget*) { console.dlgOpenFile()->reject(); });
        QTest::mouseClick(Find<QPushButton>(&console, "Button6"), Qt::LeftButton);
        // Cancelling the dialog starts no run and leaves the earlier log text as it was.
        QVERIFY(!console.CipherTestRunning());
        QCOMPARE(Find<QPlainTextEdit>(&console, "mmCUDALog")->toPlainText(), QString("earlier"));
    }

    void TestExceptionReachesTheErrorHandler() {
        TfrmDebugConsole console;
        QTest::mouseClick(Find<QPushButton>(&console, "Button2"), Qt::LeftButton);
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        // Button2 raises a test exception, which reaches the error handler as class "Exception".
        QCOMPARE(Env->Errors()[0].ClassName, std::string("Exception"));
        QCOMPARE(Env->Errors()[0].Message, std::string("This is test exception."));
    }

    void AddressBookButton() {
        TfrmDebugConsole console;
        QTest::mouseClick(Find<QPushButton>(&console, "Button3"), Qt::LeftButton);
        // With no runner installed, Button3 reports an EUserError.
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        QCOMPARE(Env->Errors()[0].ClassName, std::string("EUserError"));
        // The placeholder would survive if the runner were never called; the empty-list check
        // below shows it was called with no addresses.
        std::vector<std::string> given = {"unexpected"};
        TfrmDebugConsole::SetAddressBookRunner([&](std::vector<std::string>& addresses) {
            given = addresses;
            addresses = {"a@x.test", "b@x.test"};
            return true;
        });
        QString shown;
        WhenModalShows([&](QWidget* modal) { shown = AcceptMessageBox(modal); });
        QTest::mouseClick(Find<QPushButton>(&console, "Button3"), Qt::LeftButton);
        QVERIFY(given.empty());
        // The addresses the runner returns are shown one per line in a message box.
        QCOMPARE(shown, QString("a@x.test\nb@x.test"));
        // The runner is static, so it is cleared here to keep it out of other tests.
        TfrmDebugConsole::SetAddressBookRunner(nullptr);
    }

    void EscapeHidesAndShowKeepsContents() {
        TfrmDebugConsole console;
        console.Execute();
        QVERIFY(QTest::qWaitForWindowActive(&console));
        // Execute opens on TabSheet2.
        QCOMPARE(Find<QTabWidget>(&console, "PageControl1")->currentWidget()->objectName(), QString("TabSheet2"));
        Find<QPlainTextEdit>(&console, "RichEdit1")->setPlainText("username=ann");
        Find<QPlainTextEdit>(&console, "RichEdit1")->setFocus();
        // Escape in the editor hides the console without destroying it, so a second Execute shows
        // the same text.
        QTest::keyClick(Find<QPlainTextEdit>(&console, "RichEdit1"), Qt::Key_Escape);
        QVERIFY(!console.isVisible());
        console.Execute();
        QVERIFY(console.isVisible());
        QCOMPARE(Find<QPlainTextEdit>(&console, "RichEdit1")->toPlainText(), QString("username=ann"));
    }

    void WebServicePagePostsToTheServicePaths() {
        TReferenceService service;
        // The account's 42 credits give the response a value that can be checked.
        service.AddAccount("ann", "pw", "ann@x.test", 42);
        SetDeployment(LoadDeploymentFile(service.DeploymentIni()));
        // The HTTP client trusts the CA certificate from the service's deployment.
        Registry().HttpClient = std::make_shared<TIndyHttpClient>(nullptr, Deployment().CACertFile);
        TfrmDebugConsole console;
        auto* urls = Find<QComboBox>(&console, "ComboBox1");
        const QString base = QString::fromStdString(service.BaseURL());
        // Four service URLs are listed, upload.php selected first and user_information.php at
        // index 3.
        QCOMPARE(urls->count(), 4);
        QCOMPARE(urls->currentText(), base + "/ftpusers/upload.php");
        QCOMPARE(urls->itemText(3), base + "/ftpusers/user_information.php");
        urls->setCurrentIndex(3);
        // Each line of the editor becomes one form field, posted in the order written.
        Find<QPlainTextEdit>(&console, "RichEdit1")->setPlainText("username=ann\npassword=pw\n");
        QSignalSpy done(&console, &TfrmDebugConsole::PostFinished);
        QTest::mouseClick(Find<QPushButton>(&console, "Button1"), Qt::LeftButton);
        QVERIFY(done.wait(30000));
        const QString result = Find<QPlainTextEdit>(&console, "RichEdit2")->toPlainText();
        QVERIFY2(result.contains("credits=42"), qPrintable(result));
        const auto request = service.Requests("/ftpusers/user_information.php").back();
        QCOMPARE(request.FieldNames(), std::vector<std::string>({"username", "password"}));
        // A failed post goes to the error handler and leaves the result alone.
        urls->setEditText("https://127.0.0.1:1/ftpusers/user_information.php");
        QTest::mouseClick(Find<QPushButton>(&console, "Button1"), Qt::LeftButton);
        // PostFinished also fires when a post fails, so a single wait covers both outcomes.
        QVERIFY(done.wait(30000));
        QCOMPARE(Env->Errors().size(), std::size_t(1));
        QCOMPARE(Find<QPlainTextEdit>(&console, "RichEdit2")->toPlainText(), result);
    }
};

QTEST_MAIN(DebugConsoleTest)
#include "DebugConsoleTest.moc"
