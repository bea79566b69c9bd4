// The desktop program: hand-over to a running instance, the services, the
// windows, the event loop.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QSessionManager>

#include "app/uCompositionRoot.h"
#include "app/uErrorHandler.h"
#include "app/uInstallHandover.h"
#include "app/uServiceRegistry.h"
#include "app/uUserInteractionsHandOff.h"
#include "ui/uBrevantApplication.h"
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

}  // namespace

int main(int argc, char** argv) {
    PreferX11();
    InitializeProcessObjects();
    QGuiApplication::setDesktopFileName(QStringLiteral("brevant"));
    TBrevantApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ProgramVersion()));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/brevant.png")));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments();
    QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    // A relative path names a file in the folder this process started in,
    // which a running instance does not know.
    if (!first.isEmpty() && first != QLatin1String("/installed") && QFileInfo(first).isRelative())
        first = QFileInfo(first).absoluteFilePath();
    if (first == QLatin1String("/installed")) {
        try {
            RunInstallationHandover();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Brevant: taking over the earlier installation failed: %s\n", e.what());
        }
    }

    TSingleInstance instance;
    switch (instance.Acquire(first)) {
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
        if (firstStart.Result != frrCancel) {
            main = std::make_unique<TfrmQzMain>(first);
            if (firstStart.Result == frrDownloadFile) main->StartPickup(firstStart.DownloadFileID);
            if (FormHooks().CreateLongLivedForms) FormHooks().CreateLongLivedForms(main.get());
            QObject::connect(&instance, &TSingleInstance::MessageReceived, main.get(), &TfrmQzMain::HandOver);
            QObject::connect(&app, &QGuiApplication::commitDataRequest, main.get(), &TfrmQzMain::CommitDataRequest);
            main->show();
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
