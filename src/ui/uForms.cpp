/*
 * Fills the hook table of FormHooks with the program's own windows and keeps any entry already
 * set. CreateLongLivedForms makes the settings, debug console and update windows once, holds them
 * through QPointer so a deleted window reads as null, and deletes them when the main window is
 * destroyed. The other hooks run their dialogs on demand over the main window recorded there.
 */
#include "ui/uForms.h"

#include <QPointer>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "base/uExceptions.h"
#include "ui/uFormsUserInteractions.h"
#include "ui/uWindowPlacement.h"
#include "ui/ufrmAddressBook.h"
#include "ui/ufrmDebugConsole.h"
#include "ui/ufrmException.h"
#include "ui/ufrmFeedback.h"
#include "ui/ufrmFileIDPicker.h"
#include "ui/ufrmSendFile.h"
#include "ui/ufrmSettings.h"
#include "ui/ufrmUpdate.h"
#include "ui/ufrmWizard.h"

namespace brevant {

TFormHooks& FormHooks() {
    // Built on first use, so a hook set before InstallFormHooks is kept.
    static TFormHooks hooks;
    return hooks;
}

namespace {

// The long-lived windows; the main window's end takes them along.
struct TLongLivedForms {
    // Each pointer turns null when its window is destroyed, so every hook checks it before use.
    QPointer<QWidget> MainWindow;
    QPointer<TfrmSettings> Settings;
    QPointer<TfrmDebugConsole> DebugConsole;
    QPointer<TfrmUpdate> Update;
};

TLongLivedForms& Forms() {
    static TLongLivedForms forms;
    return forms;
}

// Null before CreateLongLivedForms and after the main window is gone; dialogs then get no parent.
QWidget* MainWindow() { return Forms().MainWindow.data(); }

void RunFeedbackFor(const std::exception_ptr& Error, QWidget* parent) {
    if (!Error) {
        TfrmFeedback::Execute(nullptr, parent);
        return;
    }
    try {
        // Rethrown only to reach its type; an error that is not a std::exception is reported as
        // "unknown" with empty text.
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        TfrmFeedback::ExecuteForError(ExceptionClassName(e), e.what(), parent);
    } catch (...) {
        TfrmFeedback::ExecuteForError("unknown", "", parent);
    }
}

void CreateLongLivedForms(QWidget* mainWindow) {
    auto& forms = Forms();
    forms.MainWindow = mainWindow;
    // Top-level windows of their own, not children drawn inside the shaped main window.
    forms.Settings = new TfrmSettings(nullptr);
    forms.DebugConsole = new TfrmDebugConsole(nullptr);
    // Always made: it removes a finished installer left from an update.
    forms.Update = new TfrmUpdate(nullptr);
    // A check that finds a newer version brings the dialog up by itself: beside
    // the round window too, and above it while it stays on top.
    QObject::connect(forms.Update.data(), &TfrmUpdate::CheckFinished, forms.Update.data(), [] {
        auto* update = Forms().Update.data();
        QWidget* main = MainWindow();
        if (!update || !main || !update->isVisible() || update->parentWidget() == main) return;
        ui::OwnByMainWindow(update);
        ui::PlaceBesideMainWindow(update);
        update->show();
    });
    TfrmDebugConsole::SetAddressBookRunner([](std::vector<std::string>& addresses) {
        QStringList emails;
        for (const auto& address : addresses) emails << QString::fromStdString(address);
        // On cancel the addresses stay as they were; on OK the edited list replaces them.
        if (!TfrmAddressBook::Execute(emails, MainWindow())) return false;
        addresses.clear();
        for (const auto& email : emails) addresses.push_back(email.toStdString());
        return true;
    });
    TfrmFileIDPicker::SetTechSupportHandler([](QWidget* parent) { TfrmFeedback::Execute(nullptr, parent); });
    if (mainWindow) {
        // Clears the static callbacks first, then deletes the three windows; deleting one already
        // gone deletes null.
        QObject::connect(mainWindow, &QObject::destroyed, [] {
            auto& f = Forms();
            TfrmDebugConsole::SetAddressBookRunner({});
            TfrmFileIDPicker::SetTechSupportHandler({});
            delete f.Settings.data();
            delete f.DebugConsole.data();
            delete f.Update.data();
        });
    }
}

}  // namespace

void InstallFormHooks() {
    auto& h = FormHooks();
    // Each entry is set only while empty, so a test's own hook survives and a second call changes
    // nothing.
    if (!h.SendFile) h.SendFile = [](TUploadFileInfo& Info) { return TfrmSendFile::SendFile(Info); };
    if (!h.PickFileID) {
        h.PickFileID = [](std::string& FileID, std::string& Folder) {
            QString id, folder;
            const bool picked = TfrmFileIDPicker::PickFileID(id, MainWindow(), &folder);
            // Both outputs are written even when the user cancels.
            FileID = id.toStdString();
            Folder = folder.toStdString();
            return picked;
        };
    }
    if (!h.ExecuteExceptionDialog) {
        h.ExecuteExceptionDialog = [](const std::exception_ptr& Error) {
            try {
                std::rethrow_exception(Error);
            } catch (const std::exception& e) {
                return TfrmException::Execute(e, MainWindow());
            } catch (...) {
                // An error that is not a std::exception is shown as "unknown error".
                return TfrmException::Execute(std::runtime_error("unknown error"), MainWindow());
            }
        };
    }
    if (!h.RunFeedback) h.RunFeedback = [](const std::exception_ptr& Error) { RunFeedbackFor(Error, MainWindow()); };
    if (!h.CreateUserInteractions) h.CreateUserInteractions = [] { return std::make_shared<TFormsUserInteractions>(); };
    if (!h.UserInteractionsIdle) h.UserInteractionsIdle = [] { IdleUserInteractions(); };
    if (!h.RunFirstRunWizard) {
        h.RunFirstRunWizard = [](std::string& DownloadFileID) {
            TfrmWizard wizard(nullptr);
            const TFirsRunResult result = wizard.Execute();
            // DownloadFileID is changed only for frrDownloadFile.
            if (result == frrDownloadFile) DownloadFileID = wizard.DownloadFileID().toStdString();
            return result;
        };
    }
    if (!h.CreateLongLivedForms) h.CreateLongLivedForms = CreateLongLivedForms;
    if (!h.ShowSettings) {
        h.ShowSettings = [] {
            if (auto* settings = Forms().Settings.data()) settings->Execute(MainWindow());
        };
    }
    if (!h.ShowAccountSettings) {
        h.ShowAccountSettings = [] {
            if (auto* settings = Forms().Settings.data()) {
                settings->Execute(MainWindow());
                // The account page is chosen after Execute returns.
                settings->ShowAccountPage();
            }
        };
    }
    if (!h.ShowDebugConsole) {
        h.ShowDebugConsole = [] {
            if (auto* console = Forms().DebugConsole.data()) console->Execute();
        };
    }
    if (!h.ShowUpdates) {
        h.ShowUpdates = [] {
            if (auto* update = TfrmUpdate::Instance()) {
                // Placed only while hidden, so an open dialog keeps its place; each call still
                // starts a check.
                if (!update->isVisible()) {
                    ui::OwnByMainWindow(update);
                    ui::PlaceBesideMainWindow(update);
                }
                update->show();
                update->raise();
                update->activateWindow();
                update->CheckForUpdates();
            }
        };
    }
    if (!h.CheckForUpdates) {
        h.CheckForUpdates = [] {
            // Starts a check without showing the window.
            if (auto* update = TfrmUpdate::Instance()) update->CheckForUpdates();
        };
    }
}

}  // namespace brevant
