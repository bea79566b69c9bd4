/*
 * Builds and tears down the test fixtures declared in the header. TUiEnvironment points the data
 * folder variable at a temporary folder, clears state left over from earlier tests, composes the
 * services, then installs the Qt front end and a message box hook that records each box. TServices
 * makes only the logger, address book and settings, all on files in its own temporary folder.
 * TScriptedMessages answers message boxes from a queue of buttons. Each destructor removes the
 * hooks its constructor set, because those hooks capture this.
 */
#include "UiTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "base/uFileLogger.h"
#include "base/uLogger.h"
#include "ui/uForms.h"
#include "ui/uQtFrontEnd.h"
#include "ui/uResImageProvider.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uIniAppSettingsProvider.h"
#include "utils/uUtils.h"

namespace brevant::uitest {

TUiEnvironment::TUiEnvironment(const std::function<void(const std::string& home)>& prepare) {
    // Set first, so prepare and the composition below already see the temporary folder.
    setenv(DataFolderVariable, FHome.path().toLocal8Bit().constData(), 1);
    // prepare gets the folder with a trailing slash, e.g. "/tmp/abc" is passed as "/tmp/abc/".
    if (prepare) prepare(FHome.path().toStdString() + "/");
    // Registry, muted modules and form hooks may hold state from an earlier environment, so they
    // are reset before composing.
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
    // Each box is recorded before it is answered; Answer, when set, sees the recorded entry,
    // otherwise the default button for flags is returned.
    SetUiMessageBox([this](const std::string& caption, const std::string& text, unsigned flags) {
        Boxes.push_back({caption, text, flags});
        return Answer ? Answer(Boxes.back()) : DefaultMessageBoxButton(flags);
    });
}

TUiEnvironment::~TUiEnvironment() {
    // The hooks are removed before the registry is cleared; the message box lambda captures this
    // and must not run after destruction.
    SetUiMessageBox(nullptr);
    SetMessageBoxHandler(nullptr);
    SetSoundPlayer(nullptr);
    FormHooks() = TFormHooks();
    ClearRegistry();
    unsetenv(DataFolderVariable);
}

// The registry and the caller share the fake, so the test drives state and ends transfers through
// the returned pointer.
std::shared_ptr<TFakeTransferManager> TUiEnvironment::UseFakeTransferManager() {
    auto fake = std::make_shared<TFakeTransferManager>();
    Registry().TransferManager = fake;
    return fake;
}

std::string TUiEnvironment::Home() const { return FHome.path().toStdString(); }

TServices::TServices() {
    auto& r = Registry();
    // Log reads this same file back.
    r.LoggerService = std::make_shared<TFileLoggerService>(Path(QStringLiteral("Brevant.log")).toStdString());
    SetLoggerService(r.LoggerService);
    r.AddressBook = std::make_shared<TIniAddressBook>(SettingsFile());
    r.AppSettings =
        std::make_shared<TAppSettings>(std::make_shared<TIniAppSettingsProvider>(SettingsFile(), "Brevant"));
}

TServices::~TServices() {
    SetLoggerService(nullptr);
    ClearRegistry();
}

std::string TServices::Log() const {
    std::ifstream in(Path(QStringLiteral("Brevant.log")).toStdString(), std::ios::binary);
    std::stringstream text;
    // Copies the whole file; if it cannot be opened, nothing is inserted and the result is empty.
    text << in.rdbuf();
    return text.str();
}

TScriptedMessages::TScriptedMessages() {
    // Each box is recorded, then answered with the front of the queue; once the queue is empty,
    // the default button for flags is used.
    SetMessageBoxHandler([this](const std::string&, const std::string& text, unsigned flags) {
        FAsked.push_back({text, flags});
        if (FAnswers.empty()) return DefaultMessageBoxButton(flags);
        const int answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    });
}

// Removes the handler, whose lambda captures this.
TScriptedMessages::~TScriptedMessages() { SetMessageBoxHandler({}); }

}  // namespace brevant::uitest
