#include "UiTestSupport.h"

#include <fstream>
#include <sstream>

#include "core/uAddressBook.h"
#include "core/uAppSettings.h"
#include "core/uFileLogger.h"
#include "core/uIniAppSettingsProvider.h"
#include "core/uServiceRegistry.h"
#include "utils/uUtils.h"

namespace brevant::uitest {

TServices::TServices() {
    auto& r = Registry();
    r.LoggerService = std::make_shared<TFileLoggerService>(Path(QStringLiteral("Brevant.log")).toStdString());
    r.AddressBook = std::make_shared<TIniAddressBook>(SettingsFile());
    r.AppSettings = std::make_shared<TAppSettings>(std::make_shared<TIniAppSettingsProvider>(SettingsFile(), "Brevant"));
}

TServices::~TServices() { ClearRegistry(); }

std::string TServices::Log() const {
    std::ifstream in(Path(QStringLiteral("Brevant.log")).toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TScriptedMessages::TScriptedMessages() {
    SetMessageBoxHandler([this](const std::string&, const std::string& text, unsigned flags) {
        FAsked.push_back({text, flags});
        if (FAnswers.empty()) return DefaultMessageBoxButton(flags);
        const int answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    });
}

TScriptedMessages::~TScriptedMessages() { SetMessageBoxHandler({}); }

}  // namespace brevant::uitest
