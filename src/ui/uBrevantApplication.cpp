/*
 * Splits the command line into the program's own options, Qt's options and the files, gives the
 * help and version texts, and routes exceptions to one process-wide handler. ParseProgramArguments
 * keeps argv[0] and each Qt option with its value in QtArguments, so Qt never sees the files or
 * the program's own options. Exceptions escaping event dispatch (through notify) and errors passed
 * to SetErrorHandler both reach the installed handler. HandleException logs the error when no
 * handler is set or when the handler throws.
 */
#include "ui/uBrevantApplication.h"

#include <algorithm>

#include <QProxyStyle>
#include <QStyleOption>

#include "app/uErrorHandler.h"
#include "base/uLogger.h"
#include "ui/uQtFrontEnd.h"
#include "utils/uApplication.h"

namespace brevant {

namespace {

// Qt's own command-line options (QGuiApplication and QApplication), which
// also come with two dashes; those with a value take the next word or "=".
struct TQtOption {
    const char* Name;
    bool TakesValue;
};
// FindQtOption matches a name with one leading dash and without any "=value"; TakesValue decides
// whether the next argument is taken as the value.
constexpr TQtOption QtOptions[] = {
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qwindowgeometry", true},
    {"-geometry", true},
    {"-qwindowtitle", true},
    {"-title", true},
    {"-qwindowicon", true},
    {"-icon", true},
    {"-display", true},
    {"-style", true},
    {"-stylesheet", true},
    {"-session", true},
    {"-name", true},
    {"-visual", true},
    {"-qmljsdebugger", true},
    {"-reverse", false},
    {"-widgetcount", false},
    {"-nograb", false},
    {"-dograb", false},
    {"-sync", false},
};

const TQtOption* FindQtOption(const std::string& name) {
    for (const auto& option : QtOptions)
        if (name == option.Name) return &option;
    return nullptr;
}

}  // namespace

TProgramArguments ParseProgramArguments(const std::vector<std::string>& args) {
    TProgramArguments result;
    result.QtArguments.push_back(args.empty() ? std::string(ApplicationTitle) : args[0]);
    bool optionsEnded = false;
    // Returns the result so far with the error set, so parsing stops at the first bad option.
    auto fail = [&result](const std::string& error) {
        result.Action = TProgramArguments::paUsageError;
        result.Error = error;
        return result;
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments that do not start with "-", and all arguments after "--", are files; an empty
        // argument is dropped.
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            // The installer starts the new version with this single argument.
            if (!optionsEnded && i == 1 && arg == "/installed") {
                result.Installed = true;
                // The update window reads it from the application's arguments.
                result.QtArguments.push_back(arg);
                continue;
            }
            if (!arg.empty()) result.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Help and version end parsing at once, so later arguments, even unknown options, are not
        // checked.
        if (arg == "-h" || arg == "--help") {
            result.Action = TProgramArguments::paHelp;
            return result;
        }
        if (arg == "--version") {
            result.Action = TProgramArguments::paVersion;
            return result;
        }
        if (arg == "--pickup") {
            result.Pickup = true;
            continue;
        }
        if (arg == "--installed") {
            result.Installed = true;
            continue;
        }
        // Qt takes "--style" as well as "-style", and "-style=x" as well as "-style x".
        std::string name = arg.rfind("--", 0) == 0 ? arg.substr(1) : arg;
        const auto eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) name.resize(eq);
        const TQtOption* option = FindQtOption(name);
        // The message names the option without its value: "--foo=1" gives "unknown option --foo".
        if (!option) return fail("unknown option " + arg.substr(0, arg.find('=')));
        result.QtArguments.push_back(arg);
        // For "-style fusion" the next argument is taken as the value whatever it looks like, even
        // a file name or another option.
        if (option->TakesValue && !inlineValue) {
            if (i + 1 >= args.size()) return fail("option " + arg + " needs a value");
            result.QtArguments.push_back(args[++i]);
        }
    }
    return result;
}

std::string ProgramUsageText() {
    return R"(Usage: Brevant [OPTIONS] [FILE|FOLDER...]

Sends large files by e-mail address through the storage service, and picks
them up by their pickup code. With files or folders, the send dialog opens at
once; several go together as one transfer. Only one Brevant runs per user: a
later start hands its files and folders to it and ends.

Options:
  --pickup     open "Pickup file..." to enter a pickup code
  --installed  take the settings of an earlier install over first (also
               "/installed" as the only argument)
  -h, --help   show this text
  --version    show the version
  --           end of the options: a FILE may begin with "-" after it

Qt's own options (-platform, -style, -session, ...) are understood too.

Files: settings in ~/.config/brevant/ (Settings.ini, Deployment.ini), the log in
~/.local/state/brevant/ (Brevant.log); BREVANT_HOME names one folder for all of
them. brevant-cli is the command-line client on the same settings.
)";
}

std::string ProgramVersionText() {
    return std::string(ApplicationTitle) + " " + ProgramVersion() +
           "\nLicensed under the Apache License, Version 2.0 <https://www.apache.org/licenses/LICENSE-2.0>.\n";
}

namespace {
TBrevantApplication::TExceptionHandler& Handler() {
    static TBrevantApplication::TExceptionHandler handler;
    return handler;
}

// Some styles (Fusion among them) fit a button's frame tightly around its
// text; the dialogs' buttons get some room on either side.
class TRoomyButtonsStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        // The button gets at least 28 pixels beyond its text: text 60 wide gives a width of at
        // least 88, or more if the style already asks for more.
        if (type == CT_PushButton) size.setWidth(std::max(size.width(), contents.width() + 28));
        return size;
    }
};

}  // namespace

TBrevantApplication::TBrevantApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setStyle(new TRoomyButtonsStyle);
}

bool TBrevantApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // Catching here keeps an exception from unwinding through Qt's event loop; returning false
        // reports the event as not handled.
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TBrevantApplication::SetExceptionHandler(TExceptionHandler handler) { Handler() = std::move(handler); }

void TBrevantApplication::InstallErrorHandlers(TExceptionHandler handler) {
    if (!handler) {
        SetErrorHandler(nullptr);
        SetExceptionHandler(nullptr);
        return;
    }
    SetExceptionHandler(handler);
    // Silent aborts are dropped; other errors reach the handler through RunOnUiThread, with the
    // handler copied into this closure so it stays valid after InstallErrorHandlers returns.
    SetErrorHandler([handler](const std::exception_ptr& e, const std::string&) {
        if (IsSilentAbort(e)) return;
        RunOnUiThread([&] { handler(e); });
    });
}

void TBrevantApplication::HandleException(const std::exception_ptr& Error) {
    // When the handler itself throws, the original error falls through to the log below, unless it
    // is a silent abort.
    if (Handler()) {
        try {
            Handler()(Error);
            return;
        } catch (...) {
            // The handler's own failure is logged below with the first.
        }
    }
    if (!IsSilentAbort(Error)) CreateLogger("TBrevantApplication")->Print(DescribeError(Error));
}

}  // namespace brevant
