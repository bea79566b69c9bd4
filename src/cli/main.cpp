#include <string>
#include <vector>

#include "cli/uCliApplication.h"
#include "cli/uCliTerminal.h"

// Installs the Ctrl-C handler before any work starts, drops the program name, and returns the
// application's exit status.
int main(int argc, char** argv) {
    brevant::cli::InstallInterruptHandler();
    std::vector<std::string> args(argv + 1, argv + argc);
    brevant::cli::TCliApplication application;
    return application.Run(args);
}
