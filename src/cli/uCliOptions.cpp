/*
 * Parses the arguments of brevant-cli into a TCliOptions, raising EUsageError for any line that
 * does not fit. ParseCommandLine works in two passes: a first scan that answers help and version
 * at once, then a scan that splits the arguments into positional words and (rule, value) pairs.
 * The positional words pick the command and its arguments. Only then are the recorded options
 * checked against the command through OptionRules and copied into the result, so options may stand
 * before or after the command word.
 */
#include "cli/uCliOptions.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/uStrings.h"

namespace brevant::cli {

namespace {

// One option the parser knows: its exact spelling, whether it takes a value, and the commands it
// is allowed with.
struct TOptionRule {
    const char* Name;
    bool TakesValue;
    // Commands the option belongs to; empty: every command.
    std::vector<TCliCommand> Commands;
};

// Built once on first use; FindOption and the applicability check in ParseCommandLine both read
// this table, so a new option needs a row here and a branch in the copying loop of
// ParseCommandLine.
const std::vector<TOptionRule>& OptionRules() {
    using C = TCliCommand;
    static const std::vector<TOptionRule> rules = {
        {"--help", false, {}},
        {"--version", false, {}},
        {"--quiet", false, {}},
        {"--installed", false, {}},
        {"--deployment", true, {}},
        {"--password-file", true, {C::Send, C::Pickup, C::Login, C::Register}},
        {"--to", true, {C::Send}},
        {"--subject", true, {C::Send}},
        {"--message", true, {C::Send}},
        {"--billing", true, {C::Send}},
        {"--encrypt", false, {C::Send}},
        {"--dir", true, {C::Pickup}},
        {"--no-unpack", false, {C::Pickup}},
        {"--stats", false, {C::Send, C::Pickup}},
        {"--user", true, {C::Login, C::Register}},
        {"--email", true, {C::Login, C::Register}},
        {"--first-name", true, {C::Register}},
        {"--last-name", true, {C::Register}},
        {"--json", false, {C::History}},
    };
    return rules;
}

// Exact, case-sensitive match against the whole name, so "--to=x" must already be cut at '=' by
// the caller; nullptr for an unknown name.
const TOptionRule* FindOption(const std::string& name) {
    for (const auto& rule : OptionRules())
        if (name == rule.Name) return &rule;
    return nullptr;
}

// "settings" maps to SettingsGet only as a placeholder: ParseCommandLine turns it into SettingsSet
// when the action word is "set".
const std::map<std::string, TCliCommand>& CommandNames() {
    static const std::map<std::string, TCliCommand> names = {
        {"send", TCliCommand::Send},         {"pickup", TCliCommand::Pickup},   {"login", TCliCommand::Login},
        {"register", TCliCommand::Register}, {"account", TCliCommand::Account}, {"settings", TCliCommand::SettingsGet},
        {"help", TCliCommand::Help},         {"history", TCliCommand::History},
    };
    return names;
}

// Reverse lookup for error texts. SettingsSet is not a value in the map and gets its word here;
// any command without a word, such as Version or None, gets the program name.
std::string CommandName(TCliCommand command) {
    for (const auto& [name, value] : CommandNames())
        if (value == command) return name;
    if (command == TCliCommand::SettingsSet) return "settings";
    return "brevant-cli";
}

// A settings key must stay one key of one INI line.
void CheckSettingsKey(const std::string& key) {
    if (key.empty()) throw EUsageError("settings: the key is empty");
    // Each byte goes through unsigned char so that bytes above 127 reach std::isalnum as
    // non-negative values; such bytes make the key fail.
    for (unsigned char c : key)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-'))
            throw EUsageError("settings: \"" + key + "\" is not a settings key (letters, digits, '_', '.', '-')");
}

void CheckSettingsValue(const std::string& value) {
    // A line break in the value would start a new INI line, so CR and LF are refused here.
    if (value.find_first_of("\r\n") != std::string::npos)
        throw EUsageError("settings: a value cannot hold a line break");
}

bool IsPasswordKey(const std::string& key) { return SameTextIgnoringCase(key, "password"); }

}  // namespace

std::vector<std::string> SplitRecipients(const std::string& text) {
    std::vector<std::string> result;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) result.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) result.push_back(current);
    return result;
}

// Results are collected in `given` and `positional` first and applied only after the command is
// known, so that the applicability of each option can be checked.
TCliOptions ParseCommandLine(const std::vector<std::string>& args) {
    TCliOptions o;
    std::vector<std::string> positional;
    std::vector<std::pair<const TOptionRule*, std::string>> given;
    bool optionsEnded = false;

    // Asking for help or the version is answered whatever else the line holds.
    for (const auto& arg : args) {
        // This first pass does not know which options take values, so a "-h" or "--version" that
        // is meant as the value of an option such as --subject is still answered as help or
        // version; anything after "--" is not looked at.
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") {
            o.Command = TCliCommand::Help;
            return o;
        }
        if (arg == "--version") {
            o.Command = TCliCommand::Version;
            return o;
        }
    }

    // Second pass: after "--" every argument is positional, even one starting with '-'.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The installer starts the program with this single argument.
        if (arg == "/installed" && i == 0) {
            o.Installed = true;
            continue;
        }
        // A lone "-" is not an option and ends up positional.
        if (arg.size() > 1 && arg[0] == '-') {
            std::string name = arg, value;
            bool inlineValue = false;
            // An inline "=value" is only split off for "--" options; "-q=1" stays one name and is
            // refused as unknown.
            if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            if (name == "-q") name = "--quiet";
            // Checked before the table lookup so that "--password" and "--password=..." get this
            // explanation instead of "unknown option".
            if (name == "--password")
                throw EUsageError(
                    "passwords are never taken from the command line: use --password-file FILE, "
                    "the terminal or the first line of standard input");
            const TOptionRule* rule = FindOption(name);
            if (!rule) throw EUsageError("unknown option " + name);
            // A value-taking option without "=" takes the next argument whatever it looks like, so
            // "--subject --encrypt" makes "--encrypt" the subject.
            if (rule->TakesValue && !inlineValue) {
                if (i + 1 >= args.size()) throw EUsageError("option " + name + " needs a value");
                value = args[++i];
            } else if (!rule->TakesValue && inlineValue) {
                throw EUsageError("option " + name + " takes no value");
            }
            // Repeated options are all kept in order; the copying loop below makes the last one
            // win, except for --to, whose pieces add up.
            given.emplace_back(rule, value);
            continue;
        }
        positional.push_back(arg);
    }

    // No command word: the line is accepted only when it asks for the install takeover; the result
    // then carries Command None with Installed set.
    if (positional.empty()) {
        bool onlyInstalled = o.Installed;
        for (const auto& [rule, value] : given)
            if (std::string(rule->Name) == "--installed")
                onlyInstalled = true;
            else if (std::string(rule->Name) != "--deployment" && std::string(rule->Name) != "--quiet")
                onlyInstalled = false;
        if (!onlyInstalled) throw EUsageError("no command given");
        o.Installed = true;
        return o;
    }

    // The command word is always the first positional argument, wherever it stood among the
    // options.
    auto command = CommandNames().find(positional[0]);
    if (command == CommandNames().end()) throw EUsageError("unknown command \"" + positional[0] + "\"");
    o.Command = command->second;
    positional.erase(positional.begin());

    if (o.Command == TCliCommand::Help) {
        if (!positional.empty()) throw EUsageError("help takes no arguments");
        return o;
    }
    // The action word and its arguments are checked here; the value is checked before the password
    // test, and the key is checked last, for get as well as set.
    if (o.Command == TCliCommand::SettingsGet) {
        if (positional.empty()) throw EUsageError("settings: say get KEY or set KEY VALUE");
        if (positional[0] == "get") {
            if (positional.size() != 2) throw EUsageError("settings get takes one KEY");
            o.Key = positional[1];
        } else if (positional[0] == "set") {
            if (positional.size() != 3) throw EUsageError("settings set takes a KEY and a VALUE");
            o.Command = TCliCommand::SettingsSet;
            o.Key = positional[1];
            o.Value = positional[2];
            CheckSettingsValue(o.Value);
            if (IsPasswordKey(o.Key))
                throw EUsageError("passwords are never taken from the command line: use brevant-cli login");
        } else {
            throw EUsageError("settings: unknown action \"" + positional[0] + "\" (get or set)");
        }
        CheckSettingsKey(o.Key);
        // Cleared so that the default branch of the switch below does not take the action word for
        // a stray argument.
        positional.clear();
    }

    for (const auto& [rule, value] : given) {
        // An option with an empty command list passes for every command, including Help's absence
        // here since Help returned earlier; SettingsSet is listed by no rule, so only the options
        // for every command pass with it.
        if (!rule->Commands.empty() &&
            std::find(rule->Commands.begin(), rule->Commands.end(), o.Command) == rule->Commands.end())
            throw EUsageError(std::string("option ") + rule->Name + " does not apply to " + CommandName(o.Command));
        const std::string name = rule->Name;
        if (name == "--installed")
            o.Installed = true;
        else if (name == "--password-file" && value.empty())
            throw EUsageError("option --password-file needs a file (\"-\": standard input)");
        else if (name == "--deployment")
            o.DeploymentFile = value;
        else if (name == "--password-file")
            o.PasswordFile = value;
        else if (name == "--to") {
            // An inline "--to=" or a value made only of separators gives no pieces and is refused;
            // each --to adds its pieces, e.g. "--to a,b --to c" gives a, b, c.
            auto pieces = SplitRecipients(value);
            if (pieces.empty()) throw EUsageError("option --to needs an address");
            o.To.insert(o.To.end(), pieces.begin(), pieces.end());
        } else if (name == "--subject") {
            o.Subject = value;
            o.HasSubject = true;
        } else if (name == "--message") {
            o.Message = value;
            o.HasMessage = true;
        } else if (name == "--billing")
            o.Billing = value;
        else if (name == "--encrypt")
            o.Encrypt = true;
        else if (name == "--stats")
            o.Stats = true;
        else if (name == "--quiet")
            o.Quiet = true;
        else if (name == "--dir") {
            if (value.empty()) throw EUsageError("option --dir needs a folder");
            o.Dir = value;
        } else if (name == "--user")
            o.UserName = value;
        else if (name == "--email")
            o.EMail = value;
        else if (name == "--first-name")
            o.FirstName = value;
        else if (name == "--last-name")
            o.LastName = value;
        else if (name == "--json")
            o.Json = true;
        else if (name == "--no-unpack")
            o.NoUnpack = true;
    }

    // Positional arguments left after the command word are checked per command: send needs one or
    // more non-empty paths and an address, pickup exactly one non-empty code, every other command
    // none.
    switch (o.Command) {
        case TCliCommand::Send:
            if (positional.empty()) throw EUsageError("send takes one or more FILEs or FOLDERs");
            for (const auto& file : positional)
                if (file.empty()) throw EUsageError("send: a FILE is empty");
            o.Files = positional;
            if (o.To.empty()) throw EUsageError("send needs at least one --to ADDRESS");
            break;
        case TCliCommand::Pickup:
            if (positional.size() != 1) throw EUsageError("pickup takes one CODE");
            o.FileID = positional[0];
            if (o.FileID.empty()) throw EUsageError("pickup: the code is empty");
            break;
        default:
            if (!positional.empty())
                throw EUsageError(CommandName(o.Command) + " takes no argument \"" + positional[0] + "\"");
            break;
    }
    if (o.Command != TCliCommand::Send && o.Encrypt) throw EUsageError("--encrypt is for send");
    return o;
}

// The usage text as a raw string literal, so its line breaks and quotes are printed as written.
std::string UsageText() {
    return R"(Usage: brevant-cli COMMAND [OPTIONS]

Sends large files by e-mail address through the storage service, and picks
them up by their pickup code. Uses the settings, the log and the deployment
values of the desktop program.

Commands:
  send FILE|FOLDER... --to ADDRESS [--to ADDRESS...] [--subject TEXT]
            [--message TEXT] [--billing TEXT] [--encrypt] [--stats]
      Shows the credits the file costs and the balance, refuses when the
      balance is short, sends, and prints the pickup code. Several files, or
      a folder, go together as one transfer: one tar named after the folder
      ("Holiday.tar") or "N files.tar", made while it is sent; links and
      special files inside folders are left out. --to takes one or more
      addresses separated by commas, semicolons or blanks. --encrypt
      protects the file with a password.
  pickup CODE [--dir FOLDER] [--no-unpack] [--stats]
      Downloads the file of a pickup code into the download folder (--dir
      names another one for this pickup) and prints the path written.
      Several files sent together are unpacked into a folder named after
      them, whose path is printed; --no-unpack keeps them as the tar.
      With --stats, send and pickup print after the transfer where its time
      went (compressing, encrypting, network, disk, all).
  login [--user NAME] [--email ADDRESS]
      Checks an existing account with the service and stores it.
  register [--first-name NAME] [--last-name NAME] [--user NAME] [--email ADDRESS]
      Registers a new account and stores it.
  account
      Shows the balance and the sign-up date of the stored account.
  settings get KEY
  settings set KEY VALUE
      Reads or writes one setting (ChunkSize, ThreadsCount, DownloadDir, ...).
  history [--json]
      Lists the transfers of both front ends, oldest first: when, send or
      pickup, how it ended, the pickup code, the file and what went wrong.
      --json prints them as a JSON array.
  help
      Shows this text.

Options for every command:
  --deployment FILE     read the service's addresses from FILE instead of
                        Deployment.ini in the data folder
  --password-file FILE  (send, pickup, login, register) the password is the
                        first line of FILE; "-" reads it from standard input
  -q, --quiet           print only errors, questions and the result (the
                        pickup code, the file received): no progress line
  --installed           take the settings of an earlier install over first
                        (also "/installed" as the only argument)
  -h, --help            show this text
  --version             show the version

Passwords are never taken from the command line. Without --password-file
they are asked on the terminal, or read from the first line of standard input
when that is not a terminal. Questions are asked on the terminal; without one
the default answer is taken and said.

Files: settings in ~/.config/brevant/ (Settings.ini, Deployment.ini), the log in
~/.local/state/brevant/ (Brevant.log), the password key in ~/.local/share/brevant/;
BREVANT_HOME names one folder for all of them. Deployment.ini is also read from
/etc/brevant/. A proxy comes from the settings, else from https_proxy, http_proxy,
ftp_proxy and no_proxy.

Exit status: 0 done, 1 failed (also when standard output cannot be written,
and when files arrived but could not be unpacked: the tar is kept and its
path printed), 2 usage error, 130 cancelled with Ctrl-C.
)";
}

// The version goes between the program name and the licence line; the text ends with a line break.
std::string VersionText(const std::string& version) {
    return "brevant-cli " + version +
           "\nLicensed under the Apache License, Version 2.0 "
           "<https://www.apache.org/licenses/LICENSE-2.0>.\n";
}

}  // namespace brevant::cli
