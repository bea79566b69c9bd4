#pragma once
// Shared fixtures: a private temporary folder and clean process-wide state per test.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brevant::test {

// Saves the named environment variables and puts them back when it ends.
class TEnvScope {
public:
    explicit TEnvScope(std::vector<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            FSaved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~TEnvScope() {
        for (auto& [name, value] : FSaved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> FSaved;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// Points HOME at a private folder for one test and clears the XDG folders and
// the other variables named, so that nothing reaches the real home folder.
class THomeScope {
public:
    explicit THomeScope(std::vector<const char*> cleared = {});
    THomeScope(const THomeScope&) = delete;
    THomeScope& operator=(const THomeScope&) = delete;

    const TTempDir& Home() const { return FHome; }

private:
    TEnvScope FSaved;
    TTempDir FHome;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

// Clears what the layers below the application keep process-wide (the
// logging service, the muted modules) before and after each test. Tests of
// the application layer use RegistryTest (AppTestSupport.h), which clears the
// registry too.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace brevant::test
