// The dialogs on the real path, against the reference storage service: a file
// sent through the send dialog (with the account's real cost) and picked up
// through the pickup dialog, the password asked by the prompt on the UI thread.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>

#include "ReferenceService.h"
#include "UiTestSupport.h"
#include "WindowTestSupport.h"
#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "transfer/uQzTransferManager.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmSendFile.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

using namespace brevant;
using namespace brevant::uitest;
using brevant::test::Find;
namespace fs = std::filesystem;

namespace {

// Keeps the event loop (and with it the prompt's tick) running until the
// transfer manager has nothing left to do.
bool WaitForTransfer(const std::shared_ptr<TQzTransferManager>& tm, int seconds) {
    // Measures the whole wait so the loop can give up after the given number of seconds.
    QElapsedTimer clock;
    clock.start();
    // Polls for idle in 5 ms slices and pumps events between them, so anything the transfer needs
    // from the UI thread, such as a password prompt, can still run. The time limit is checked only
    // after each pump, so the wait may overrun slightly.
    while (!tm->WaitForIdle(std::chrono::milliseconds(5))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (clock.elapsed() > seconds * 1000) return false;
    }
    return true;
}

}  // namespace

// The slots share one reference service, temporary home and transfer manager, all set up in
// initTestCase. The folder test runs after the first test and inherits its settings and outbox
// mail.
class SendPickupE2ETest : public QObject {
    Q_OBJECT

private:
    // The storage service that every upload and download in these tests talks to.
    std::unique_ptr<test::TReferenceService> service;
    std::unique_ptr<test::TTempDir> home;
    // Held as the concrete manager so the tests can start transfers and wait for idle directly.
    std::shared_ptr<TQzTransferManager> tm;

private slots:
    // Composes the application against the reference service before any test runs, then signs in
    // as alice, whose settings the first test relies on.
    void initTestCase() {
        service = std::make_unique<test::TReferenceService>();
        home = std::make_unique<test::TTempDir>();
        TCompositionOptions options;
        // Forms-based interactions make the password prompt a real modal dialog that WhenModal can
        // drive.
        options.CreateUserInteractions = [] { return std::make_shared<TFormsUserInteractions>(); };
        test::ComposeFor(*service, *home, options);
        // A null result means the registry holds some other manager, and the QVERIFY below stops
        // the run.
        tm = std::dynamic_pointer_cast<TQzTransferManager>(Registry().TransferManager);
        QVERIFY(tm);
        // alice starts with 7 credits, which the first test reads back from the balance label.
        service->AddAccount("alice", "pw-alice", "alice@x.test", 7);
        auto settings = Registry().AppSettings;
        settings->SetString(keys::UserName, "alice");
        settings->SetString(keys::Password, "pw-alice");
        settings->SetString(keys::DownloadDir, (home->Path() / "in").string());
        settings->SetInt(keys::ThreadsCount, 3);
        // 1 MiB chunks with three threads, so the file of over 2,600,000 bytes in the first test
        // spans more than two chunks.
        settings->SetInt(keys::ChunkSize, 1048576);
        // The download directory must exist before the first download writes into it.
        fs::create_directories(home->Path() / "in");
    }

    // Waits for idle before tearing down the registry and the service, so no transfer still
    // running reaches either after it is gone.
    void cleanupTestCase() {
        if (tm) tm->WaitForIdle();
        tm.reset();
        test::Decompose();
        service.reset();
    }

    void sendAndPickUpWithAPassword() {
        std::string content;
        // Keeps appending numbered lines until the content reaches 2,600,000 bytes; i*7919 makes
        // each line differ.
        for (int i = 0; content.size() < 2600000; ++i)
            content += "chunk " + std::to_string(i * 7919) + " of a holiday\n";
        const std::string source = (home->Path() / "Holiday photos.txt").string();
        test::WriteWholeFile(source, content);

        // The send dialog, its cost panel fed by the account service.
        QString required, balance;
        // The handler runs when the send dialog is shown modally; *sent is checked after SendFile
        // returns.
        auto sent = WhenModal<TfrmSendFile>([&](TfrmSendFile* d) {
            auto* panel = Find<QWidget>(d, "pnlCreditInfo");
            // Waits up to 600 × 50 ms, that is 30 s, for the cost panel to appear before its
            // labels are read.
            for (int i = 0; i < 600 && panel->isHidden(); ++i) QTest::qWait(50);
            required = Find<QLabel>(d, "lblRequiredCredits")->text();
            balance = Find<QLabel>(d, "lblBalance")->text();
            Find<QPlainTextEdit>(d, "edTo")->setPlainText(QStringLiteral("bob@x.test"));
            Find<QCheckBox>(d, "chUsePassword")->click();
            QTest::keyClicks(Find<QLineEdit>(d, "edPassword"), QStringLiteral("open sesame"));
            QTest::mouseClick(Find<QPushButton>(d, "btnSendFile"), Qt::LeftButton);
            // If the click left the dialog open, rejecting it stops SendFile from blocking and
            // lets the checks below fail instead.
            if (d->isVisible()) d->reject();
        });
        TUploadFileInfo info;
        info.FileName = source;
        QVERIFY(TfrmSendFile::SendFile(info));
        QVERIFY(*sent);
        QCOMPARE(required, QStringLiteral("1 credit"));
        QCOMPARE(balance, QStringLiteral("7 credits"));
        // Ticking the password option is what selects the compressing, encrypting processor.
        QCOMPARE(info.ChunkProcessorName, std::string("LZip_AES256"));
        // SendFile only fills info; the upload starts here.
        tm->StartUpload(info, nullptr);
        QVERIFY(WaitForTransfer(tm, 120));
        const auto outbox = service->OutboxFiles();
        QCOMPARE(outbox.size(), size_t(1));
        // The pickup code comes from the single mail the upload put in the service's outbox.
        const QString code = QString::fromStdString(test::TReferenceService::PickupCode(outbox.front()));
        QVERIFY(!code.isEmpty());

        // The pickup dialog, then the prompt served by the main window's tick.
        auto picked = WhenModal<TfrmFileIDPicker>([&](TfrmFileIDPicker* d) {
            QTest::keyClicks(Find<QLineEdit>(d, "edFileId"), code);
            // Return accepts the picker, which then hands the typed code back through id.
            QTest::keyClick(Find<QLineEdit>(d, "edFileId"), Qt::Key_Return);
            if (d->isVisible()) d->reject();
        });
        QString id;
        QVERIFY(TfrmFileIDPicker::PickFileID(id));
        QVERIFY(*picked);
        QCOMPARE(id, code);

        // Registered before the download starts, because the download asks for the password
        // partway through.
        auto prompted = WhenModal<TfrmPassword>([](TfrmPassword* p) {
            QTest::keyClicks(Find<QLineEdit>(p, "edPassword"), QStringLiteral("open sesame"));
            QTest::mouseClick(Find<QPushButton>(p, "btnContinue"), Qt::LeftButton);
            if (p->isVisible()) p->reject();
        });
        QTimer tick;
        // Calling IdleUserInteractions every 100 ms plays the main window's tick;
        // WaitForTransfer's event pumping lets it fire, which is how the prompt gets shown.
        connect(&tick, &QTimer::timeout, [] { IdleUserInteractions(); });
        tick.start(100);
        tm->StartDownload({id.toStdString(), (home->Path() / "in").string()}, nullptr);
        QVERIFY(WaitForTransfer(tm, 120));
        tick.stop();
        QVERIFY(*prompted);
        // The file arrives under its original name in the download directory.
        const std::string received = (home->Path() / "in" / "Holiday photos.txt").string();
        QVERIFY2(fs::exists(received), received.c_str());
        QVERIFY(test::ReadWholeFile(received) == content);
    }

    // A folder goes through the dialog priced as its tar (headers and all, not
    // just the files' bytes), encrypted, and arrives unpacked as it was sent.
    void aFolderIsPricedAsItsTarAndArrivesUnpacked() {
        // 3000 bytes a credit: the files alone (5800 bytes) would cost 2, their
        // tar (a header for each file and folder, the trailer) 4.
        service->AddAccount("carol", "pw-carol", "carol@x.test", 20, 3000);
        // Switches the shared settings to carol; the download directory and thread settings from
        // initTestCase still apply.
        auto settings = Registry().AppSettings;
        settings->SetString(keys::UserName, "carol");
        settings->SetString(keys::Password, "pw-carol");
        const fs::path trip = home->Path() / "Trip";
        fs::create_directories(trip / "day 1");
        // 2900 + 2900 = 5800 bytes. In 512-byte tar blocks each file pads to 3072, plus four
        // headers (Trip, day 1, two files) of 2048 and a 1024 trailer, giving 9216 bytes, which is
        // 4 credits at 3000 bytes each.
        const std::string first(2900, 'a'), second = std::string(2899, 'b') + "\n";
        test::WriteWholeFile((trip / "day 1" / "sea.txt").string(), first);
        test::WriteWholeFile((trip / "hills.txt").string(), second);

        QString required, description;
        std::int64_t shownSize = 0;
        auto sent = WhenModal<TfrmSendFile>([&](TfrmSendFile* d) {
            auto* panel = Find<QWidget>(d, "pnlCreditInfo");
            for (int i = 0; i < 600 && panel->isHidden(); ++i) QTest::qWait(50);
            required = Find<QLabel>(d, "lblRequiredCredits")->text();
            description = Find<QLabel>(d, "lblFileDescription")->text();
            // The size the dialog shows, compared below with the size put into info.
            shownSize = d->FileSize();
            Find<QPlainTextEdit>(d, "edTo")->setPlainText(QStringLiteral("dave@x.test"));
            Find<QCheckBox>(d, "chUsePassword")->click();
            QTest::keyClicks(Find<QLineEdit>(d, "edPassword"), QStringLiteral("salt water"));
            QTest::mouseClick(Find<QPushButton>(d, "btnSendFile"), Qt::LeftButton);
            if (d->isVisible()) d->reject();
        });
        TUploadFileInfo info;
        info.FileName = trip.string();
        QVERIFY(TfrmSendFile::SendFile(info));
        QVERIFY(*sent);
        QCOMPARE(required, QStringLiteral("4 credits"));
        // Two folders: Trip itself and day 1.
        QVERIFY2(description.startsWith(QStringLiteral("2 files in 2 folders, ")), qPrintable(description));
        // The upload is named as a tar, while FilePaths still points at the folder to pack.
        QCOMPARE(info.FileName, std::string("Trip.tar"));
        QCOMPARE(info.FilePaths, std::vector<std::string>{trip.string()});
        QCOMPARE(info.FileSize, shownSize);
        QVERIFY(info.FileSize > 5800);
        // The first test's mail is still in the outbox, so the new mail is found by difference
        // below.
        const auto before = service->OutboxFiles();
        tm->StartUpload(info, nullptr);
        QVERIFY(WaitForTransfer(tm, 120));
        // 20 credits less the 4 charged leaves 16.
        QCOMPARE(service->Credits("carol"), std::int64_t(16));
        std::string code;
        for (const auto& mail : service->OutboxFiles())
            if (std::find(before.begin(), before.end(), mail) == before.end())
                code = test::TReferenceService::PickupCode(mail);
        QVERIFY(!code.empty());
        // The transfer's subject is the folder's name, not the tar's.
        QCOMPARE(service->Transfer(code).Subject, std::string("Trip"));

        auto prompted = WhenModal<TfrmPassword>([](TfrmPassword* p) {
            QTest::keyClicks(Find<QLineEdit>(p, "edPassword"), QStringLiteral("salt water"));
            QTest::mouseClick(Find<QPushButton>(p, "btnContinue"), Qt::LeftButton);
            if (p->isVisible()) p->reject();
        });
        QTimer tick;
        connect(&tick, &QTimer::timeout, [] { IdleUserInteractions(); });
        tick.start(100);
        const fs::path into = home->Path() / "in-trip";
        fs::create_directories(into);
        // A separate directory, so the first test's download can't satisfy the checks below.
        tm->StartDownload({code, into.string()}, nullptr);
        QVERIFY(WaitForTransfer(tm, 120));
        tick.stop();
        QVERIFY(*prompted);
        QVERIFY(test::ReadWholeFile((into / "Trip" / "day 1" / "sea.txt").string()) == first);
        QVERIFY(test::ReadWholeFile((into / "Trip" / "hills.txt").string()) == second);
        // The tar is unpacked on arrival and not left behind.
        QVERIFY(!fs::exists(into / "Trip.tar"));
    }
};

// Runs initTestCase, then each test slot in declaration order, then cleanupTestCase.
QTEST_MAIN(SendPickupE2ETest)
#include "SendPickupE2ETest.moc"
