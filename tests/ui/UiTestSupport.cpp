#include "UiTestSupport.h"

#include <cstdlib>

#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "ui/uForms.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "utils/uUtils.h"

namespace brevant::uitest {

TUiEnvironment::TUiEnvironment(const std::function<void(const std::string& home)>& prepare) {
    setenv(DataFolderVariable, FHome.path().toLocal8Bit().constData(), 1);
    if (prepare) prepare(FHome.path().toStdString() + "/");
    ClearRegistry();
    MutedModules().Clear();
    FormHooks() = TFormHooks();
    InitializeProcessObjects();
    TCompositionOptions options;
    options.CreateImageProvider = [] { return std::make_shared<TResImageProvider>(); };
    ComposeServices(options);
    // The start-up defaults would make a download folder in the real documents folder.
    Registry().AppSettings->SetString(keys::DownloadDir, FHome.path().toStdString());
    StartUiThreadWork();
    InstallQtFrontEnd();
    SetUiMessageBox([this](const std::string& caption, const std::string& text, unsigned flags) {
        Boxes.push_back({caption, text, flags});
        return Answer ? Answer(Boxes.back()) : DefaultMessageBoxButton(flags);
    });
}

TUiEnvironment::~TUiEnvironment() {
    SetUiMessageBox(nullptr);
    SetMessageBoxHandler(nullptr);
    SetSoundPlayer(nullptr);
    FormHooks() = TFormHooks();
    ClearRegistry();
    unsetenv(DataFolderVariable);
}

std::shared_ptr<TFakeTransferManager> TUiEnvironment::UseFakeTransferManager() {
    auto fake = std::make_shared<TFakeTransferManager>();
    Registry().TransferManager = fake;
    return fake;
}

std::string TUiEnvironment::Home() const { return FHome.path().toStdString(); }

}  // namespace brevant::uitest
