// The real windows against the reference storage service: a dropped file is
// sent, its pickup code picked up with a password (asked again after a wrong
// one); several files and a folder dropped together go through the real send
// dialog as one tar, which arrives unpacked and is shown; a pickup the stopped
// service breaks off goes on after Retry; closing during a transfer cancels it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

#include "ReferenceService.h"
#include "UiTestSupport.h"
#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "app/uUserInteractionsHandOff.h"
#include "net/uFtpClient.h"
#include "transfer/uQzTransferManager.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uForms.h"
#include "ui/uQtFrontEnd.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSendFile.h"
#include "utils/uAppSettings.h"
#include "utils/uDeployment.h"
#include "utils/uUserInteractions.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;
using namespace brevant;

namespace {

// Lets a test hold each chunk's store back, so a transfer is still running
// when the test acts.
class TSlowFtpClient : public IFtpClient {
public:
    // Wraps the client that was registered before it; every connection it hands out wraps the
    // inner client's connection.
    explicit TSlowFtpClient(std::shared_ptr<IFtpClient> inner) : FInner(std::move(inner)) {}
    std::unique_ptr<IFtpConnection> Connect(const TFTPAccountInfo& Account) override {
        class TConnection : public IFtpConnection {
        public:
            TConnection(std::shared_ptr<IFtpConnection> inner, TSlowFtpClient& owner)
                : FInner(std::move(inner)),
                  FOwner(owner) {}
            void Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
                // DelayMs is read on each call, so the test can change it while a transfer runs; 0
                // means no pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(FOwner.DelayMs.load()));
                FInner->Put(FileName, Stream, Proc);
            }
            void Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override {
                // BeforeGet runs on the calling chunk thread and may block it. Gets is incremented
                // only after the inner Get returns without throwing, so it counts completed
                // downloads.
                if (FOwner.BeforeGet) FOwner.BeforeGet(FileName);
                FInner->Get(FileName, Stream, Proc);
                ++FOwner.Gets;
            }

        private:
            std::shared_ptr<IFtpConnection> FInner;
            // A reference back to the client, so a connection must not outlive the TSlowFtpClient
            // that made it.
            TSlowFtpClient& FOwner;
        };
        return std::make_unique<TConnection>(FInner->Connect(Account), *this);
    }
    std::atomic<int> DelayMs{0};
    // Runs on the chunk threads before each download.
    std::function<void(const std::string& FileName)> BeforeGet;
    std::atomic<int> Gets{0};

private:
    std::shared_ptr<IFtpClient> FInner;
};

std::string RandomContent(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    // The same seed always gives the same bytes. Every index not divisible by 3 gets a random
    // byte, and each third index gets 'a' + i % 7, e.g. i = 0 gives 'a', i = 3 'd', i = 6 'g'.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 3 ? random() & 0xFF : 'a' + i % 7);
    return content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as binary; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class MainWindowE2ETest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A stopped service fails a chunk after its tries in a moment.
        setenv("BREVANT_TEST_RETRY_PAUSE_MS", "5", 1);
        // The variable is set before the service and any window exist.
        Service = std::make_unique<test::TReferenceService>();
    }
    void cleanupTestCase() { Service.reset(); }
    void init();
    void cleanup();
    void dropSendAndPickUp();
    void droppedFilesAndFolderArriveUnpacked();
    void wrongPasswordIsAskedAgain();
    void brokenOffPickupGoesOnAfterRetry();
    void closingDuringAnUploadCancelsIt();

private:
    void Drop(const std::string& path) { Drop(std::vector<std::string>{path}); }
    void Drop(const std::vector<std::string>& paths);
    void WaitIdle();
    std::string SentCode() const;

    std::unique_ptr<test::TReferenceService> Service;
    std::unique_ptr<uitest::TUiEnvironment> Env;
    std::unique_ptr<TfrmQzMain> Window;
    std::shared_ptr<TUserInteractionsHandOff> HandOff;
    std::shared_ptr<TSlowFtpClient> Ftp;
    std::string User;
    int Prompts = 0;
    std::vector<std::string> Passwords;  // the prompt's answers in turn, then "correct horse"
    int CrashDialogs = 0;
};

void MainWindowE2ETest::init() {
    Env = std::make_unique<uitest::TUiEnvironment>([this](const std::string& home) {
        // Copies the reference service's Deployment.ini into the test home and loads it, so the
        // program's deployment settings come from the reference service.
        fs::copy_file(Service->DeploymentIni(), home + "Deployment.ini", fs::copy_options::overwrite_existing);
        SetDeployment(LoadDeploymentFile(home + "Deployment.ini"));
    });
    static int counter = 0;
    // The static counter gives each test function its own account (gui1, gui2, ...), so its mails
    // and transfers are kept apart from earlier tests.
    User = "gui" + std::to_string(++counter);
    Service->AddAccount(User, "pw-" + User, User + "@x.test", 1000);
    auto settings = Registry().AppSettings;
    settings->SetString(keys::UserName, User);
    settings->SetString(keys::Password, "pw-" + User);
    settings->SetString(keys::DownloadDir, Env->Home() + "/in");
    fs::create_directories(Env->Home() + "/in");
    settings->SetInt(keys::ThreadsCount, 2);
    // With 64 KiB chunks, the 300 KiB + 17 file makes 5 chunks, and 24 * 64 KiB + 5 makes 25.
    settings->SetInt(keys::ChunkSize, 64 * 1024);
    settings->SetBool(keys::NoSound, true);

    Prompts = 0;
    Passwords.clear();
    CrashDialogs = 0;
    HandOff = std::make_shared<TUserInteractionsHandOff>([this](std::string& password) {
        // Answers with Passwords in turn, indexed by the prompt count, and then "correct horse"
        // for every later prompt. It always accepts. For example, {"not it", "nor this"} gives two
        // wrong answers and then the right one, leaving Prompts at 3.
        password = Prompts < int(Passwords.size()) ? Passwords[Prompts] : "correct horse";
        ++Prompts;
        return true;
    });
    // Counts crash dialogs and answers them with skip, so no modal dialog blocks the test.
    FormHooks().ExecuteExceptionDialog = [this](const std::exception_ptr&) {
        ++CrashDialogs;
        return eaSkip;
    };
    Registry().UserInteractions = HandOff;
    // Lets the hand-off serve pending password prompts from the window's idle tick.
    FormHooks().UserInteractionsIdle = [this] { HandOff->Idle(); };
    // The wrapper must be built from the registered client before that client is replaced.
    Ftp = std::make_shared<TSlowFtpClient>(Registry().FtpClient);
    Registry().FtpClient = Ftp;
    FormHooks().SendFile = [](TUploadFileInfo& info) {
        // What the send dialog fills besides the file name.
        info.FileSize = static_cast<std::int64_t>(fs::file_size(info.FileName));
        info.Recipients = "friend@example.org";
        info.Subject = "From the window";
        info.UsePassword = true;
        // The same password the prompt answers by default, so a pickup with no wrong answers
        // succeeds on the first prompt.
        info.Password = "correct horse";
        info.ChunkProcessorName = "LZip_AES256";
        return true;
    };
    SetErrorHandler([this](const std::exception_ptr& e, const std::string&) {
        // Errors from any thread are handed to the window on the UI thread. Silent aborts, such as
        // a cancel, produce nothing.
        if (!IsSilentAbort(e)) RunOnUiThread([&] { Window->AEException(e); });
    });
    // The window is created only after every hook and registry entry above is in place.
    Window = std::make_unique<TfrmQzMain>();
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

void MainWindowE2ETest::cleanup() {
    // Cancels any running transfer and pumps events until it is idle, so no chunk thread is still
    // working when the window and environment go away.
    if (Registry().TransferManager) {
        auto* tm = dynamic_cast<TQzTransferManager*>(Registry().TransferManager.get());
        if (tm) {
            tm->Cancel();
            while (!tm->WaitForIdle(std::chrono::milliseconds(5))) QCoreApplication::processEvents();
        }
    }
    // The error handler dereferences Window, so it is cleared before the window is destroyed.
    SetErrorHandler(nullptr);
    Window.reset();
    HandOff->Shutdown();
    Env.reset();
}

void MainWindowE2ETest::Drop(const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    // A drag-enter is sent before the drop, as a real drag would do. Both events are delivered
    // synchronously, so the stack-held QMimeData outlives them.
    QDragEnterEvent enter(QPoint(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &enter);
    QDropEvent drop(QPointF(85, 85), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &drop);
}

// The pickup code the window announced for the last send.
std::string MainWindowE2ETest::SentCode() const {
    const QString marker = QStringLiteral("Pickup code: ");
    const qsizetype at = Window->LastBalloonText.indexOf(marker);
    // Takes everything after the marker up to the end of the balloon text. The result is empty
    // when the marker is absent.
    return at < 0 ? std::string() : Window->LastBalloonText.mid(at + marker.size()).toStdString();
}

void MainWindowE2ETest::WaitIdle() {
    auto* tm = dynamic_cast<TQzTransferManager*>(Registry().TransferManager.get());
    QVERIFY(tm);
    // Allows up to 240 s. Polling in 5 ms steps while processing events keeps UI-thread work such
    // as prompts and balloons running. The final processEvents delivers whatever was posted just
    // before idle.
    QDeadlineTimer deadline(240000);
    while (!tm->WaitForIdle(std::chrono::milliseconds(5))) {
        QCoreApplication::processEvents();
        QVERIFY(!deadline.hasExpired());
    }
    QCoreApplication::processEvents();
}

void MainWindowE2ETest::dropSendAndPickUp() {
    const std::string source = Env->Home() + "/report.bin";
    const std::string content = RandomContent(300 * 1024 + 17, 7);
    { std::ofstream(source, std::ios::binary) << content; }

    Drop(source);
    // Waits until the drop has started a transfer or shown a balloon, so WaitIdle cannot return
    // before the drop's transfer has begun.
    QTRY_VERIFY_WITH_TIMEOUT(Registry().TransferManager->GetState() != tmsIdle || !Window->LastBalloonTitle.isEmpty(),
                             60000);
    WaitIdle();
    QTRY_COMPARE(Window->LastBalloonTitle, QStringLiteral("Done!"));
    // Env->Boxes collects the message boxes that were shown; the first one's text is printed on
    // failure.
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());

    const auto mails = Service->OutboxFiles();
    QVERIFY(!mails.empty());
    // The newest outbox mail belongs to this send, and its pickup code is read from it.
    const std::string code = test::TReferenceService::PickupCode(mails.back());
    QVERIFY(!code.empty());
    QCOMPARE(
        Window->LastBalloonText,
        QStringLiteral("File \"report.bin\" successfully uploaded. Pickup code: %1").arg(QString::fromStdString(code)));
    QCOMPARE(Service->Transfer(code).Subject, std::string("From the window"));

    FormHooks().PickFileID = [code](std::string& id, std::string&) {
        id = code;
        return true;
    };
    Window->alMainUpdate();  // as the menu does when it opens
    Window->findChild<QAction*>(QStringLiteral("ADownloadFile"))->trigger();
    // The window's tick serves the password prompt.
    WaitIdle();
    // Only one prompt, because the first answer is the password the send used.
    QCOMPARE(Prompts, 1);
    const std::string received = Env->Home() + "/in/report.bin";
    QVERIFY(fs::exists(received));
    QVERIFY(ReadFile(received) == content);
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());
}

void MainWindowE2ETest::droppedFilesAndFolderArriveUnpacked() {
    const std::string out = Env->Home() + "/out";
    fs::create_directories(out + "/Holiday/2019");
    fs::create_directories(out + "/Holiday/empty");
    const std::string photo = RandomContent(200 * 1024 + 5, 11), small = RandomContent(3, 12);
    { std::ofstream(out + "/Holiday/a.jpg", std::ios::binary) << photo; }
    { std::ofstream(out + "/Holiday/2019/b.jpg", std::ios::binary) << small; }
    { std::ofstream(out + "/notes.txt", std::ios::binary) << "remember the towels\n"; }
    // A file manager of our own: what the program asks it to show.
    const std::string bin = Env->Home() + "/bin", shown = Env->Home() + "/shown.txt";
    fs::create_directories(bin);
    { std::ofstream(bin + "/gdbus") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" << shown << "'\n"; }
    fs::permissions(bin + "/gdbus", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
    const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

    // The real send dialog, its account read from the service.
    FormHooks().SendFile = [](TUploadFileInfo& info) { return TfrmSendFile::SendFile(info); };
    QStringList rows;
    QString described, named;
    // When a TfrmSendFile shows modally, reads its rows and labels, fills the recipient and clicks
    // Send. If the dialog is still open after the click it is rejected so the test cannot hang.
    // The test then waits until *sent is true.
    auto sent = uitest::WhenModal<TfrmSendFile>([&](TfrmSendFile* d) {
        auto* list = d->findChild<QTreeWidget*>(QStringLiteral("lstFiles"));
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
        described = d->findChild<QLabel*>(QStringLiteral("lblFileDescription"))->text();
        named = d->findChild<QLabel*>(QStringLiteral("lblFileName"))->text();
        d->findChild<QPlainTextEdit*>(QStringLiteral("edTo"))->setPlainText(QStringLiteral("friend@example.org"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnSendFile")), Qt::LeftButton);
        if (d->isVisible()) d->reject();
    });
    // A snapshot of the outbox before the drop, so the new mail can be told apart afterwards.
    const auto mailsBefore = Service->OutboxFiles();
    Drop({out + "/Holiday", out + "/notes.txt"});
    QTRY_VERIFY_WITH_TIMEOUT(*sent, 20000);
    WaitIdle();
    // Rows come sorted by path, with folders marked by a trailing slash, and the empty folder is
    // listed too.
    QCOMPARE(rows, (QStringList{"Holiday/", "Holiday/2019/", "Holiday/2019/b.jpg", "Holiday/a.jpg", "Holiday/empty/",
                                "notes.txt"}));
    QVERIFY2(described.startsWith(QStringLiteral("3 files in 3 folders, ")), qPrintable(described));
    // Two dropped items give the name "2 files.tar".
    QCOMPARE(named, QStringLiteral("2 files.tar"));
    QTRY_COMPARE(Window->LastBalloonTitle, QStringLiteral("Done!"));
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());
    std::string code;
    for (const auto& mail : Service->OutboxFiles())
        if (std::find(mailsBefore.begin(), mailsBefore.end(), mail) == mailsBefore.end())
            code = test::TReferenceService::PickupCode(mail);
    QVERIFY(!code.empty());
    QCOMPARE(Window->LastBalloonText, QStringLiteral("File \"2 files.tar\" successfully uploaded. Pickup code: %1")
                                          .arg(QString::fromStdString(code)));
    QCOMPARE(Service->Transfer(code).Subject, std::string("2 files"));

    FormHooks().PickFileID = [code](std::string& id, std::string&) {
        id = code;
        return true;
    };
    Window->alMainUpdate();
    Window->findChild<QAction*>(QStringLiteral("ADownloadFile"))->trigger();
    WaitIdle();
    QCOMPARE(Prompts, 0);  // sent without a password
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());
    const std::string folder = Env->Home() + "/in/2 files";
    QVERIFY(ReadFile(folder + "/Holiday/a.jpg") == photo);
    QVERIFY(ReadFile(folder + "/Holiday/2019/b.jpg") == small);
    QCOMPARE(ReadFile(folder + "/notes.txt"), std::string("remember the towels\n"));
    QVERIFY(fs::is_directory(folder + "/Holiday/empty"));
    // The tar went once unpacked; the folder is what the file manager shows.
    std::vector<std::string> left;
    // Only the unpacked folder remains in the download folder; no tar file is left beside it.
    for (const auto& e : fs::directory_iterator(Env->Home() + "/in")) left.push_back(e.path().filename().string());
    QCOMPARE(left, std::vector<std::string>{"2 files"});
    // The space in the folder name is percent-encoded in the URL the file manager is asked to
    // show.
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(shown).find("file://" + Env->Home() + "/in/2%20files") != std::string::npos,
                             10000);
    QVERIFY(ReadFile(shown).find("org.freedesktop.FileManager1.ShowItems") != std::string::npos);
}

void MainWindowE2ETest::wrongPasswordIsAskedAgain() {
    const std::string source = Env->Home() + "/film.bin";
    const std::string content = RandomContent(200 * 1024 + 3, 11);
    { std::ofstream(source, std::ios::binary) << content; }
    Drop(source);
    QTRY_COMPARE_WITH_TIMEOUT(Window->LastBalloonTitle, QStringLiteral("Done!"), 120000);
    WaitIdle();
    const std::string code = SentCode();

    Passwords = {"not it", "nor this"};
    FormHooks().PickFileID = [code](std::string& id, std::string&) {
        id = code;
        return true;
    };
    Window->alMainUpdate();
    Window->findChild<QAction*>(QStringLiteral("ADownloadFile"))->trigger();
    // Asked until the right one: no error box, no crash dialog.
    QTRY_VERIFY_WITH_TIMEOUT(Prompts == 3 && Registry().TransferManager->GetState() == tmsIdle, 120000);
    WaitIdle();
    QTRY_COMPARE(Window->Notifier()->LastTitle, QStringLiteral("File received"));
    QVERIFY2(Env->Boxes.empty(), Env->Boxes.empty() ? "" : Env->Boxes[0].Text.c_str());
    QCOMPARE(CrashDialogs, 0);
    QVERIFY(ReadFile(Env->Home() + "/in/film.bin") == content);
}

void MainWindowE2ETest::brokenOffPickupGoesOnAfterRetry() {
    const std::string source = Env->Home() + "/long.bin";
    const std::string content = RandomContent(24 * 64 * 1024 + 5, 13);  // 25 chunks
    { std::ofstream(source, std::ios::binary) << content; }
    Drop(source);
    QTRY_COMPARE_WITH_TIMEOUT(Window->LastBalloonTitle, QStringLiteral("Done!"), 120000);
    WaitIdle();
    const std::string code = SentCode();

    // The service stops once a few chunks are in: the test stops it while
    // the chunk threads wait, so that no thread of the transfer still holds
    // the service when Retry starts it again.
    std::atomic<int> chunks{0};
    std::atomic<bool> stopAsked{false};
    std::promise<void> stopped;
    std::shared_future<void> serviceStopped = stopped.get_future().share();
    // Counts downloads whose names start with "CHUNK". From the sixth on, stopAsked is set and
    // that Get and every later Get blocks until the test has stopped the service. After set_value
    // those waits return at once, and the released threads reach a stopped service.
    Ftp->BeforeGet = [&chunks, &stopAsked, serviceStopped](const std::string& name) {
        if (name.rfind("CHUNK", 0) == 0 && ++chunks == 6) stopAsked = true;
        if (stopAsked) serviceStopped.wait();
    };
    const std::string chosen = Env->Home() + "/chosen";
    fs::create_directories(chosen);
    FormHooks().PickFileID = [code, chosen](std::string& id, std::string& folder) {
        id = code;
        folder = chosen;
        return true;
    };
    int getsBeforeRetry = 0;
    // Only the Retry/Cancel box is handled here: it restarts the service and records the download
    // count before answering Retry. Any other box gets its default button.
    Env->Answer = [&](const uitest::TShownBox& box) {
        if ((box.Flags & mbButtonsMask) != mbRetryCancel) return DefaultMessageBoxButton(box.Flags);
        Service->Restart();
        getsBeforeRetry = Ftp->Gets;
        return int(idRetry);
    };
    Window->alMainUpdate();
    Window->findChild<QAction*>(QStringLiteral("ADownloadFile"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(stopAsked.load(), 120000);
    // Stopped before the blocked threads are released, so their downloads fail against the stopped
    // service.
    Service->Stop();
    stopped.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!Env->Boxes.empty(), 120000);
    WaitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(Window->Notifier()->LastTitle, QStringLiteral("File received"), 120000);
    WaitIdle();
    // Cleared because the hook captures locals by reference that end with this function.
    Ftp->BeforeGet = nullptr;

    // Exactly one box is expected: the Retry offer.
    QCOMPARE(Env->Boxes.size(), std::size_t(1));
    const QString said = QString::fromStdString(Env->Boxes[0].Text);
    QVERIFY2(said.startsWith(QStringLiteral("The pickup of \"long.bin\" failed.\n")), qPrintable(said));
    QVERIFY2(
        said.contains(QRegularExpression(QStringLiteral(
            "\n\nKept [0-9]+ of 25 chunks; pick up the same code again to continue.\nRetry picks it up again now.$"))),
        qPrintable(said));
    QCOMPARE(CrashDialogs, 0);
    // Went on in the chosen folder with the chunks already there.
    QVERIFY(ReadFile(chosen + "/long.bin") == content);
    // The default download folder stays unused because the pick named its own folder.
    QVERIFY(!fs::exists(Env->Home() + "/in/long.bin"));
    // After Retry, fewer than 26 downloads must complete, so chunks kept before the stop are not
    // all fetched again.
    QVERIFY2(Ftp->Gets - getsBeforeRetry < 25 + 1, qPrintable(QString::number(Ftp->Gets - getsBeforeRetry)));
}

void MainWindowE2ETest::closingDuringAnUploadCancelsIt() {
    const std::string source = Env->Home() + "/big.bin";
    { std::ofstream(source, std::ios::binary) << RandomContent(2 * 1024 * 1024, 3); }
    // Each store waits 150 ms. 2 MiB makes 32 chunks of 64 KiB over 2 threads, about 16 rounds or
    // roughly 2.4 s, which leaves time for the second drop and the close.
    Ftp->DelayMs = 150;
    Drop(source);
    QTRY_VERIFY_WITH_TIMEOUT(Registry().TransferManager->GetTransferred() > 0, 60000);

    // A second drop while it runs is refused.
    Drop(source);
    // The second drop, made while the first transfer runs, is refused with a message box.
    QTRY_COMPARE(Env->Boxes.size(), std::size_t(1));
    QCOMPARE(Env->Boxes[0].Text, std::string("Another file is currently transferring. Please, try again later..."));

    // Answers Yes to the warning box that closing shows.
    Env->Answer = [](const uitest::TShownBox&) { return int(idYes); };
    // close() returns true only if the window accepted being closed.
    QVERIFY(Window->close());
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
    QCOMPARE(Env->Boxes[1].Caption, std::string("Warning!"));
    WaitIdle();
    // Cancelled: no balloon and no error message.
    QVERIFY(Window->LastBalloonTitle.isEmpty());
    // No error box appears beyond the refusal and the warning.
    QCOMPARE(Env->Boxes.size(), std::size_t(2));
}

int main(int argc, char** argv) {
    // A QApplication is created by hand, and the test object is run through qExec.
    QApplication app(argc, argv);
    MainWindowE2ETest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowE2ETest.moc"
