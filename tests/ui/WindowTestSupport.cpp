/*
 * Implements the shared window-test helpers. Controls are driven through QTest mouse and key
 * events so the widgets' own handlers run. ComposeFor and Decompose set up and give back the
 * registry, the deployment and the data-folder variable around a reference service, pointing the
 * folders at a temporary directory. TRecordingSettingsProvider keeps values in a map and logs each
 * written key under a mutex. TUiEnvironment installs an error handler that records each
 * exception's class name and message. WhenModalShows polls on a timer for the next visible modal
 * widget and hands it to a callback.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include <QLineEdit>
#include <QTest>

#include "ReferenceService.h"
#include "app/uErrorHandler.h"
#include "app/uServiceRegistry.h"
#include "base/uLogger.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

namespace brevant::test {

void Click(QWidget* form, const char* button) { QTest::mouseClick(Find<QPushButton>(form, button), Qt::LeftButton); }

// Focus, clear, then key clicks: unlike setText, typing emits textEdited, so handlers that react
// only to user edits run as they would for a person.
void Type(QWidget* form, const char* field, const QString& text) {
    auto* edit = Find<QLineEdit>(form, field);
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, text);
}

// The registry is cleared first so no service from a previous test survives. The variables are set
// before InitializeProcessObjects and ComposeServices so whatever they read from the environment
// points into home.
void ComposeFor(const TReferenceService& service, const TTempDir& home, const TCompositionOptions& options) {
    ClearRegistry();
    setenv(DataFolderVariable, home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    SetDeployment(LoadDeploymentFile(service.DeploymentIni()));
    InitializeProcessObjects();
    ComposeServices(options);
}

// Resets the registry, installs a default TDeployment and removes the data-folder variable.
void Decompose() {
    ClearRegistry();
    SetDeployment(TDeployment());
    unsetenv(DataFolderVariable);
}

// Reads are not logged; a missing key yields the caller's default.
std::string TRecordingSettingsProvider::GetValue(const std::string& key, const std::string& defaultValue) {
    std::lock_guard guard(FLock);
    auto it = FValues.find(key);
    return it == FValues.end() ? defaultValue : it->second;
}

// Every call appends the key, even when the value is unchanged, so writing one key twice shows it
// twice in Writes.
void TRecordingSettingsProvider::SetValue(const std::string& key, const std::string& value) {
    std::lock_guard guard(FLock);
    FValues[key] = value;
    FWrites.push_back(key);
}

// Returns a copy taken under the lock, so the caller can iterate while other writes go on.
std::vector<std::string> TRecordingSettingsProvider::Writes() const {
    std::lock_guard guard(FLock);
    return FWrites;
}

void TRecordingSettingsProvider::ClearWrites() {
    std::lock_guard guard(FLock);
    FWrites.clear();
}

// Unlike GetValue there is no default: a missing key gives an empty string, so use Has to tell
// missing from empty.
std::string TRecordingSettingsProvider::Value(const std::string& key) const {
    std::lock_guard guard(FLock);
    auto it = FValues.find(key);
    return it == FValues.end() ? std::string() : it->second;
}

bool TRecordingSettingsProvider::Has(const std::string& key) const {
    std::lock_guard guard(FLock);
    return FValues.count(key) != 0;
}

// The registry and muted modules are cleared before the recording settings are installed, so the
// new Settings is the only AppSettings a test sees.
TUiEnvironment::TUiEnvironment() {
    ClearRegistry();
    MutedModules().Clear();
    setenv("BREVANT_HOME", FDir.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", FDir.Path().c_str(), 1);
    Provider = std::make_shared<TRecordingSettingsProvider>();
    Settings = std::make_shared<TAppSettings>(Provider);
    Registry().AppSettings = Settings;
    // The handler rethrows to recover the exception's dynamic type. Anything not derived from
    // std::exception is recorded as class "unknown" with an empty message. The lock pairs with
    // Errors().
    SetErrorHandler([this](const std::exception_ptr& error, const std::string&) {
        TReportedError reported;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported = {ExceptionClassName(e), e.what()};
        } catch (...) {
            reported = {"unknown", ""};
        }
        std::lock_guard guard(FLock);
        FErrors.push_back(reported);
    });
}

// The handler captures this, so it is removed first, before the members it writes to are
// destroyed.
TUiEnvironment::~TUiEnvironment() {
    SetErrorHandler(nullptr);
    SetSoundPlayer(nullptr);
    ClearRegistry();
    unsetenv("BREVANT_HOME");
}

std::vector<TReportedError> TUiEnvironment::Errors() const {
    std::lock_guard guard(FLock);
    return FErrors;
}

// The timer is parented to qApp so it outlives the caller's scope. The counter sits in a
// shared_ptr because the non-mutable lambda cannot change its own captures. With timeoutMs 10000
// and 20 ms ticks, polling stops on the 501st empty tick, when waited reaches 10020.
void WhenModalShows(std::function<void(QWidget*)> action, int timeoutMs) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, timeoutMs, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // The timer is stopped before action runs, because action may click a button and run
            // nested event loops during which another tick would act on the modal again.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        *waited += 20;
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// A modal that is not a QMessageBox is closed and yields an empty string. The text is read before
// the click, since clicking may close the box.
QString AcceptMessageBox(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        modal->close();
        return QString();
    }
    const QString text = box->text();
    if (box->defaultButton())
        box->defaultButton()->click();
    else
        box->close();
    return text;
}

}  // namespace brevant::test
