// Saves a PNG of every window and page of the settings dialog, the first-run
// wizard, the proxy dialog and the debug console into the folder given as
// argument. Settings live in a throw-away data folder.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/uServiceRegistry.h"
#include "codecs/uCUDA.h"
#include "uCustomShape.h"
#include "ufrmDebugConsole.h"
#include "ufrmProxySettings.h"
#include "ufrmSettings.h"
#include "ufrmWizard.h"
#include "utils/uAppSettings.h"
#include "utils/uIniAppSettingsProvider.h"

using namespace brevant;

namespace {

// Set once from the first program argument, before any call to Save.
QString Folder;

// Shows and raises the window, then runs five rounds of event processing so layout and painting
// are done before the grab. A failed save is reported and the run goes on.
void Save(QWidget* window, const QString& name) {
    window->show();
    window->raise();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = QDir(Folder).filePath(name + QStringLiteral(".png"));
    if (!window->grab().save(path))
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // With no output folder given, it prints usage and exits with code 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshots <folder> [gpu-library]\n");
        return 2;
    }
    Folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(Folder);
    // The temporary folder is deleted when data goes out of scope at the end of main. Both
    // variables point into it, so the dialogs read and write only the throw-away settings.
    QTemporaryDir data;
    setenv("BREVANT_HOME", qPrintable(data.path()), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(data.path()), 1);
    auto settings = std::make_shared<TAppSettings>(
        std::make_shared<TIniAppSettingsProvider>(data.filePath("Settings.ini").toStdString(), "Brevant"));
    Registry().AppSettings = settings;
    // Fills the account, folders, bars and sounds, so every page has something to show.
    settings->SetString(keys::UserName, "demo");
    settings->SetString(keys::EMail, "demo@example.org");
    settings->SetString(keys::DownloadDir, QDir::homePath().toStdString() + "/Documents/My Downloads");
    settings->SetInt(keys::ThreadsCount, 4);
    settings->SetInt(keys::ChunkSize, 5242880);
    settings->SetString(keys::SndStartup, "camera_click");
    settings->SetString(keys::SndTransferStarted, "(None)");
    settings->SetString(keys::SndTransferFinished, "success");
    // An optional second argument loads that GPU library, so the GPU page can list devices.
    if (argc > 2) Registry().CUDA = std::make_shared<TCUDA>(argv[2]);

    {
        TfrmSettings form;
        form.Execute();
        const char* tabs[][2] = {{"shpAccount", "settings-account"},
                                 {"shpTweeks", "settings-tweaks"},
                                 {"shpAdvanced", "settings-advanced"},
                                 {"shpNVidia", "settings-gpu"},
                                 {"shpAboutUs", "settings-about"}};
        for (const auto& tab : tabs) {
            // Calls the tab handler directly with each tab shape, to switch the page before each
            // shot.
            form.shpAccountMouseDown(form.findChild<TShape*>(QString::fromLatin1(tab[0])));
            Save(&form, QString::fromLatin1(tab[1]));
        }
    }
    {
        TfrmWizard wizard;
        auto* pages = wizard.findChild<QStackedWidget*>(QStringLiteral("Wizard"));
        wizard.show();
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            // The two update handlers are run after each page switch and before the shot.
            wizard.ANextUpdate();
            wizard.ABackUpdate();
            Save(&wizard, QStringLiteral("wizard-page%1").arg(page));
        }
        pages->setCurrentIndex(TfrmWizard::pgAccount);
        wizard.ANextUpdate();
        wizard.ABackUpdate();
        // Runs Next on the account page with its fields empty, for the blank-fields shot.
        wizard.ANextExecute();
        Save(&wizard, QStringLiteral("wizard-page3-blank-fields"));
        // Shrinks the wizard to its minimum size for a shot of the first page.
        wizard.resize(wizard.minimumSize());
        pages->setCurrentIndex(TfrmWizard::pgHello);
        wizard.ANextUpdate();
        wizard.ABackUpdate();
        Save(&wizard, QStringLiteral("wizard-page0-smallest"));
    }
    {
        TfrmProxySettings proxy;
        proxy.Load();
        Save(&proxy, QStringLiteral("proxy-off"));
        proxy.findChild<QCheckBox*>(QStringLiteral("chkUseProxy"))->setChecked(true);
        // The click handler is called by hand after setChecked.
        proxy.chkUseProxyClick();
        proxy.findChild<QLineEdit*>(QStringLiteral("edProxyServer"))->setText(QStringLiteral("proxy.example.org"));
        proxy.findChild<QLineEdit*>(QStringLiteral("edProxyPort"))->setText(QStringLiteral("3128"));
        // Resizes the dialog to fit its contents before the second shot.
        proxy.adjustSize();
        Save(&proxy, QStringLiteral("proxy-on"));
    }
    {
        TfrmDebugConsole console;
        console.Execute();
        auto* tabs = console.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        // Runs before the tab loop, so every debug-console shot comes after it.
        console.Button5Click();
        const char* names[] = {"debug-web", "debug-misc", "debug-profiling", "debug-cuda"};
        // Each tab is saved under the name at its index in names.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            Save(&console, QString::fromLatin1(names[i]));
        }
    }
    return 0;
}
