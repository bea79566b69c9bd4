/*
 * Checks that ComposeServices fills the registry in a fixed order and keeps the settings file and
 * log in the folder named by DataFolderVariable. The fixture points that variable at a fresh
 * temporary folder for each test and removes it afterwards. The order is observed from inside
 * option callbacks that the composition calls while it builds.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/uCompositionRoot.h"
#include "app/uServiceRegistry.h"
#include "base/uFileLogger.h"
#include "base/uTimeCounter.h"
#include "utils/uAddressBook.h"
#include "utils/uAppSettings.h"
#include "utils/uApplication.h"
#include "utils/uUserInteractions.h"

using namespace brevant;

namespace {

// Declines every prompt; its type only lets the test see that the registry holds what the option
// returned.
class FakeUserInteractions : public IUserInteractions {
public:
    bool AskForPassword(std::string&) override { return false; }
};

class CompositionTest : public brevant::test::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The third argument overwrites any value already set, so files go only into this test's
        // folder.
        setenv(DataFolderVariable, dir.Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv(DataFolderVariable);
        RegistryTest::TearDown();
    }
    brevant::test::TTempDir dir;
};

TEST_F(CompositionTest, ServicesAreCreatedInTheFixedOrder) {
    bool imageProviderAsked = false;
    bool userInteractionsAsked = false;
    TCompositionOptions options;
    // Each callback checks which registry slots are already filled when it is asked; the image
    // provider callback returns null, and composition must carry on without one.
    options.CreateImageProvider = [&]() -> std::shared_ptr<IImageProvider> {
        imageProviderAsked = true;
        // 4th: the logger exists, the settings and the timing statistics do not yet.
        EXPECT_TRUE(Registry().LoggerService);
        EXPECT_FALSE(Registry().AddressBook);
        EXPECT_FALSE(Registry().AppSettings);
        EXPECT_FALSE(Registry().TimeCounter);
        EXPECT_TRUE(MutedModules().Contains("TResImageProvider"));
        return nullptr;
    };
    options.CreateUserInteractions = [&]() -> std::shared_ptr<IUserInteractions> {
        userInteractionsAsked = true;
        // 11th: everything of this subsystem is in place.
        EXPECT_TRUE(Registry().AppSettings);
        EXPECT_TRUE(Registry().TimeCounter);
        return std::make_shared<FakeUserInteractions>();
    };
    ComposeServices(options);
    EXPECT_TRUE(imageProviderAsked);
    EXPECT_TRUE(userInteractionsAsked);
    EXPECT_TRUE(std::dynamic_pointer_cast<TFileLoggerService>(Registry().LoggerService));
    EXPECT_TRUE(std::dynamic_pointer_cast<TThreadTimeCounter>(Registry().TimeCounter));
    EXPECT_TRUE(std::dynamic_pointer_cast<FakeUserInteractions>(Registry().UserInteractions));
    auto book = std::dynamic_pointer_cast<TIniAddressBook>(Registry().AddressBook);
    ASSERT_TRUE(book);
    // The address book is kept in the same INI file as the settings.
    EXPECT_EQ(book->IniFileName(), SettingsFilePath());
}

TEST_F(CompositionTest, SettingsAndLogLiveInTheDataFolder) {
    ComposeServices({});
    EXPECT_EQ(SettingsFilePath(), dir.File("Settings.ini"));
    Registry().AppSettings->SetInt(keys::ThreadsCount, 8);
    // SetInt is written through to the file at once, as a [Brevant] section with CRLF line ends.
    EXPECT_EQ(brevant::test::ReadWholeFile(dir.File("Settings.ini")), "[Brevant]\r\nThreadsCount=8\r\n");

    CreateLogger("TQzUploader")->Print("hello");
    // TResImageProvider is muted, so its line must not reach Brevant.log.
    CreateLogger("TResImageProvider")->Print("muted");
    std::string log = brevant::test::ReadWholeFile(dir.File("Brevant.log"));
    EXPECT_NE(log.find("[TQzUploader]: hello"), std::string::npos);
    EXPECT_EQ(log.find("muted"), std::string::npos);
}

}  // namespace
