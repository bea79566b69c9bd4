#pragma once
// How the main window reaches the other windows of the program. Each entry is
// filled by the window that serves it (see uForms.cpp); an empty entry means
// that window is not part of this build, and the main window carries on
// without it.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/uWebService.h"

class QWidget;

namespace brevant {

class IUserInteractions;

enum TFirsRunResult {
    frrRegistered,
    frrDownloadFile,
    frrCancel
};
enum TExceptionAction {
    eaSendReport,
    eaSkip
};

struct TFormHooks {
    // The send-file dialog: Info comes with FileName (one file or folder) or
    // FilePaths (several); true when the user sends.
    std::function<bool(TUploadFileInfo& Info)> SendFile;
    // What "Send file..." (one or several files) and "Send folder..." ask
    // for: the paths chosen, none when the user cancels. Empty entries ask
    // with the standard file dialogs.
    std::function<std::vector<std::string>(QWidget* Parent)> ChooseFilesToSend;
    std::function<std::string(QWidget* Parent)> ChooseFolderToSend;
    // The pickup dialog: true with the file ID and the folder chosen for this
    // pickup when the user starts a download.
    std::function<bool(std::string& FileID, std::string& Folder)> PickFileID;
    // The crash dialog for an error that is neither the user's nor the network's.
    std::function<TExceptionAction(const std::exception_ptr& Error)> ExecuteExceptionDialog;
    // The feedback dialog; Error may be empty (no exception attached).
    std::function<void(const std::exception_ptr& Error)> RunFeedback;
    // The registry's UserInteractions entry, and its turn on the main window's tick.
    std::function<std::shared_ptr<IUserInteractions>()> CreateUserInteractions;
    std::function<void()> UserInteractionsIdle;
    // The first-run wizard, run when no account is stored; DownloadFileID is
    // set for frrDownloadFile.
    std::function<TFirsRunResult(std::string& DownloadFileID)> RunFirstRunWizard;
    // The long-lived windows, made after the main window in this order:
    // settings, debug console, update form, pickup dialog.
    std::function<void(QWidget* MainWindow)> CreateLongLivedForms;
    std::function<void()> ShowSettings;
    // The settings on their account page, where one signs in or registers.
    std::function<void()> ShowAccountSettings;
    std::function<void()> ShowDebugConsole;
    std::function<void()> ShowUpdates;
    std::function<void()> CheckForUpdates;
};

TFormHooks& FormHooks();

// Fills the entries with the windows built into this program.
void InstallFormHooks();

}  // namespace brevant
