// The desktop program: hand-over to a running instance, the services, the
// windows, the event loop.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>

#include "app/uCompositionRoot.h"
#include "app/uErrorHandler.h"
#include "app/uInstallHandover.h"
#include "app/uKeptCancelNotices.h"
#include "app/uServiceRegistry.h"
#include "app/uUserInteractionsHandOff.h"
#include "base/uLogger.h"
#include "ui/uBrevantApplication.h"
#include "ui/uDesktopNotifier.h"
#include "ui/uForms.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "ui/uSingleInstance.h"
#include "ui/ufrmQzMain.h"
#include "utils/uApplication.h"
#include "utils/uUserInteractions.h"

using namespace brevant;

namespace {

// The shaped window needs a platform where a client places its own windows
// and keeps them on top: X11 (also through XWayland) when both are there.
void PreferX11() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}

// --help and --version go to standard output; a failed write is a failure.
int PrintAndExit(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "Brevant: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

// What a start hands over, or what the window opens at once: the files and
// folders as absolute paths (the running program has a folder of its own),
// else the pickup request, else nothing.
QStringList RequestOf(const TProgramArguments& arguments) {
    QStringList paths;
    for (const auto& file : arguments.Files)
        paths.push_back(QFileInfo(QFile::decodeName(QByteArray::fromStdString(file))).absoluteFilePath());
    if (paths.isEmpty() && arguments.Pickup) paths.push_back(QString::fromLatin1(PickupRequest));
    return paths;
}

void OpenPickup(TfrmQzMain& main) {
    // Queued: the dialog runs its own loop, which must not start inside the hand-over.
    QMetaObject::invokeMethod(
        &main,
        [&main] {
            QAction* pickup = main.Action("ADownloadFile");
            const bool canPickUp = pickup && pickup->isEnabled();
            CreateLogger("Brevant")->Print(canPickUp ? "Opening \"Pickup file...\" (--pickup)"
                                                     : "Not opening \"Pickup file...\" during a transfer (--pickup)");
            if (canPickUp) pickup->trigger();
        },
        Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
    const TProgramArguments arguments = ParseProgramArguments(std::vector<std::string>(argv, argv + argc));
    switch (arguments.Action) {
        case TProgramArguments::paRun: break;
        case TProgramArguments::paHelp: return PrintAndExit(ProgramUsageText());
        case TProgramArguments::paVersion: return PrintAndExit(ProgramVersionText());
        case TProgramArguments::paUsageError:
            std::fprintf(stderr, "Brevant: %s\nTry \"Brevant --help\".\n", arguments.Error.c_str());
            return 2;
    }
    // Only Qt's own options go to Qt; the file and ours are handled here.
    std::vector<std::string> qtArguments = arguments.QtArguments;
    std::vector<char*> qtArgv;
    for (auto& a : qtArguments) qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArguments.size());

    PreferX11();
    InitializeProcessObjects();
    QGuiApplication::setDesktopFileName(QStringLiteral("brevant"));
    TBrevantApplication app(qtArgc, qtArgv.data());
    QCoreApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ProgramVersion()));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/brevant.png")));
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything writes the settings or the log.
    try {
        PrepareUserFolders();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Brevant: %s\n", e.what());
        QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle), QString::fromUtf8(e.what()));
        return 1;
    }

    if (arguments.Installed) {
        try {
            RunInstallationHandover();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Brevant: taking over the earlier installation failed: %s\n", e.what());
        }
    }

    const QStringList request = RequestOf(arguments);
    const QStringList first = request == QStringList{QString::fromLatin1(PickupRequest)} ? QStringList() : request;
    TSingleInstance instance;
    switch (instance.Acquire(request)) {
        case TSingleInstance::soFirst: break;
        case TSingleInstance::soHandedOver: return 0;
        case TSingleInstance::soFailed:
            std::fprintf(stderr, "Brevant is already running but does not answer.\n");
            return 1;
    }

    InstallFormHooks();
    InstallQtFrontEnd();
    TCompositionOptions options;
    options.CreateImageProvider = [] { return std::make_shared<TResImageProvider>(); };
    options.CreateUserInteractions = [] { return FormHooks().CreateUserInteractions(); };
    ComposeServices(options);

    // Before anything can fail, the wizard's pickup included.
    TBrevantApplication::InstallErrorHandlers(&TfrmQzMain::ReportError);
    int result = 0;
    const TfrmQzMain::TFirstStart firstStart = TfrmQzMain::RunFirstStart();
    {
        std::unique_ptr<TfrmQzMain> main;
        // Ends before the window and after the UI thread has stopped serving,
        // which its thread may be waiting for.
        std::unique_ptr<TCancelNoticeRound> cancelNotices;
        if (firstStart.Result != frrCancel) {
            main = std::make_unique<TfrmQzMain>(first);
            if (firstStart.Result == frrDownloadFile) main->StartPickup(firstStart.DownloadFileID);
            if (FormHooks().CreateLongLivedForms) FormHooks().CreateLongLivedForms(main.get());
            TfrmQzMain* window = main.get();
            QObject::connect(&instance, &TSingleInstance::MessageReceived, window, [window](const QStringList& paths) {
                if (paths == QStringList{QString::fromLatin1(PickupRequest)}) {
                    window->HandOver(QStringList());
                    OpenPickup(*window);
                } else {
                    window->HandOver(paths);
                }
            });
            QObject::connect(&app, &QGuiApplication::commitDataRequest, window, &TfrmQzMain::CommitDataRequest);
            window->show();
            if (arguments.Pickup && first.isEmpty()) OpenPickup(*window);
            // Cancel notices the service missed in an earlier run go now.
            cancelNotices = std::make_unique<TCancelNoticeRound>(
                [shown = QPointer<TfrmQzMain>(window)](const TPendingCancel& notice) {
                    RunOnUiThread([&] {
                        if (shown && shown->Notifier())
                            shown->Notifier()->Notify(QStringLiteral("Upload cancelled"),
                                                      QString::fromStdString(TCancelNotices::DeliveredText(notice)));
                    });
                });
            result = app.exec();
        }
        // Workers still waiting for the window get their answer now.
        StopUiThreadWork();
        if (auto* handOff = dynamic_cast<TUserInteractionsHandOff*>(Registry().UserInteractions.get()))
            handOff->Shutdown();
        TBrevantApplication::InstallErrorHandlers(nullptr);
    }
    ClearRegistry();
    return result;
}
