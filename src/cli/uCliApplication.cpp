/*
 * Command-line front end. Run parses the arguments and answers help and version on its own;
 * otherwise Execute prepares the folders, composes the services and dispatches to one command
 * method, and Decompose then tears everything down whether the command failed or not. Transfers go
 * through RunTransfer, which starts the work on engine threads and keeps this thread in
 * ServeTransfer's loop, serving progress, Ctrl-C, password prompts and queued message boxes.
 * Errors become text and a failing exit status, and CheckStdout turns a lost write to standard
 * output into a failure.
 */
#include "cli/uCliApplication.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/uCompositionRoot.h"
#include "app/uErrorHandler.h"
#include "app/uInstallHandover.h"
#include "app/uPickupUseCase.h"
#include "app/uSendUseCase.h"
#include "app/uServiceRegistry.h"
#include "app/uTransferHistory.h"
#include "app/uUserInteractionsHandOff.h"
#include "app/uUserTexts.h"
#include "base/uLogger.h"
#include "base/uStrings.h"
#include "base/uTimeCounter.h"
#include "cli/uCliProgress.h"
#include "codecs/uCUDA.h"
#include "net/uUserInfoService.h"
#include "transfer/uTransferErrors.h"
#include "transfer/uTransferManager.h"
#include "transfer/uTransferSpeedMeter.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"
#include "utils/uUtils.h"

namespace fs = std::filesystem;

namespace brevant::cli {

namespace {

// Shown by the commands that need a stored user name when the settings have none.
const char* NoAccountText =
    "You did not provide Brevant account information. Run \"brevant-cli login\" or \"brevant-cli register\" "
    "first.";

// This helper and WebService raise EUserError instead of returning null, so a command that needs a
// missing service stops with a readable message.
TAppSettings& Settings() {
    auto settings = Registry().AppSettings;
    if (!settings) throw EUserError("The settings are not available.");
    return *settings;
}

std::shared_ptr<IWebService> WebService() {
    auto service = Registry().WebService;
    if (!service) throw EUserError("The web service is not available.");
    return service;
}

}  // namespace

TCliApplication::TCliApplication(std::shared_ptr<ITerminal> terminal) : FTerminal(std::move(terminal)) {}

TCliApplication::~TCliApplication() { Decompose(); }

// Say goes to the terminal and is muted by --quiet. Out goes to standard output and is never
// muted, because it carries results such as the pickup code.
void TCliApplication::Say(const std::string& text) {
    if (!FQuiet) FTerminal->Say(text);
}

void TCliApplication::Out(const std::string& text) { WriteOut(text + "\n"); }

// errno can be 0 after a failed stdio call, so EIO stands in as the reason in that case.
void TCliApplication::WriteOut(const std::string& text) {
    // The first failure's reason is kept: later writes may fail without one.
    if ((std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) && FStdoutError == 0)
        FStdoutError = errno ? errno : EIO;
}

// A final flush, then a check of both the recorded error and the stream's error flag. ExitOK turns
// into ExitFailed; any other status is kept, so a usage or interrupt code still shows.
int TCliApplication::CheckStdout(int status) {
    if (std::fflush(stdout) != 0 && FStdoutError == 0) FStdoutError = errno ? errno : EIO;
    if (FStdoutError == 0 && !std::ferror(stdout)) return status;
    // A result that went nowhere (the pickup code into a full disk) is a failure.
    FTerminal->Say(std::string("brevant-cli: cannot write to standard output: ") +
                   std::strerror(FStdoutError ? FStdoutError : EIO));
    return status == ExitOK ? ExitFailed : status;
}

// A usage error returns ExitUsage before anything is composed. Help and version are written before
// the prompter or any settings exist, so they work even where the user folders cannot be used.
int TCliApplication::Run(const std::vector<std::string>& args) {
    TCliOptions options;
    try {
        options = ParseCommandLine(args);
    } catch (const EUsageError& e) {
        FTerminal->Say(std::string("brevant-cli: ") + e.what() + "\nTry \"brevant-cli --help\".");
        return ExitUsage;
    }
    if (options.Command == TCliCommand::Help) {
        WriteOut(UsageText());
        return CheckStdout(ExitOK);
    }
    if (options.Command == TCliCommand::Version) {
        WriteOut(VersionText(ProgramVersion()));
        return CheckStdout(ExitOK);
    }
    FQuiet = options.Quiet;
    // The prompter and FQuiet must be in place before Execute, because commands and the hand-off
    // callback use them.
    FPrompter = std::make_unique<TCliPrompter>(FTerminal, options.PasswordFile);
    int status = ExitFailed;
    try {
        status = Execute(options);
    } catch (...) {
        // The exception is logged (an EAbort is not) and then turned into text. An empty text
        // prints nothing, but the status is still ExitFailed.
        auto error = std::current_exception();
        if (Log) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                // The log itself may be what failed (a full disk): the message still goes out.
                try {
                    if (!dynamic_cast<const EAbort*>(&e)) Log->Print("%s: %s", ExceptionClassName(e), e.what());
                } catch (...) {
                }
            } catch (...) {
            }
        }
        std::string text = ErrorText(error);
        if (!text.empty()) FTerminal->Say(text);
        status = ExitFailed;
    }
    // Runs on success and on failure. The destructor's later call then returns at once, because
    // FComposed is false by then.
    Decompose();
    return CheckStdout(status);
}

void TCliApplication::Compose(const TCliOptions& options) {
    if (!options.DeploymentFile.empty()) {
        std::error_code ec;
        // The error_code overload keeps a missing or unreadable path from throwing a filesystem
        // error, so the user gets this message instead.
        if (!fs::is_regular_file(options.DeploymentFile, ec))
            throw EUserError("Cannot read the deployment file \"" + options.DeploymentFile + "\"");
        SetDeployment(LoadDeploymentFile(options.DeploymentFile));
    }

    // The password prompt of an encrypted download, shown on the main thread.
    FHandOff = std::make_shared<TUserInteractionsHandOff>([this](std::string& password) {
        // The progress line is ended first so the prompt starts on a fresh line. An EAbort gives
        // up without a message. Any other Exception is kept in FPromptFailure, which RunTransfer
        // reports in place of the transfer's own error.
        if (FProgress) FProgress->Finish();
        try {
            FTerminal->Say("This file is protected with password");
            password = FPrompter->GetPassword("Password: ", false);
            return true;
        } catch (const EAbort&) {
            return false;
        } catch (const Exception& e) {
            FPromptFailure = e.what();
            return false;
        }
    });
    TCompositionOptions composition;
    // Every request for user interactions gets this same hand-off object, which is captured by
    // value.
    composition.CreateUserInteractions = [handOff = FHandOff]() -> std::shared_ptr<IUserInteractions> {
        return handOff;
    };
    // FComposed is set before the first composing call, so a throw part way through still gets
    // Decompose.
    FComposed = true;
    InitializeProcessObjects();
    ComposeServices(composition);
    Log = CreateLogger("TCliApplication");

    SetMessageBoxHandler([this](const std::string&, const std::string& text, unsigned flags) {
        // A message box asked from any thread runs through FMainThreadCalls, whose pending calls
        // ServeTransfer runs on this thread; the progress line is finished first so the box does
        // not continue it.
        return FMainThreadCalls.Call([&] {
            if (FProgress) FProgress->Finish();
            return FPrompter->AskMessageBox(text, flags);
        });
    });
    if (Registry().AppSettings) WriteStartupDefaults(*Registry().AppSettings);
    Log->Print("Command-line client started. Version: %s", ProgramVersion());
    if (auto cuda = Registry().CUDA)
        Log->Print("GPU cipher: %s (%s)", cuda->CanBeUsed() ? "available" : "not available", cuda->LastError());
}

void TCliApplication::Decompose() {
    if (!FComposed) return;
    FComposed = false;
    // The hand-off and both global handlers capture this, so they are shut down and cleared before
    // the logger and the registry go away.
    if (FHandOff) FHandOff->Shutdown();
    SetMessageBoxHandler({});
    SetErrorHandler({});
    Log.reset();
    ClearRegistry();
}

// The order matters: folders first, then the installation handover, then Compose. A command of
// None still composes, which writes the startup defaults, and returns ExitOK.
int TCliApplication::Execute(const TCliOptions& options) {
    // Before anything writes the settings or the log: a folder that cannot be
    // written is said plainly instead of failing half-way.
    PrepareUserFolders();
    if (options.Installed) RunInstallationHandover();
    FShowStats = options.Stats;
    Compose(options);
    switch (options.Command) {
        case TCliCommand::None: return ExitOK;
        case TCliCommand::Send: return Send(options);
        case TCliCommand::Pickup: return Pickup(options);
        case TCliCommand::Login: return Login(options);
        case TCliCommand::Register: return Register(options);
        case TCliCommand::Account: return Account();
        case TCliCommand::SettingsGet: return SettingsGet(options);
        case TCliCommand::SettingsSet: return SettingsSet(options);
        case TCliCommand::History: return History(options);
        case TCliCommand::Help:
        case TCliCommand::Version: return ExitOK;
    }
    return ExitOK;
}

// start gets a sink that stores the outcome under a mutex, since it may be called from an engine
// thread. end is shared, so a call that comes after this method returns still has a live target.
TTransferOutcome TCliApplication::RunTransfer(const std::function<void(TTransferOutcomeSink)>& start) {
    auto manager = Registry().TransferManager;
    if (!manager) throw EUserError("The transfer manager is not available.");

    struct TEnd {
        std::mutex Lock;
        std::optional<TTransferOutcome> Outcome;
    };
    auto end = std::make_shared<TEnd>();
    // Under --quiet the printer gets no stream, so nothing is drawn.
    TProgressPrinter progress(FQuiet ? nullptr : stderr, StderrIsTerminal(), StderrColumns);
    TTransferSpeedMeter meter(manager);
    bool canceled = false;
    // Cleared so that a failure from an earlier attempt of Pickup's retry loop does not carry
    // over.
    FPromptFailure.clear();
    {
        TTransferInterruptScope interruptScope;
        // A question from the transfer is served at once, not at the next
        // tick: a password read from a file otherwise waited up to a tenth
        // of a second in every encrypted pickup.
        auto wake = [manager] { manager->WakeWaiter(); };
        // The wake is set only for this transfer; TWakeEnd clears it on every way out of the
        // block, including a throw.
        FHandOff->SetRequestWake(wake);
        struct TWakeEnd {
            TUserInteractionsHandOff& HandOff;
            ~TWakeEnd() { HandOff.SetRequestWake(nullptr); }
        } wakeEnd{*FHandOff};
        FMainThreadCalls.BeginPump(wake);
        FProgress = &progress;
        // FProgress points at a local, so if start refuses, the pump is ended and the pointer
        // cleared before the error goes on.
        try {
            // The engine's threads leave Ctrl-C to this one.
            TBlockInterruptScope block;
            start([end](const TTransferOutcome& outcome) {
                std::lock_guard lock(end->Lock);
                end->Outcome = outcome;
            });
        } catch (...) {
            // Refused: nothing runs that needs serving.
            FMainThreadCalls.EndPump();
            FProgress = nullptr;
            throw;
        }
        // The meter starts only once start has accepted the transfer.
        meter.Start();
        canceled = ServeTransfer(*manager, progress, meter);
        FMainThreadCalls.EndPump();
        FProgress = nullptr;
        progress.Finish();
        // What the transfer said as it ended ("kept 37 of 52 chunks; ...").
        for (const auto& notice : manager->TakeNotices()) Say(notice);
    }
    // Also after a failure: where the time went up to it.
    if (FShowStats) SayTimings();

    // The outcome is ranked: Done wins over a cancel; otherwise a cancel or Ctrl-C makes it
    // Cancelled; then a prompt failure beats the transfer's error. For example, a password file
    // that could not be read reports that reason rather than the failed download.
    std::lock_guard lock(end->Lock);
    if (!end->Outcome) throw EUserError("The transfer ended without finishing.");
    TTransferOutcome outcome = *end->Outcome;
    // A cancel that came too late leaves a finished transfer: that is reported.
    if (outcome.Result == TTransferResult::Done) return outcome;
    if (canceled || Interrupted()) outcome.Result = TTransferResult::Cancelled;
    if (outcome.Result == TTransferResult::Cancelled) return outcome;
    if (!FPromptFailure.empty()) throw EUserError(FPromptFailure);
    if (outcome.Error) std::rethrow_exception(outcome.Error);
    throw EUserError("The transfer ended without finishing.");
}

// Loops until WaitForIdle reports the manager idle, waking at least every 100 ms. The first Ctrl-C
// cancels once, and later ones are ignored. Returns whether it canceled.
bool TCliApplication::ServeTransfer(ITransferManager& manager, TProgressPrinter& progress, TTransferSpeedMeter& meter) {
    bool canceled = false;
    // The progress line's tick, between which the prompt and the questions are served.
    while (!manager.WaitForIdle(std::chrono::milliseconds(100))) {
        if (Interrupted() && !canceled) {
            canceled = true;
            progress.Finish();
            Say("Canceling the transfer...");
            manager.Cancel();
            FHandOff->CancelPending();
        }
        // A pending question ends the progress line so the prompt gets its own line.
        if (FHandOff->HasPendingRequest()) progress.Finish();
        // A retry note gets a line of its own; the progress line follows it.
        for (const auto& notice : manager.TakeNotices()) {
            progress.Finish();
            Say(notice);
        }
        FHandOff->Idle();
        // Queued main-thread calls, such as message boxes, run here on this thread.
        FMainThreadCalls.RunPending();
        auto state = manager.GetState();
        // Progress is not redrawn after a cancel, so "Canceling the transfer..." stays the last
        // line; it is also not drawn while the manager is idle.
        if (!canceled && state != tmsIdle)
            progress.Show(state, GetProgressPercent(manager.GetTotalBytes(), manager.GetTransferred()),
                          meter.GetSpeedAsStr(), meter.GetTimeRemainingAsStr());
    }
    return canceled;
}

void TCliApplication::SayTimings() {
    auto counter = Registry().TimeCounter;
    if (!counter) return;
    std::string text = "Timings:";
    for (const auto& line : TimingLines(*counter))
        text += "\n  " + line.Label + ": " + std::to_string(line.Milliseconds) + " ms";
    // Written with FTerminal directly, so --stats prints even under --quiet.
    FTerminal->Say(text + "\n  " + SavedTimeText(*counter));
}

int TCliApplication::Send(const TCliOptions& options) {
    auto& settings = Settings();
    std::string userName = settings.GetString(keys::UserName);
    // A send needs a stored account; an empty user name stops it before the files are read.
    if (userName.empty()) throw EUserError(NoAccountText);

    // Several files, or a folder, go as one tar: listed and measured now, so
    // that an unreadable file stops the send before anything is asked.
    const TSendSelection selection = SelectSendSources(ResolveSendSources(options.Files));
    TUploadFileInfo info;
    SetSendSource(info, selection);
    // Recipients are joined with CRLF: "a@x" and "b@y" give "a@x\r\nb@y".
    for (const auto& to : options.To) info.Recipients += (info.Recipients.empty() ? "" : "\r\n") + to;
    if (selection.Tar) {
        Say("Sending " + SendSelectionSummary(selection) + " as \"" + selection.Name + "\" (" +
            FormatFileSize(selection.Size) + ")");
        SayLeftOut(selection.Skipped);
    }

    // The cost against the balance, as the send dialog shows it.
    const TSendCost cost = PriceSend(UserInfoService(), info.Recipients, info.FileSize);
    Say("Required: " + FormatCredits(cost.Required) + ", balance: " + FormatCredits(cost.Balance));
    CheckSendCost(cost);

    const std::string shownName = selection.Name;
    info.Subject = options.HasSubject ? options.Subject : DefaultSendSubject(selection);
    info.Message = options.HasMessage ? options.Message : DefaultSendMessage;
    info.Billing = options.Billing;
    info.UsePassword = options.Encrypt;
    if (options.Encrypt) info.Password = FPrompter->GetPassword("Password: ", true);
    info.ChunkProcessorName = SendCodecName(options.Encrypt);

    Log->Print("DoSend(%s)",
               selection.Tar ? selection.Paths.front() + (selection.Paths.size() > 1 ? " ..." : "") : info.FileName);
    TTransferOutcome outcome;
    try {
        // An EAbort passes on untouched. Any other failure first says which file was not sent,
        // then passes on.
        outcome = RunTransfer([&](TTransferOutcomeSink onEnd) { StartSend(*Registry().TransferManager, info, onEnd); });
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        Say("The file \"" + shownName + "\" was not sent.");
        throw;
    }
    if (outcome.Result == TTransferResult::Cancelled) {
        Say("Transfer canceled.");
        return ExitInterrupted;
    }
    Say("File \"" + shownName + "\" successfully uploaded. Pickup code:");
    // The pickup code goes to standard output even under --quiet, so a script can capture it on
    // its own.
    Out(outcome.PickupCode);
    return ExitOK;
}

void TCliApplication::SayLeftOut(const std::vector<std::string>& skipped) {
    // A few by name; a folder full of links should not flood the terminal.
    constexpr std::size_t Named = 10;
    // For example, 13 skipped entries give 10 named lines plus "... and 3 more left out".
    for (std::size_t i = 0; i < skipped.size() && i < Named; ++i)
        Say("Left out (a link or special file): " + skipped[i]);
    if (skipped.size() > Named) Say("... and " + std::to_string(skipped.size() - Named) + " more left out");
}

int TCliApplication::Pickup(const TCliOptions& options) {
    // --dir names the folder of this pickup only; the stored download folder stays.
    const std::string folder = PickupFolderFor(Settings(), options.Dir);
    TTransferOutcome outcome;
    // Each attempt starts a whole new transfer. Only EWrongPassword loops back, and only while the
    // prompter can ask again; any other error leaves the loop.
    for (;;) {
        try {
            outcome = RunTransfer([&](TTransferOutcomeSink onEnd) {
                StartPickup(*Registry().TransferManager, options.FileID, folder, onEnd, !options.NoUnpack);
            });
            break;
        } catch (const EWrongPassword& e) {
            // A password typed at the terminal may be typed again; one from a
            // file would only fail the same way. What was kept is used again.
            if (!FPrompter->CanAskAgain()) throw;
            // Written with FTerminal directly, so the retry request shows even under --quiet.
            FTerminal->Say(std::string(e.what()) + " Please, enter it again.");
        }
    }
    if (outcome.Result == TTransferResult::Cancelled) {
        Say("Transfer canceled.");
        return ExitInterrupted;
    }
    if (outcome.Unpacked) {
        Say("Files received into:");
        Out(outcome.FilePath);
        return ExitOK;
    }
    Say("File received:");
    Out(outcome.FilePath);
    // The notices said why the files stayed in their tar.
    return outcome.UnpackError.empty() ? ExitOK : ExitFailed;
}

// The password is always prompted, and the other fields are prompted only when not given as
// options. The account is checked with the service before anything is stored, so a failed login
// leaves the settings as they were.
int TCliApplication::Login(const TCliOptions& options) {
    std::string userName = options.UserName.empty() ? FPrompter->AskField("User name: ") : options.UserName;
    std::string password = FPrompter->GetPassword("Password: ", false);
    std::string email = options.EMail.empty() ? FPrompter->AskField("E-mail address: ") : options.EMail;
    const char* blank = "These fields can't be blank!";
    if (userName.empty()) throw EUserError(std::string(blank) + "\nGive the user name with --user.");
    if (password.empty()) throw EUserError(blank);
    if (email.empty()) throw EUserError(std::string(blank) + "\nGive the e-mail address with --email.");
    if (!IsValidEmail(email)) throw EUserError("Your E-mail address seems invalid");

    try {
        WebService()->GetAccountInfo(userName, password);
    } catch (const EWebServiceError& e) {
        // The wizard shows the service's protocol failures in a warning box.
        throw EUserError(e.what());
    }
    auto& settings = Settings();
    settings.SetString(keys::UserName, userName);
    settings.SetString(keys::Password, password);
    settings.SetString(keys::EMail, email);
    Say("Account information saved");
    return ExitOK;
}

int TCliApplication::Register(const TCliOptions& options) {
    TQzoNewAccountInfo account;
    account.FirstName = options.FirstName.empty() ? FPrompter->AskField("First name: ") : options.FirstName;
    account.LastName = options.LastName.empty() ? FPrompter->AskField("Last name: ") : options.LastName;
    account.UserName = options.UserName;
    // Given "Ann" and "Lee", the suggestion is "ann_lee", and an empty answer takes it. Without
    // both name parts the plain prompt is used, and the check below rejects an empty answer.
    if (account.UserName.empty() && !account.FirstName.empty() && !account.LastName.empty()) {
        std::string suggested = LowerCase(account.FirstName) + "_" + LowerCase(account.LastName);
        account.UserName = FPrompter->AskField("Brevant user name (" + suggested + "): ");
        if (account.UserName.empty()) account.UserName = suggested;
    } else if (account.UserName.empty()) {
        account.UserName = FPrompter->AskField("Brevant user name: ");
    }
    account.Password = FPrompter->GetPassword("Password: ", true);
    account.Email = options.EMail.empty() ? FPrompter->AskField("E-mail address: ") : options.EMail;
    // Checked only after every prompt, so the user is asked for everything before one missing
    // field stops the command.
    for (const std::string* field :
         {&account.FirstName, &account.LastName, &account.UserName, &account.Password, &account.Email})
        if (field->empty()) throw EUserError("You need to fill all fields");
    if (!IsValidEmail(account.Email)) throw EUserError("Your E-mail address seems invalid");

    try {
        WebService()->RegisterNewAccount(account);
    } catch (const EWebServiceError& e) {
        throw EUserError(e.what());
    }
    auto& settings = Settings();
    settings.SetString(keys::UserName, account.UserName);
    settings.SetString(keys::Password, account.Password);
    settings.SetString(keys::EMail, account.Email);
    Say("User name: " + account.UserName);
    Say("Account information saved");
    return ExitOK;
}

int TCliApplication::Account() {
    std::string userName = Settings().GetString(keys::UserName);
    if (userName.empty()) throw EUserError(NoAccountText);
    auto& accounts = UserInfoService();
    // The refresh is synchronous; a non-empty LastError afterwards means it failed and stops the
    // command.
    accounts.SyncRefresh();
    if (!accounts.LastError().empty()) throw EUserError(accounts.LastError());
    TQzoAccountInfo account = accounts.Account();
    Out("User name: " + userName);
    Out("Balance: " + FormatCredits(account.CreditsCount));
    Out("Signed up: " + account.SignupDateStr);
    // The same fallback as the credit cost.
    std::int64_t bytesPerCredit = account.BytesPerCredit > 0 ? account.BytesPerCredit : 209715200;
    Out("Bytes per credit: " + std::to_string(bytesPerCredit) + " (" + FormatFileSize(bytesPerCredit) + ")");
    return ExitOK;
}

int TCliApplication::SettingsGet(const TCliOptions& options) {
    std::string value = Settings().GetString(options.Key);
    // The stored password is never shown.
    if (LowerCase(options.Key) == "password" && !value.empty()) value = "[FILTERED]";
    Out(value);
    return ExitOK;
}

int TCliApplication::SettingsSet(const TCliOptions& options) {
    Settings().SetString(options.Key, options.Value);
    return ExitOK;
}

int TCliApplication::History(const TCliOptions& options) {
    const auto entries = TTransferHistory(TTransferHistory::DefaultPath()).Read();
    if (options.Json) {
        std::string array = "[";
        // One entry per line inside a JSON array: two entries give "[{...},\n {...}]", and no
        // entries give "[]".
        for (std::size_t i = 0; i < entries.size(); ++i)
            array += (i ? ",\n " : "") + TTransferHistory::ToJsonLine(entries[i]);
        Out(array + "]");
        return ExitOK;
    }
    // This goes through Say, so under --quiet an empty history leaves standard output empty.
    if (entries.empty()) Say("No transfers yet.");
    for (const auto& e : entries) {
        std::string line = LocalTimeText(e.Ended) + "  " + TransferKindName(e.Kind) + "  " +
                           TransferResultName(e.Result) + "  " + (e.PickupCode.empty() ? "-" : e.PickupCode) + "  " +
                           (e.FilePath.empty() ? e.FileName : e.FilePath) + " (" + FormatFileSize(e.Size) + ")";
        // Only send entries list their recipients, joined with ", ".
        if (e.Kind == brevant::TTransferKind::Send && !e.Recipients.empty()) {
            line += " to ";
            for (std::size_t i = 0; i < e.Recipients.size(); ++i) line += (i ? ", " : "") + e.Recipients[i];
        }
        Out(line);
        if (!e.ErrorText.empty()) Out("    " + e.ErrorText);
        if (!e.Notice.empty()) Out("    " + e.Notice);
    }
    return ExitOK;
}

}  // namespace brevant::cli
