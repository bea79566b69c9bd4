// The account information service: refresh states and the credit cost.

#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/uUserInfoService.h"

namespace brevant {
namespace {

// Answers GetAccountInfo from a script; can hold a call until released.
class TScriptedWebService : public IWebService {
public:
    // Each call takes the next entry number under the lock and wakes waiters. While Hold is set,
    // it blocks until Release has reached that number, so held calls can be let go one by one in
    // entry order. Failure is rethrown after the lock is dropped; otherwise Result is returned.
    TQzoAccountInfo GetAccountInfo(const std::string& UserName, const std::string& Password) override {
        {
            std::unique_lock lock(FLock);
            LastUser = UserName;
            LastPassword = Password;
            int entry = ++Entered;
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return !Hold || Released >= entry; });
        }
        if (Failure) std::rethrow_exception(Failure);
        return Result;
    }
    TFTPAccountInfo GetUploadInfo(const std::string&, const std::string&, const TUploadFileInfo&) override {
        return {};
    }
    TDownloadFileInfo GetDownloadInfo(const std::string&) override { return {}; }
    void RegisterNewAccount(const TQzoNewAccountInfo&) override {}
    void NotifyUploadComplete(const std::string&, bool) override {}
    void NotifyDownloadComplete(const std::string&) override {}

    // Counts calls that have entered, including calls still being held, so it returns while they
    // block.
    void WaitEntered(int count) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return Entered >= count; });
    }
    // Lets the calls up to the `count`-th one return.
    void Release(int count) {
        std::lock_guard lock(FLock);
        Released = count;
        FChanged.notify_all();
    }

    TQzoAccountInfo Result;
    std::exception_ptr Failure;
    // Hold must be set before the calls it should hold; Entered and Released count from 1 for the
    // object's lifetime and are never reset.
    bool Hold = false;
    int Entered = 0;
    int Released = 0;
    std::string LastUser, LastPassword;

private:
    std::mutex FLock;
    std::condition_variable FChanged;
};

class UserInfoServiceTest : public test::ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        Env.Settings->SetString(keys::UserName, "ann");
        Env.Settings->SetString(keys::Password, "pw");
        Web = std::make_shared<TScriptedWebService>();
    }
    test::TNetEnvironment Env;
    std::shared_ptr<TScriptedWebService> Web;
};

// A failed refresh clears Ready and sets LastError but keeps the last account data; the next
// success restores Ready and clears the error.
TEST_F(UserInfoServiceTest, StatesThroughFailureAndSuccess) {
    TUserInfoService service(Web, Env.Settings);
    EXPECT_FALSE(service.Loading());
    EXPECT_FALSE(service.Ready());
    EXPECT_EQ(service.LastError(), "");

    // The braces fill CreditsCount, SignupDateStr and BytesPerCredit, in that order.
    Web->Result = {42, "2021-03-04", 1048576};
    service.SyncRefresh();
    EXPECT_EQ(Web->LastUser, "ann");
    EXPECT_EQ(Web->LastPassword, "pw");
    EXPECT_TRUE(service.Ready());
    EXPECT_FALSE(service.Loading());
    EXPECT_EQ(service.Account().CreditsCount, 42);

    Web->Failure = std::make_exception_ptr(EUserError("Your credentials don't match"));
    service.SyncRefresh();
    EXPECT_FALSE(service.Ready());
    EXPECT_EQ(service.LastError(), "Your credentials don't match");
    EXPECT_EQ(service.Account().CreditsCount, 42);
    EXPECT_EQ(service.Account().SignupDateStr, "2021-03-04");

    Web->Failure = nullptr;
    Web->Result = {7, "x", 0};
    service.SyncRefresh();
    EXPECT_TRUE(service.Ready());
    EXPECT_EQ(service.LastError(), "");
    EXPECT_EQ(service.Account().CreditsCount, 7);
}

// Each case gets a fresh service, but the log is shared and keeps growing, so each check only
// looks for its own line. An empty ENetworkError shows the generic network text alone and logs
// just the type name.
TEST_F(UserInfoServiceTest, EveryOtherFailureKeepsItsCauseInTheMessageAndTheLog) {
    const struct {
        std::exception_ptr Failure;
        const char* Shown;
        const char* Logged;
    } cases[] = {
        {std::make_exception_ptr(ENetworkError("Failed to connect to 127.0.0.1 port 1: Connection refused")),
         "Network error occurred, please check your Internet connection\n"
         "Failed to connect to 127.0.0.1 port 1: Connection refused",
         "ENetworkError: Failed to connect to 127.0.0.1 port 1: Connection refused"},
        {std::make_exception_ptr(ENetworkError("")), "Network error occurred, please check your Internet connection",
         "ENetworkError"},
        {std::make_exception_ptr(EWebServiceError("Field \"credits\" not found in Web-server response")),
         "Field \"credits\" not found in Web-server response", "EWebServiceError: Field"},
        {std::make_exception_ptr(EConvertError("'x' is not a valid integer value")),
         "EConvertError: 'x' is not a valid integer value", "EConvertError: 'x'"},
        {std::make_exception_ptr(std::runtime_error("anything")), "std::exception: anything",
         "std::exception: anything"},
    };
    for (const auto& c : cases) {
        TUserInfoService service(Web, Env.Settings);
        Web->Failure = c.Failure;
        service.SyncRefresh();
        EXPECT_FALSE(service.Ready());
        EXPECT_EQ(service.LastError(), c.Shown);
        EXPECT_THAT(Env.Log->GetContent(),
                    ::testing::HasSubstr(std::string("[TUserInfoService] The account information cannot be read: ") +
                                         c.Logged));
    }
}

// The first block sees Loading during a held call, and leaving scope waits for that call. Then two
// back-to-back StartRefresh calls must both reach the web service, taking Entered from 1 to 3, or
// WaitEntered would hang.
TEST_F(UserInfoServiceTest, BackgroundRefreshShowsLoadingUntilItEnds) {
    Web->Hold = true;
    Web->Result = {3, "d", 0};
    {
        TUserInfoService service(Web, Env.Settings);
        service.StartRefresh();
        Web->WaitEntered(1);
        EXPECT_TRUE(service.Loading());
        EXPECT_FALSE(service.Ready());
        Web->Release(1);
    }  // destruction waits for the refresh
    Web->Hold = false;
    TUserInfoService service(Web, Env.Settings);
    service.StartRefresh();
    service.StartRefresh();
    Web->WaitEntered(3);
}

TEST_F(UserInfoServiceTest, OverlappingRefreshesKeepLoadingWhileOneRuns) {
    Web->Hold = true;
    TUserInfoService service(Web, Env.Settings);
    service.StartRefresh();
    Web->WaitEntered(1);
    // Runs on its own thread because SyncRefresh blocks while Hold keeps its call, entry 2,
    // waiting.
    std::thread second([&] { service.SyncRefresh(); });
    Web->WaitEntered(2);
    // Releasing only entry 1 lets the background refresh end; Ready then turns true while entry 2
    // still runs, so Loading must stay true.
    Web->Release(1);
    while (!service.Ready()) std::this_thread::yield();  // the first one has ended
    EXPECT_TRUE(service.Loading());
    Web->Release(2);
    second.join();
    EXPECT_FALSE(service.Loading());
    EXPECT_TRUE(service.Ready());
}

struct TCostCase {
    std::int32_t BytesPerCredit;
    std::int64_t FileSize;
    std::int32_t Credits;
};

// The table expects the file size divided by bytes per credit, plus one, with 209715200 used when
// bytes per credit is zero or negative. Example: 5368709120 / 1048576 = 5120, plus one gives 5121.
// With the fallback, 209715199 gives 0 + 1 = 1 and 419430400 gives 2 + 1 = 3.
TEST_F(UserInfoServiceTest, CreditsTable) {
    const TCostCase cases[] = {
        {0, 0, 1},
        {0, 209715199, 1},
        {0, 209715200, 2},
        {0, 419430400, 3},
        {1048576, 1048575, 1},
        {1048576, 1048576, 2},
        {-5, 209715200, 2},
        {1, 0, 1},
        {1048576, 5368709120LL, 5121},
    };
    for (const auto& c : cases) {
        TUserInfoService service(Web, Env.Settings);
        Web->Result = {1, "d", c.BytesPerCredit};
        service.SyncRefresh();
        EXPECT_EQ(service.GetRequiredAmountOfCredits(c.FileSize), c.Credits) << c.BytesPerCredit << " / " << c.FileSize;
    }
    // A default-built service has no account data, so the fallback applies: 209715200 / 209715200
    // = 1, plus one gives 2.
    TUserInfoService fresh;  // never refreshed: the 200 MiB fallback
    EXPECT_EQ(fresh.GetRequiredAmountOfCredits(209715200), 2);
}

}  // namespace
}  // namespace brevant
