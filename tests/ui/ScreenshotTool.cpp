// Saves a picture of every window and page of the program, as the screen
// shows it, into the folder given: ui_screenshots <folder> [gpu-library].
// Run by scripts/screenshots.sh on an X server with a compositing manager;
// every part works in a throw-away data folder.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "base/uExceptions.h"
#include "codecs/uCUDA.h"
#include "ui/uBrevantApplication.h"
#include "ui/uCustomShape.h"
#include "ui/ufrmAddressBook.h"
#include "ui/ufrmButtons.h"
#include "ui/ufrmDebugConsole.h"
#include "ui/ufrmException.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmHistory.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmProxySettings.h"
#include "ui/ufrmQzMain.h"
#include "ui/ufrmSendFile.h"
#include "ui/ufrmSettings.h"
#include "ui/ufrmWizard.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uIniAppSettingsProvider.h"

using namespace brevant;

namespace {

// The output folder from the first argument; both save helpers join picture names to it, so main
// sets it before any part runs.
QString Folder;

// Prints each saved path on standard output and each failure on standard error; a failed save does
// not stop the run, and the next picture is still taken.
void Saved(const QString& path, bool ok) {
    if (ok)
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
}

// The screen as the compositor shows it, around a window.
void SaveScreen(const QString& name, const QRect& area) {
    // Waits 400 ms while events are processed, so pending paints reach the screen first;
    // grabWindow with window id 0 then takes that rectangle of the whole screen, including the
    // frame and anything lying over the window.
    QTest::qWait(400);  // a few frames, and the compositor's turn
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(Folder).filePath(name + QStringLiteral(".png"));
    Saved(path, shot.save(path));
}

// The frame geometry includes the window manager's border and title bar, and the margin grows it
// on every side: a 300×200 frame at (420, 260) becomes 348×248 at (396, 236).
QRect Around(const QWidget* w, int margin = 24) {
    return w->frameGeometry().adjusted(-margin, -margin, margin, margin);
}

// The window alone, as it renders itself.
void SaveWindow(QWidget* window, const QString& name) {
    // QWidget::grab renders the widget itself into a pixmap, with no frame and nothing from the
    // compositor; show and raise come first so the widget is laid out.
    window->show();
    window->raise();
    // Five passes of the event loop let the layout and deferred updates from show settle; no wait
    // for exposure is needed, because grab does not read the screen.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = QDir(Folder).filePath(name + QStringLiteral(".png"));
    Saved(path, window->grab().save(path));
}

// Pictures the main window idle, in three transfer states, with its tray menu open, and moved to
// the screen corner, each state set directly on a fake transfer manager.
void MainWindow() {
    // The environment lives until the function returns, so the fake manager and the settings
    // written below stay in place for every picture of the main window.
    uitest::TUiEnvironment env;
    // tm is changed directly between pictures, and SaveScreen's 400 ms wait is the only time the
    // window gets to show each new state.
    auto tm = env.UseFakeTransferManager();
    Registry().AppSettings->SetString(keys::UserName, "someone");
    Registry().AppSettings->SetBool(keys::NoSound, true);

    TfrmQzMain main;
    main.show();
    // Placed away from the corner so Around's margins stay on the screen; the snapped picture
    // later moves it to (0, 0).
    main.move(420, 260);
    // A window that never shows only gives a warning; the picture is still saved, so the run goes
    // on.
    if (!QTest::qWaitForWindowExposed(&main)) qWarning("main window not shown");
    SaveScreen(QStringLiteral("main-idle"), Around(&main));

    tm->State = tmsUploading;
    // Sizes in bytes: 100 << 20 is 104,857,600 (100 MiB) and 37 << 20 is 38,797,312, a ratio of 37
    // %.
    tm->Total = 100 << 20;
    tm->Transferred = 37 << 20;
    SaveScreen(QStringLiteral("main-uploading"), Around(&main));
    // Notices stay set until replaced, so the retrying picture is the upload plus a notice, and
    // the resuming one changes both the state and the notice.
    tm->Notices = {"retrying chunk 3 (try 2 of 4)"};
    SaveScreen(QStringLiteral("main-retrying"), Around(&main));
    tm->State = tmsDwnoading;
    tm->Notices = {"resuming: 117 of 240 chunks already here"};
    SaveScreen(QStringLiteral("main-resuming"), Around(&main));
    // The tray menu picture is taken in the uploading state, and the state then returns to idle
    // for the snapped picture.
    tm->State = tmsUploading;

    // The menu opens 120 px right of and 60 px below the window's top-left, mapped to screen
    // coordinates; the picture covers the union of both padded rectangles, so neither is cut.
    main.pmTray()->popup(main.mapToGlobal(QPoint(120, 60)));
    if (!QTest::qWaitForWindowExposed(main.pmTray())) qWarning("menu not shown");
    SaveScreen(QStringLiteral("main-menu"), Around(&main).united(Around(main.pmTray())));
    main.pmTray()->hide();
    tm->State = tmsIdle;

    main.move(0, 0);  // snapped to the corner of the work area
    // A fixed 240×220 rectangle at the screen origin is taken here, since Around would start at
    // -24 and reach off the screen.
    SaveScreen(QStringLiteral("main-snapped"), QRect(0, 0, 240, 220));
    main.hide();
}

// Never loading, no error, 12 credits, and 2 credits per copy whatever size is passed, so the cost
// panels in the pictures always show the same figures.
TAccountInfoSource SampleAccount() {
    TAccountInfoSource s;
    s.Loading = [] { return false; };
    s.LastError = [] { return std::string(); };
    s.Credits = [] { return std::int64_t(12); };
    s.RequiredCredits = [](std::int64_t) { return std::int64_t(2); };
    s.StartRefresh = [] {};
    return s;
}

// The dialogs of sending and picking up, with sample content.
void Dialogs() {
    // The services live until Dialogs returns, and Path gives names inside their folder, where
    // every sample file below is made.
    uitest::TServices services;
    auto& r = Registry();
    r.AppSettings->SetString(keys::DownloadDir, "/home/alex/Downloads");
    r.AddressBook->AddContact("Alex Morgan", "alex.morgan@example.org");
    r.AddressBook->AddContact("Priya Raman", "priya@example.com");
    r.AddressBook->AddContact("Jonas Berg", "jonas.berg@example.net");
    // Two vCards of different versions go into a file whose path then becomes the address book's
    // vCard setting, so the address book pictures load those contacts too.
    QFile vcf(services.Path(QStringLiteral("team.vcf")));
    if (vcf.open(QIODevice::WriteOnly))
        vcf.write(
            "BEGIN:VCARD\nVERSION:4.0\nFN:Mia Chen\nEMAIL:mia.chen@example.org\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nFN:Support Desk\nEMAIL:support@example.org\nEND:VCARD\n");
    vcf.close();
    r.AppSettings->SetString(keys::AddressBookVCard, services.Path(QStringLiteral("team.vcf")).toStdString());
    QFile sample(services.Path(QStringLiteral("Quarterly report 2026.pdf")));
    // 3 × 1024 × 1024 + 200000 is 3,345,728 bytes, just past 3 MiB; the history picture uses the
    // same figure for the sent file.
    if (sample.open(QIODevice::WriteOnly)) sample.write(QByteArray(3 * 1024 * 1024 + 200000, 'x'));
    sample.close();

    // Takes ownership of each dialog: it is shown, waited on, pictured with its frame and margin,
    // hidden, and destroyed when the lambda returns, so only one dialog is on screen at a time.
    const auto shoot = [](std::unique_ptr<QWidget> window, const QString& name) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("%s not shown", qPrintable(name));
        SaveScreen(QStringLiteral("dialog-") + name, Around(window.get()));
        window->hide();
    };
    // Two passes: the plain dialog, then the same content with the password box ticked and a
    // password typed.
    for (const bool password : {false, true}) {
        auto dlg = std::make_unique<TfrmSendFile>(SampleAccount());
        dlg->SetFileName(sample.fileName());
        dlg->findChild<QPlainTextEdit*>(QStringLiteral("edTo"))
            ->setPlainText(QStringLiteral("priya@example.com\njonas.berg@example.net"));
        if (password) {
            dlg->findChild<QCheckBox*>(QStringLiteral("chUsePassword"))->setChecked(true);
            dlg->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("correct horse"));
        }
        // The cost timer's handler is called directly instead of waiting for the timer, so the
        // cost panel is filled before the picture.
        dlg->tmrUpdateCostTimer();
        shoot(std::move(dlg), password ? QStringLiteral("sendfile-password") : QStringLiteral("sendfile"));
    }
    {
        // A file that is gone: said at once, and Send is greyed.
        auto dlg = std::make_unique<TfrmSendFile>(SampleAccount());
        // This name is never created in the services folder, so the dialog shows its missing-file
        // state with five recipients.
        dlg->SetFileName(services.Path(QStringLiteral("Budget 2025 (final).xlsx")));
        dlg->findChild<QPlainTextEdit*>(QStringLiteral("edTo"))
            ->setPlainText(QStringLiteral("priya@example.com\njonas.berg@example.net\nalex.morgan@example.org\n"
                                          "mia.chen@example.org\nsupport@example.org"));
        dlg->tmrUpdateCostTimer();
        shoot(std::move(dlg), QStringLiteral("sendfile-missing-file"));
    }
    {
        // Several files and a folder in one transfer.
        QDir(services.Path(QString())).mkpath(QStringLiteral("Site photos/March"));
        QStringList paths{sample.fileName()};
        for (const auto& [name, size] :
             {std::pair{"Site photos/March/north wall.jpg", 2400000}, std::pair{"Site photos/March/roof.jpg", 1900000},
              std::pair{"Site photos/notes.txt", 4200}, std::pair{"Invoice 0042.pdf", 88000}}) {
            // Each QFile closes as it leaves scope at the end of its iteration, so the bytes are
            // on disk before the dialog measures them.
            QFile part(services.Path(QString::fromUtf8(name)));
            if (part.open(QIODevice::WriteOnly)) part.write(QByteArray(size, 'y'));
        }
        // The folder itself is passed, not its files, beside the report and the invoice: three
        // entries shown as one transfer.
        paths << services.Path(QStringLiteral("Site photos")) << services.Path(QStringLiteral("Invoice 0042.pdf"));
        auto dlg = std::make_unique<TfrmSendFile>(SampleAccount());
        dlg->SetFiles(paths);
        dlg->findChild<QPlainTextEdit*>(QStringLiteral("edTo"))->setPlainText(QStringLiteral("priya@example.com"));
        dlg->tmrUpdateCostTimer();
        shoot(std::move(dlg), QStringLiteral("sendfile-several"));
    }
    {
        auto dlg = std::make_unique<TfrmFileIDPicker>();
        dlg->findChild<QLineEdit*>(QStringLiteral("edFileId"))->setText(QStringLiteral("Q7XK-2M9D-4HTB"));
        shoot(std::move(dlg), QStringLiteral("pickup"));
    }
    // The plain password prompt needs no setup, so the new dialog goes straight to shoot.
    shoot(std::make_unique<TfrmPassword>(), QStringLiteral("password"));
    {
        // Asked again after a wrong password.
        auto dlg = std::make_unique<TfrmPassword>();
        dlg->SetWrongBefore(true);
        shoot(std::move(dlg), QStringLiteral("password-wrong"));
    }
    // Two passes: the contact list, then the same list with the editor page, index 1 of the stack,
    // filled in.
    for (const bool editor : {false, true}) {
        auto dlg = std::make_unique<TfrmAddressBook>();
        // The vCard contacts come in off the UI thread.
        for (int i = 0; i < 3000 && dlg->LoadingVCard(); ++i) QTest::qWait(10);
        auto* list = dlg->findChild<QTreeWidget*>(QStringLiteral("lvContacts"));
        // Ticks and selects the second child of the first group, so the tree must already hold at
        // least two rows under that group.
        list->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);
        list->topLevelItem(0)->child(1)->setSelected(true);
        if (editor) {
            dlg->findChild<QStackedWidget*>(QStringLiteral("pcAddressBook"))->setCurrentIndex(1);
            dlg->findChild<QLineEdit*>(QStringLiteral("edName"))->setText(QStringLiteral("Priya Raman"));
            dlg->findChild<QLineEdit*>(QStringLiteral("edEmail"))->setText(QStringLiteral("priya@example.com"));
        }
        shoot(std::move(dlg), editor ? QStringLiteral("addressbook-editor") : QStringLiteral("addressbook"));
    }
    {
        auto dlg = std::make_unique<TfrmException>();
        // The exception dialog is given a conversion error with a sample message.
        dlg->SetError(EConvertError("'12x' is not a valid integer value"));
        shoot(std::move(dlg), QStringLiteral("exception"));
    }
}

// The history window with a few transfers of either kind.
void History() {
    uitest::TUiEnvironment env;
    // All four entries are appended at DefaultPath before the window is built on the same path, so
    // the window finds them when it loads.
    TTransferHistory history(TTransferHistory::DefaultPath());
    const auto now = std::chrono::system_clock::now();
    // Builds one entry: a send gets a documents path, two recipients and a subject, a pickup a
    // downloads path and folder; with minutesAgo 95, Ended is 95 minutes ago and Started 98.
    const auto add = [&](TTransferKind kind, const char* code, const char* file, std::int64_t size,
                         TTransferResult result, int minutesAgo, const char* error = "", const char* notice = "") {
        TTransferHistoryEntry e;
        e.Kind = kind;
        e.PickupCode = code;
        e.FileName = file;
        e.FilePath =
            std::string(kind == TTransferKind::Send ? "/home/alex/Documents/" : "/home/alex/Downloads/") + file;
        if (kind == TTransferKind::Pickup) e.Folder = "/home/alex/Downloads";
        if (kind == TTransferKind::Send) e.Recipients = {"priya@example.com", "jonas.berg@example.net"};
        e.Subject = kind == TTransferKind::Send ? "Quarterly figures" : "";
        e.Size = size;
        e.Ended = now - std::chrono::minutes(minutesAgo);
        e.Started = e.Ended - std::chrono::minutes(3);
        e.Result = result;
        e.ErrorText = error;
        e.Notice = notice;
        history.Append(e);
    };
    // 3,345,728 bytes, the same size as the sample file in the dialogs.
    add(TTransferKind::Send, "Q7XK2M9D", "Quarterly report 2026.pdf", 3345728, TTransferResult::Done, 180);
    // The failed pickup has both an error and a notice, and it is the row selected below.
    add(TTransferKind::Pickup, "H4TB8WQ2", "site-photos.zip", 734003200, TTransferResult::Failed, 95,
        "The connection to the storage server broke: Connection reset by peer",
        "kept 117 of 140 chunks; pick up the same code again to continue");
    // 2147483648 is 2^31, one past the largest 32-bit signed value, and fits because the size is
    // std::int64_t; the empty code gives a send without a pickup code.
    add(TTransferKind::Send, "", "holiday.mkv", 2147483648LL, TTransferResult::Cancelled, 40);
    add(TTransferKind::Pickup, "M2Z7C5RA", "contract-signed.pdf", 120432, TTransferResult::Done, 5);
    // The callback given to the window returns true whatever its two strings are.
    TfrmHistory window(TTransferHistory::DefaultPath(), [](const std::string&, const std::string&) { return true; });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("history not shown");
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("lvHistory"));
    // Goes through every row and makes current the one whose code column matches the failed
    // pickup, so the picture shows that entry selected.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(TfrmHistory::colCode) == QLatin1String("H4TB8WQ2"))
            list->setCurrentItem(list->topLevelItem(i));
    SaveScreen(QStringLiteral("history"), Around(&window));
}

// The settings dialog's pages, the wizard's, the proxy dialog and the debug console.
void SettingsAndConsole(const char* gpuLibrary) {
    // The temporary folder lives for the whole function; both variables point there with overwrite
    // on, so settings and configuration written by the windows land inside it.
    QTemporaryDir data;
    setenv("BREVANT_HOME", qPrintable(data.path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(data.path()), 1);
    // The registry is cleared before the new settings are installed and again at the end, so
    // nothing carries over from the earlier parts or beyond this one.
    ClearRegistry();
    auto settings = std::make_shared<TAppSettings>(
        std::make_shared<TIniAppSettingsProvider>(data.filePath("Settings.ini").toStdString(), "Brevant"));
    Registry().AppSettings = settings;
    settings->SetString(keys::UserName, "demo");
    settings->SetString(keys::EMail, "demo@example.org");
    settings->SetString(keys::DownloadDir, QDir::homePath().toStdString() + "/Downloads");
    settings->SetInt(keys::ThreadsCount, 4);
    // 5242880 bytes is 5 × 1,048,576, a chunk size of 5 MiB.
    settings->SetInt(keys::ChunkSize, 5242880);
    settings->SetString(keys::SndStartup, "camera_click");
    settings->SetString(keys::SndTransferStarted, "(None)");
    settings->SetString(keys::SndTransferFinished, "success");
    // A GPU library is loaded only when one is named on the command line; otherwise none is set
    // here.
    if (gpuLibrary) Registry().CUDA = std::make_shared<TCUDA>(gpuLibrary);

    {
        TfrmSettings form;
        form.Execute();
        // Pairs of shape object name and picture name; each shape is handed in turn to the same
        // mouse-down handler, as a click would, before the grab.
        const char* tabs[][2] = {{"shpAccount", "settings-account"},
                                 {"shpTweeks", "settings-tweaks"},
                                 {"shpAdvanced", "settings-advanced"},
                                 {"shpNVidia", "settings-gpu"},
                                 {"shpAboutUs", "settings-about"}};
        for (const auto& tab : tabs) {
            form.shpAccountMouseDown(form.findChild<TShape*>(QString::fromLatin1(tab[0])));
            SaveWindow(&form, QString::fromLatin1(tab[1]));
        }
        // Signed out: the account page offers to sign in or register.
        settings->SetString(keys::UserName, "");
        form.hide();
        form.Execute();
        form.ShowAccountPage();
        SaveWindow(&form, QStringLiteral("settings-account-signed-out"));
        settings->SetString(keys::UserName, "demo");
    }
    {
        TfrmWizard wizard;
        auto* pages = wizard.findChild<QStackedWidget*>(QStringLiteral("Wizard"));
        wizard.show();
        // The Next and Back update handlers run before each grab, so the buttons match the page
        // just set; picture names number the pages from 0.
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            wizard.ANextUpdate();
            wizard.ABackUpdate();
            SaveWindow(&wizard, QStringLiteral("wizard-page%1").arg(page));
        }
        pages->setCurrentIndex(TfrmWizard::pgAccount);
        wizard.ANextUpdate();
        wizard.ABackUpdate();
        // Next is run on the account page with its fields left blank, and the result is pictured.
        wizard.ANextExecute();
        SaveWindow(&wizard, QStringLiteral("wizard-page3-blank-fields"));
        // The wizard is shrunk to its minimum size and its first page pictured at that size.
        wizard.resize(wizard.minimumSize());
        pages->setCurrentIndex(TfrmWizard::pgHello);
        wizard.ANextUpdate();
        wizard.ABackUpdate();
        SaveWindow(&wizard, QStringLiteral("wizard-page0-smallest"));
    }
    {
        TfrmProxySettings proxy;
        proxy.Load();
        SaveWindow(&proxy, QStringLiteral("proxy-off"));
        proxy.findChild<QCheckBox*>(QStringLiteral("chkUseProxy"))->setChecked(true);
        // The click handler is called after setChecked, so whatever it changes for a ticked box is
        // in place before the fields are filled.
        proxy.chkUseProxyClick();
        proxy.findChild<QLineEdit*>(QStringLiteral("edProxyServer"))->setText(QStringLiteral("proxy.example.org"));
        proxy.findChild<QLineEdit*>(QStringLiteral("edProxyPort"))->setText(QStringLiteral("3128"));
        // adjustSize lets the dialog grow to fit what the ticked box shows.
        proxy.adjustSize();
        SaveWindow(&proxy, QStringLiteral("proxy-on"));
    }
    {
        TfrmDebugConsole console;
        console.Execute();
        auto* tabs = console.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        console.Button5Click();
        // Picture names for the tabs in order, picked by tab index in the loop below.
        const char* names[] = {"debug-web", "debug-misc", "debug-profiling", "debug-cuda"};
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            SaveWindow(&console, QString::fromLatin1(names[i]));
        }
    }
    ClearRegistry();
    unsetenv("BREVANT_HOME");
}

}  // namespace

int main(int argc, char** argv) {
    TBrevantApplication app(argc, argv);
    // Without a folder argument, the usage goes to standard error and the exit code is 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshots <folder> [gpu-library]\n");
        return 2;
    }
    Folder = QString::fromLocal8Bit(argv[1]);
    // mkpath makes the folder and any missing parents, and an existing folder is fine.
    QDir().mkpath(Folder);
    MainWindow();
    Dialogs();
    History();
    // An empty second argument counts as none, so no GPU library is loaded.
    SettingsAndConsole(argc > 2 && *argv[2] ? argv[2] : nullptr);
    return 0;
}
