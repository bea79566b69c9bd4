// A first start against the reference service: with no account stored the
// wizard runs; registering stores the account the service then knows, and
// the pick-up path hands over a file ID that downloads the sent file.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "ReferenceService.h"
#include "WindowTestSupport.h"
#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "codecs/uChunkProcessor.h"
#include "net/uUserInfoService.h"
#include "transfer/uQzTransferManager.h"
#include "ufrmWizard.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUserInteractions.h"

using namespace brevant;
using namespace brevant::test;
namespace fs = std::filesystem;

// Each test gets a fresh reference service and temporary home from init(), and cleanup() tears the
// program's services down before either of them goes.
class FirstStartE2ETest : public QObject {
    Q_OBJECT

private:
    // The service the composed program talks to; created before Home and Compose() because both
    // use it.
    std::unique_ptr<TReferenceService> Service;
    // Temporary home folder; downloads go to its "in" subfolder.
    std::unique_ptr<TTempDir> Home;

    // What the program does at start-up before its windows: the services.
    void Compose() {
        // Builds the program's services against this Service and Home, then points the download
        // folder at Home/in and creates it so downloads have somewhere to land.
        ComposeFor(*Service, *Home);
        Registry().AppSettings->SetString(keys::DownloadDir, (Home->Path() / "in").string());
        fs::create_directories(Home->Path() / "in");
    }

    // The main window's rule: no user name, the wizard decides.
    static bool NeedsWizard() { return Registry().AppSettings->GetString(keys::UserName).empty(); }

private slots:
    // Order matters: Compose() needs both Service and Home to exist.
    void init() {
        Service = std::make_unique<TReferenceService>();
        Home = std::make_unique<TTempDir>();
        Compose();
    }
    // Reverse of init(): services are decomposed while the service and folder they use still
    // exist.
    void cleanup() {
        Decompose();
        Home.reset();
        Service.reset();
    }

    void RegisteringStoresTheAccount() {
        QVERIFY(NeedsWizard());
        TfrmWizard wizard;
        bool finished = false;
        // The callback drives the wizard once its modal loop shows; Execute() below blocks until
        // the last click closes it.
        WhenModalShows([&](QWidget*) {
            Click(&wizard, "btnNext");  // the default choice: a new account
            Find<QLineEdit>(&wizard, "edNewFirstName")->setText("Zoe");
            Find<QLineEdit>(&wizard, "edNewLastName")->setText("Quinn");
            Find<QLineEdit>(&wizard, "edNewUserName")->setText("zoe_quinn");
            Find<QLineEdit>(&wizard, "edNewPassword")->setText("first start");
            Find<QLineEdit>(&wizard, "edNewEmail")->setText("zoe@x.test");
            // The spy is made before the Next that starts registration, so a signal sent quickly
            // is not missed; wait() allows up to 30 s.
            QSignalSpy done(&wizard, &TfrmWizard::ServiceCallFinished);
            Click(&wizard, "btnNext");
            finished = done.wait(30000) && wizard.CurrentPage() == TfrmWizard::pgThanks;
            Click(&wizard, "btnNext");  // Finish
        });
        // Execute() must report a registration, and the user name must now be stored.
        QCOMPARE(int(wizard.Execute()), int(frrRegistered));
        QVERIFY(finished);
        QVERIFY(!NeedsWizard());
        QCOMPARE(Registry().AppSettings->GetString(keys::UserName), std::string("zoe_quinn"));

        // The next start finds the account and the service knows it.
        Compose();
        // Composing again stands for the next start: it reads the stored account, which the
        // service must recognise with the credit count this test expects of a new account, 10.
        QVERIFY(!NeedsWizard());
        UserInfoService().SyncRefresh();
        QCOMPARE(UserInfoService().LastError(), std::string());
        QCOMPARE(UserInfoService().Account().CreditsCount, 10);
    }

    void PickUpPathDownloadsTheFile() {
        // Somebody sends a file to this user.
        Service->AddAccount("sender", "pw", "s@x.test", 1000);
        // A null cast means a different transfer manager was composed, and the test stops here.
        auto manager = std::dynamic_pointer_cast<TQzTransferManager>(Registry().TransferManager);
        QVERIFY(manager);
        // The upload runs as the sender, so its credentials go into the settings first.
        Registry().AppSettings->SetString(keys::UserName, "sender");
        Registry().AppSettings->SetString(keys::Password, "pw");
        std::string content(300000, '\0');
        // Bytes follow i * 131 + i / 7 truncated to a char, e.g. i = 7 gives 918, stored as 0x96,
        // so the content is not a flat run and a mixed-up chunk shows in the final comparison.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 + i / 7);
        const std::string source = (Home->Path() / "holiday.bin").string();
        WriteWholeFile(source, content);
        TUploadFileInfo upload;
        upload.FileName = source;
        upload.FileSize = static_cast<std::int64_t>(content.size());
        upload.Recipients = "me@x.test";
        upload.ChunkProcessorName = LZipProcessorName;
        manager->StartUpload(upload, nullptr);
        QVERIFY(manager->WaitForIdle(std::chrono::seconds(60)));
        QVERIFY(!Service->OutboxFiles().empty());
        // The code of the most recently sent file is what the recipient later enters.
        const std::string code = TReferenceService::PickupCode(Service->OutboxFiles().back());
        QVERIFY(!code.empty());

        // This user has no account: the wizard's pick-up path.
        Registry().AppSettings->SetString(keys::UserName, "");
        Registry().AppSettings->SetString(keys::Password, "");
        QVERIFY(NeedsWizard());
        TfrmWizard wizard;
        WhenModalShows([&](QWidget*) {
            Find<QRadioButton>(&wizard, "rbDownload")->click();
            Click(&wizard, "btnNext");
            // The code goes onto the clipboard just before Paste, which fills the file ID field
            // from it.
            QApplication::clipboard()->setText(QString::fromStdString(code));
            Click(&wizard, "btnPaste");
            Click(&wizard, "btnNext");
            Click(&wizard, "btnNext");  // Finish
        });
        // The wizard ends in the download result and hands over exactly the code it was given.
        QCOMPARE(int(wizard.Execute()), int(frrDownloadFile));
        QCOMPARE(wizard.DownloadFileID().toStdString(), code);

        // Downloads into Home/in; the file must arrive under its sent name with identical bytes.
        manager->StartDownload({wizard.DownloadFileID().toStdString(), (Home->Path() / "in").string()}, nullptr);
        QVERIFY(manager->WaitForIdle(std::chrono::seconds(60)));
        const fs::path received = Home->Path() / "in" / "holiday.bin";
        QVERIFY(fs::exists(received));
        QVERIFY(ReadWholeFile(received.string()) == content);
        // The service must also record that transfer as downloaded.
        QCOMPARE(Service->Transfer(code).State, std::string("downloaded"));
    }
};

QTEST_MAIN(FirstStartE2ETest)
#include "FirstStartE2ETest.moc"
