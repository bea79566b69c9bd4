/*
 * Implements the shared fixtures. TTempDir creates a unique folder with mkdtemp and removes it
 * recursively when destroyed. THomeScope saves HOME, the XDG config and data variables and any
 * extra names, then points HOME at its own temporary folder and unsets the rest. ProcessTest
 * resets the logger service and the muted modules around every test.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/uLogger.h"

namespace brevant::test {

TTempDir::TTempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the pattern is copied into a
    // writable buffer and given a NUL terminator.
    auto base = std::filesystem::temp_directory_path() / "brevant-test-XXXXXX";
    std::string pattern = base.string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    FPath = buffer.data();
}

namespace {
// Puts the three home variables in front of the caller's names, so the saved set always holds
// them.
std::vector<const char*> WithHomeFolders(std::vector<const char*> names) {
    names.insert(names.begin(), {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
    return names;
}
}  // namespace

// FSaved is declared before FHome, so the environment is saved before the private folder exists.
// On destruction the folder goes first and the variables are put back after it.
THomeScope::THomeScope(std::vector<const char*> cleared) : FSaved(WithHomeFolders(cleared)) {
    setenv("HOME", FHome.Path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    for (const char* name : cleared) unsetenv(name);
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // This overload reports failures through ec, so the destructor never throws.
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs both before and after each test, so a test neither inherits nor leaves behind a logger or
// muted modules.
void ProcessTest::SetUp() {
    SetLoggerService(nullptr);
    MutedModules().Clear();
}

void ProcessTest::TearDown() {
    SetLoggerService(nullptr);
    MutedModules().Clear();
}

}  // namespace brevant::test
