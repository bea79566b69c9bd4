#pragma once
// Shared fixtures: a private temporary folder and clean process-wide state per test.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace brevant::test {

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
