#pragma once
// The command line of brevant-cli: commands, their options and the usage text.

#include <string>
#include <vector>

#include "base/uExceptions.h"

namespace brevant::cli {

// A command line that does not parse; exit status 2.
BREVANT_EXCEPTION(EUsageError, Exception);

enum class TCliCommand {
    None,  // only --installed was given
    Help,
    Version,
    Send,
    Pickup,
    Login,
    Register,
    Account,
    SettingsGet,
    SettingsSet,
    History,
};

struct TCliOptions {
    TCliCommand Command = TCliCommand::None;

    // Options every command takes.
    std::string DeploymentFile;  // --deployment
    std::string PasswordFile;    // --password-file; "-": standard input
    bool Installed = false;      // --installed / /installed: take an earlier install over first
    bool Stats = false;          // --stats (send, pickup): the timings after the transfer
    bool Quiet = false;          // --quiet, -q: errors and questions only, no progress or notes

    // send: the files and folders, as given
    std::vector<std::string> Files;
    std::vector<std::string> To;  // one address per entry, separators already split
    std::string Subject;
    bool HasSubject = false;
    std::string Message;
    bool HasMessage = false;
    std::string Billing;
    bool Encrypt = false;

    // pickup
    std::string FileID;  // as typed: no trimming
    std::string Dir;
    bool NoUnpack = false;  // --no-unpack: several files sent together stay one tar

    // login, register
    std::string UserName;
    std::string EMail;
    std::string FirstName;
    std::string LastName;

    // history
    bool Json = false;  // --json

    // settings
    std::string Key;
    std::string Value;
};

// args without the program name. Raises EUsageError.
TCliOptions ParseCommandLine(const std::vector<std::string>& args);

// Splits one --to value at commas, semicolons and blanks, as the send dialog
// turns those into line breaks; empty pieces are dropped.
std::vector<std::string> SplitRecipients(const std::string& text);

std::string UsageText();

// "brevant-cli VERSION" and the licence, for --version.
std::string VersionText(const std::string& version);

}  // namespace brevant::cli
