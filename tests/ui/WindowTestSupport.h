#pragma once
// Shared pieces of the window tests: finding and working a form's controls,
// the program's services composed against a reference service, a private
// data folder and settings that remember the order of their writes, the
// application's error handler recording what reaches it, and answering a
// modal window that a handler opens.

#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/uCompositionRoot.h"
#include "utils/uAppSettings.h"
#include "utils/uUtils.h"

namespace brevant::test {

class TReferenceService;

// The control of that object name; a form without it ends the test program.
template <typename T>
T* Find(QWidget* form, const char* name) {
    T* child = form->findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("no control %s", name);
    return child;
}

// A click on the push button of that name.
void Click(QWidget* form, const char* button);

// Types into a field the way a user does, so that its change handlers run.
void Type(QWidget* form, const char* field, const QString& text);

// What the program does at start-up before its windows, against the service:
// its deployment, the data folder (and the XDG folders) in home, the services.
void ComposeFor(const TReferenceService& service, const TTempDir& home,
                const TCompositionOptions& options = TCompositionOptions());
// The registry, the deployment and the data folder given back.
void Decompose();

class TRecordingSettingsProvider : public IAppSettingsProvider {
public:
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    void SetValue(const std::string& key, const std::string& value) override;
    // Keys in the order they were written.
    std::vector<std::string> Writes() const;
    void ClearWrites();
    std::string Value(const std::string& key) const;
    bool Has(const std::string& key) const;

private:
    mutable std::mutex FLock;
    std::map<std::string, std::string> FValues;
    std::vector<std::string> FWrites;
};

struct TReportedError {
    std::string ClassName;
    std::string Message;
};

// What the sound routine was asked to play.
class TRecordingSoundPlayer : public ISoundPlayer {
public:
    void PlayFile(const std::string& path) override { Played.push_back("file:" + path); }
    void PlayBuiltIn(const std::string& name) override { Played.push_back("builtin:" + name); }
    std::vector<std::string> Played;
};

// One per test: BREVANT_HOME and XDG_CONFIG_HOME in a fresh folder, a clean
// registry with the recording settings and a quiet logger, the error handler.
class TUiEnvironment {
public:
    TUiEnvironment();
    ~TUiEnvironment();

    const TTempDir& Dir() const { return FDir; }
    std::shared_ptr<TRecordingSettingsProvider> Provider;
    std::shared_ptr<TAppSettings> Settings;
    std::vector<TReportedError> Errors() const;

private:
    TTempDir FDir;
    mutable std::mutex FLock;
    std::vector<TReportedError> FErrors;
};

// Waits (running the event loop) until a modal window appears, then runs
// `action` on it. Call before the code that opens it.
void WhenModalShows(std::function<void(QWidget*)> action, int timeoutMs = 10000);

// The text of a message box and a click on its default button.
QString AcceptMessageBox(QWidget* modal);

}  // namespace brevant::test
