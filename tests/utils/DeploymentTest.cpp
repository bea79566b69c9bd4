#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/uPlatform.h"
#include "utils/uApplication.h"
#include "utils/uDeployment.h"

using namespace brevant;
using brevant::test::WriteWholeFile;

namespace {

TEST(DeploymentTest, MissingFileKeepsThePlaceholders) {
    brevant::test::TTempDir dir;
    TDeployment d = LoadDeploymentFile(dir.File("Deployment.ini"));
    EXPECT_EQ(d.ServiceURL, "https://service.example.invalid");
    EXPECT_EQ(d.HelpdeskPassword, "");
}

TEST(DeploymentTest, FileValuesOverrideKeyByKey) {
    brevant::test::TTempDir dir;
    WriteWholeFile(dir.File("a.ini"),
                   "[Deployment]\r\nServiceURL=https://127.0.0.1:8443/\r\nHelpdeskUser=desk\r\n"
                   "HelpdeskPassword=\"p "
                   "w\"\r\nGpuInfoURL=https://127.0.0.1/gpu/\r\n[Other]\r\nUpdateURL=https://wrong.invalid\r\n");
    WriteWholeFile(dir.File("b.ini"), "[deployment]\r\nhelpdeskuser=desk2\r\nCACertFile=/etc/ca.pem\r\n");
    TDeployment d = LoadDeploymentFile(dir.File("b.ini"), LoadDeploymentFile(dir.File("a.ini")));
    EXPECT_EQ(d.ServiceURL, "https://127.0.0.1:8443");
    EXPECT_EQ(d.UpdateURL, "https://update.example.invalid");
    EXPECT_EQ(d.HelpdeskUser, "desk2");
    EXPECT_EQ(d.HelpdeskPassword, "p w");
    EXPECT_EQ(d.CACertFile, "/etc/ca.pem");
    EXPECT_EQ(d.GpuInfoURL, "https://127.0.0.1/gpu/");
    EXPECT_EQ(d.GpuDriverSite, TDeployment().GpuDriverSite);
}

TEST(DeploymentTest, DataFolderFileIsReadAndSetDeploymentReplaces) {
    brevant::test::TTempDir dir;
    setenv(DataFolderVariable, dir.Path().c_str(), 1);
    WriteWholeFile(dir.File("Deployment.ini"), "[Deployment]\r\nSupportEmail=help@127.0.0.1\r\n");
    EXPECT_EQ(LoadDeployment().SupportEmail, "help@127.0.0.1");
    EXPECT_EQ(Deployment().SupportEmail, "help@127.0.0.1");
    TDeployment other;
    other.WebSite = "https://site.invalid";
    SetDeployment(other);
    EXPECT_EQ(Deployment().WebSite, "https://site.invalid");
    EXPECT_EQ(Deployment().SupportEmail, "support@example.invalid");
    unsetenv(DataFolderVariable);
}

TEST(ApplicationTest, DataFolderRules) {
    brevant::test::TTempDir dir;
    setenv(DataFolderVariable, dir.Path().c_str(), 1);
    EXPECT_EQ(DataFolder(), dir.Path().string() + "/");
    EXPECT_EQ(LogFilePath(), dir.Path().string() + "/Brevant.log");
    unsetenv(DataFolderVariable);
    if (access(ProgramFolder().c_str(), W_OK) == 0) {
        EXPECT_EQ(DataFolder(), ProgramFolder());
    } else {
        std::string old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        EXPECT_EQ(DataFolder(), dir.Path().string() + "/Brevant/");
        EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "Brevant"));
        if (old.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    }
}

TEST(ApplicationTest, ProgramPathAndVersion) {
    EXPECT_TRUE(std::filesystem::exists(ProgramPath()));
    EXPECT_EQ(ProgramFolder().back(), '/');
    EXPECT_EQ(ProgramVersion(), "1.0.0.0");
}

}  // namespace
