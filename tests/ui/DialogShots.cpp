// Shows one of the dialogs with sample content and saves a picture of the
// whole screen: DialogShots <window> <file.png>. Used by scripts/screenshots.sh.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "UiTestSupport.h"
#include "app/uServiceRegistry.h"
#include "base/uExceptions.h"
#include "ui/ufrmAddressBook.h"
#include "ui/ufrmException.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmPassword.h"
#include "ui/ufrmSendFile.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"

using namespace brevant;

namespace {

// Builds an account source whose callbacks report a finished load with no error, 12 credits and a
// cost of 2 for any size, and whose refresh does nothing, so the send dialog shows a settled cost
// with no service behind it.
TAccountInfoSource SampleAccount() {
    TAccountInfoSource s;
    s.Loading = [] { return false; };
    s.LastError = [] { return std::string(); };
    s.Credits = [] { return std::int64_t(12); };
    s.RequiredCredits = [](std::int64_t) { return std::int64_t(2); };
    s.StartRefresh = [] {};
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Exactly a window name and an output file are required; anything else prints the usage and
    // exits with 2, the same code an unknown window name gets below.
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: DialogShots "
                     "sendfile|sendfile-password|pickup|password|addressbook|addressbook-editor|exception FILE.png\n");
        return 2;
    }
    const QString which = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // Kept alive for the whole of main: its Path() names the scratch files written below.
    uitest::TServices services;
    auto& r = Registry();
    r.AppSettings->SetString(keys::DownloadDir, "/home/alex/My Downloads");
    r.AddressBook->AddContact("Alex Morgan", "alex.morgan@example.org");
    r.AddressBook->AddContact("Priya Raman", "priya@example.com");
    r.AddressBook->AddContact("Jonas Berg", "jonas.berg@example.net");
    // Two contacts in two vCard versions; the file's path is then stored in the settings. If the
    // open fails nothing is written and close() does nothing.
    QFile vcf(services.Path("team.vcf"));
    if (vcf.open(QIODevice::WriteOnly))
        vcf.write(
            "BEGIN:VCARD\nVERSION:4.0\nFN:Mia Chen\nEMAIL:mia.chen@example.org\nEND:VCARD\n"
            "BEGIN:VCARD\nVERSION:3.0\nFN:Support Desk\nEMAIL:support@example.org\nEND:VCARD\n");
    vcf.close();
    r.AppSettings->SetString(keys::AddressBookVCard, services.Path("team.vcf").toStdString());
    // 3 * 1024 * 1024 + 200000 = 3345728 bytes, so the send dialog shows a size a little above 3
    // MiB.
    QFile sample(services.Path("Quarterly report 2026.pdf"));
    if (sample.open(QIODevice::WriteOnly)) sample.write(QByteArray(3 * 1024 * 1024 + 200000, 'x'));
    sample.close();

    // Owns whichever dialog is chosen; an unknown name returns before anything is shown.
    std::unique_ptr<QWidget> window;
    // Matches both "sendfile" and "sendfile-password".
    if (which.startsWith("sendfile")) {
        auto* dlg = new TfrmSendFile(SampleAccount());
        dlg->SetFileName(sample.fileName());
        // findChild looks widgets up by object name and is dereferenced at once, so each named
        // child must exist in the dialog.
        dlg->findChild<QPlainTextEdit*>("edTo")->setPlainText("priya@example.com\njonas.berg@example.net");
        if (which == "sendfile-password") {
            dlg->findChild<QCheckBox*>("chUsePassword")->setChecked(true);
            dlg->findChild<QLineEdit*>("edPassword")->setText("correct horse");
        }
        // Invoked directly, before the event loop runs, so its effect is already in place when the
        // picture is taken.
        dlg->tmrUpdateCostTimer();
        window.reset(dlg);
    } else if (which == "pickup") {
        auto* dlg = new TfrmFileIDPicker;
        dlg->findChild<QLineEdit*>("edFileId")->setText("Q7XK-2M9D-4HTB");
        window.reset(dlg);
    } else if (which == "password") {
        window.reset(new TfrmPassword);
    } else if (which.startsWith("addressbook")) {
        auto* dlg = new TfrmAddressBook;
        auto* list = dlg->findChild<QTreeWidget*>("lvContacts");
        // Checks and selects the second child of the first top-level item, which must exist for
        // this line not to fail.
        list->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);
        list->topLevelItem(0)->child(1)->setSelected(true);
        if (which == "addressbook-editor") {
            // Page 1 of the stacked widget is filled with one contact's name and address.
            dlg->findChild<QStackedWidget*>("pcAddressBook")->setCurrentIndex(1);
            dlg->findChild<QLineEdit*>("edName")->setText("Priya Raman");
            dlg->findChild<QLineEdit*>("edEmail")->setText("priya@example.com");
        }
        window.reset(dlg);
    } else if (which == "exception") {
        auto* dlg = new TfrmException;
        dlg->SetError(EConvertError("'12x' is not a valid integer value"));
        window.reset(dlg);
    } else {
        std::fprintf(stderr, "unknown window %s\n", argv[1]);
        return 2;
    }
    window->show();
    // Stays 1 unless the picture is saved.
    int status = 1;
    // The 800 ms wait lets the window be mapped and painted before the screen is grabbed.
    QTimer::singleShot(800, [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        QPixmap shot = screen->grabWindow(0);
        // Grabbing window 0 takes the whole screen; a null or narrower-than-10-pixel result falls
        // back to the widget's own rendering.
        if (shot.isNull() || shot.size().width() < 10) shot = window->grab();
        status = shot.save(output) ? 0 : 1;
        app.quit();
    });
    // Returns once the timer has called quit(); status then holds the save result.
    app.exec();
    return status;
}
