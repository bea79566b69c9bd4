// The web protocol client against the reference service over TLS: every
// operation, the error numbers as the service gives them, and what went on the wire.

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ReferenceService.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "net/uUserInfoService.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The reference service is started once per suite and shared by every test. So each SetUp
// registers a new user from a static counter, and a test that changes service state, such as the
// clock offset, restores it.
class WebServiceE2ETest : public test::ProcessTest {
protected:
    static void SetUpTestSuite() { Service = new test::TReferenceService(); }
    static void TearDownTestSuite() {
        delete Service;
        Service = nullptr;
    }
    void SetUp() override {
        ProcessTest::SetUp();
        Env = test::InstallNetEnvironment();
        // Deployment is set from the running service's file before the HTTP client reads its CA
        // file from it.
        SetDeployment(LoadDeploymentFile(Service->DeploymentIni()));
        Http = std::make_shared<TIndyHttpClient>(Env.Proxy, Deployment().CACertFile);
        static std::atomic<int> counter{0};
        User = "user" + std::to_string(++counter);
        Service->AddAccount(User, "pw", User + "@x.test", 1000, 1048576);
    }
    TUploadFileInfo Upload(std::int64_t size = 1000) {
        TUploadFileInfo info;
        info.FileName = "/home/ann/report.pdf";
        info.FileSize = size;
        info.Recipients = "bob@x.test";
        return info;
    }
    // The expected text is whatever CheckResponse makes of a bare errorno=number, so the check is
    // that the answer from the wire maps to the same user error. Exceptions of other types
    // propagate and fail the test.
    void ExpectUserError(const std::function<void()>& call, int number) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected error " << number;
        } catch (const EUserError& e) {
            TStringList scripted = {"errorno=" + std::to_string(number)};
            try {
                TQzWebServie::CheckResponse(scripted, {}, Deployment());
            } catch (const EUserError& expected) {
                EXPECT_EQ(std::string(e.what()), std::string(expected.what())) << number;
            }
        }
    }
    static test::TReferenceService* Service;
    test::TNetEnvironment Env;
    std::string User;
    std::shared_ptr<IHttpClient> Http;
    // Web is built when the fixture is constructed, before SetUp runs, so it reads the deployment
    // file directly and gets Http through the lambda rather than by value, because Http is still
    // null at that point. Service must already exist, which SetUpTestSuite ensures.
    TQzWebServie Web{TQzWebServie::THttpClientSource([this] { return Http; }),
                     LoadDeploymentFile(Service->DeploymentIni())};
};
test::TReferenceService* WebServiceE2ETest::Service = nullptr;

TEST_F(WebServiceE2ETest, AccountInfoAndRegistration) {
    TQzoAccountInfo info = Web.GetAccountInfo(User, "pw");
    EXPECT_EQ(info.CreditsCount, 1000);
    EXPECT_EQ(info.BytesPerCredit, 1048576);
    EXPECT_FALSE(info.SignupDateStr.empty());
    ExpectUserError([&] { Web.GetAccountInfo(User, "wrong"); }, 1);

    std::string newUser = User + "new";
    Web.RegisterNewAccount({"Ann", "Smith", newUser, newUser + "@x.test", "s3cret"});
    // Registration sends its fields in this order; the reference service starts a new account with
    // 10 credits.
    auto fields = Service->Requests("/ftpusers/create_user.php").back().FieldNames();
    EXPECT_THAT(fields, ElementsAre("username", "password", "email", "firstname", "lastname"));
    EXPECT_EQ(Web.GetAccountInfo(newUser, "s3cret").CreditsCount, 10);

    ExpectUserError([&] { Web.RegisterNewAccount({"", "", User + "x", "", "pw"}); }, 2);
    // A taken user name comes back as an EWebServiceError carrying the service's number and text,
    // not as an EUserError.
    try {
        Web.RegisterNewAccount({"", "", newUser, newUser + "@x.test", "pw"});
        FAIL() << "no exception";
    } catch (const EWebServiceError& e) {
        EXPECT_EQ(std::string(e.what()), "Error (10): This user name is already taken");
    }
}

TEST_F(WebServiceE2ETest, UploadFormOnTheWire) {
    TUploadFileInfo info = Upload();
    // Recipients are split on CRLF and blank lines are dropped: the first goes in "to", the rest
    // in cc[0] and cc[1], and the service still records all three.
    info.Recipients = "a@x.test\r\n\r\nb@x.test\r\nc@x.test";
    // CRLF, & and % must arrive unchanged, and Password is not among the sent fields.
    info.Message = "Hello & welcome,\r\nsee: 100% = done";
    info.Password = "codec-password";
    TFTPAccountInfo account = Web.GetUploadInfo(User, "pw", info);
    auto request = Service->Requests("/ftpusers/upload.php").back();
    EXPECT_THAT(request.FieldNames(),
                ElementsAre("username", "password", "filename", "filesize", "to", "cc[0]", "cc[1]", "message"));
    // Only the base name of the local path is sent.
    EXPECT_EQ(request.Field("filename"), "report.pdf");
    EXPECT_EQ(request.Field("to"), "a@x.test");
    EXPECT_EQ(request.Field("cc[1]"), "c@x.test");
    EXPECT_EQ(request.Field("message"), "Hello & welcome,\r\nsee: 100% = done");
    EXPECT_EQ(account.FTPServer, Service->FtpServer());
    auto transfer = Service->Transfer(account.FTPUser);
    EXPECT_THAT(transfer.Recipients, ElementsAre("a@x.test", "b@x.test", "c@x.test"));

    info.Subject = "Q3";
    info.Billing = "PO-7";
    // With Subject and Billing set, user1 appears after filesize and subject before message.
    Web.GetUploadInfo(User, "pw", info);
    EXPECT_THAT(Service->Requests("/ftpusers/upload.php").back().FieldNames(),
                ElementsAre("username", "password", "filename", "filesize", "user1", "to", "cc[0]", "cc[1]", "subject",
                            "message"));
    // The FTP password received must not be written to the log.
    EXPECT_THAT(Env.Log->GetContent(), ::testing::Not(HasSubstr("ftppassword = \"" + account.FTPPassword)));
}

TEST_F(WebServiceE2ETest, PickupRoundAndLargeSizes) {
    const std::int64_t size = 5368709121LL;  // above 4 GB
    std::string big = User + "big";
    Service->AddAccount(big, "pw", big + "@x.test", 100);  // 200 MiB per credit
    TFTPAccountInfo account = Web.GetUploadInfo(big, "pw", Upload(size));
    // The size goes out in full decimal, beyond what 32 bits can hold.
    EXPECT_EQ(Service->Requests("/ftpusers/upload.php").back().Field("filesize"), "5368709121");
    ExpectUserError([&] { Web.GetDownloadInfo(account.FTPUser); }, 6);  // not complete yet
    Web.NotifyUploadComplete(account.FTPUser, false);
    EXPECT_THAT(Service->Requests("/ftpusers/upload_complete.php").back().FieldNames(),
                ElementsAre("ftpuser", "cancel"));
    // After the completion notice, the same code returns the file's size, base name and FTP
    // account.
    TDownloadFileInfo info = Web.GetDownloadInfo(account.FTPUser);
    EXPECT_EQ(info.FileSize, size);
    EXPECT_EQ(info.FileName, "report.pdf");
    EXPECT_EQ(info.FTPAccount.FTPUser, account.FTPUser);
    EXPECT_EQ(info.FTPAccount.FTPPassword, account.FTPPassword);
    EXPECT_EQ(info.FTPAccount.FTPServer, account.FTPServer);
    Web.NotifyDownloadComplete(account.FTPUser);
    EXPECT_EQ(Service->Transfer(account.FTPUser).Downloads, 1);
    // Once downloaded, the code is refused with number 16.
    ExpectUserError([&] { Web.GetDownloadInfo(account.FTPUser); }, 16);
    // The download notice does not look at the answer; a refused upload
    // completion fails, since no recipient could pick that file up.
    EXPECT_NO_THROW(Web.NotifyDownloadComplete(account.FTPUser));
    EXPECT_THROW(Web.NotifyUploadComplete("no-such-id", false), EUserError);
    // With cancel set, the error answer for an unknown id is not raised; without it, the same id
    // throws.
    EXPECT_NO_THROW(Web.NotifyUploadComplete("no-such-id", true));
}

TEST_F(WebServiceE2ETest, CanceledExpiredAndCreditErrors) {
    TFTPAccountInfo canceled = Web.GetUploadInfo(User, "pw", Upload());
    Web.NotifyUploadComplete(canceled.FTPUser, true);
    EXPECT_EQ(Service->Requests("/ftpusers/upload_complete.php").back().Field("cancel"), "1");
    EXPECT_EQ(Service->Transfer(canceled.FTPUser).State, "canceled");
    ExpectUserError([&] { Web.GetDownloadInfo(canceled.FTPUser); }, 7);
    ExpectUserError([&] { Web.GetDownloadInfo("unknown-code"); }, 6);

    // 2000 MiB against 1000 credits of 1048576 bytes each must be refused with number 9.
    ExpectUserError([&] { Web.GetUploadInfo(User, "pw", Upload(2000LL * 1048576)); }, 9);
    TUploadFileInfo badRecipient = Upload();
    badRecipient.Recipients = "not an address";
    ExpectUserError([&] { Web.GetUploadInfo(User, "pw", badRecipient); }, 18);
    std::string noMail = User + "nomail";
    Service->AddAccount(noMail, "pw", "", 100);
    ExpectUserError([&] { Web.GetUploadInfo(noMail, "pw", Upload()); }, 8);

    TFTPAccountInfo old = Web.GetUploadInfo(User, "pw", Upload());
    Web.NotifyUploadComplete(old.FTPUser, false);
    // Four days on the service clock makes the finished upload fail with 15; the offset is reset
    // because the service is shared.
    Service->SetClockOffset(4 * 24 * 3600);
    ExpectUserError([&] { Web.GetDownloadInfo(old.FTPUser); }, 15);
    Service->SetClockOffset(0);
}

TEST_F(WebServiceE2ETest, ScriptedErrorNumbersOverTheWire) {
    // Each of these numbers, scripted on the account call, must give the same EUserError that
    // CheckResponse builds for it.
    for (int number : {1, 2, 5, 6, 7, 8, 9, 15, 16, 17, 18}) {
        Service->ScriptResponse("/ftpusers/user_information.php",
                                "errorno=" + std::to_string(number) + "\nerrorstr=scripted\ncredits=1\n");
        ExpectUserError([&] { Web.GetAccountInfo(User, "pw"); }, number);
    }
    // These numbers instead become EWebServiceError "Error (n): errorstr"; 0 means success, so the
    // missing credits field is reported.
    for (int number : {0, 3, 4, 10, 14, 99}) {
        std::string body =
            number == 0 ? "errorno=0\nsignup_date=x\n" : "errorno=" + std::to_string(number) + "\nerrorstr=Busy now\n";
        Service->ScriptResponse("/ftpusers/user_information.php", body);
        try {
            Web.GetAccountInfo(User, "pw");
            ADD_FAILURE() << number;
        } catch (const EWebServiceError& e) {
            EXPECT_EQ(std::string(e.what()), number == 0 ? "Field \"credits\" not found in Web-server response"
                                                         : "Error (" + std::to_string(number) + "): Busy now");
        }
    }
    Service->ScriptResponse("/ftpusers/upload_complete.php", "errorno=17\n");
    // errorno=17 on a cancel notice is not raised.
    EXPECT_NO_THROW(Web.NotifyUploadComplete("x", true));
    Service->ScriptResponse("/ftpusers/download.php", "not found", 404);
    // A 404 status surfaces as EHttpError.
    EXPECT_THROW(Web.GetDownloadInfo("x"), EHttpError);
}

TEST_F(WebServiceE2ETest, AccountServiceRefreshesFromTheService) {
    Env.Settings->SetString(keys::UserName, User);
    Env.Settings->SetString(keys::Password, "wrong");
    TUserInfoService accounts(std::make_shared<TQzWebServie>(Http, Deployment()), Env.Settings);
    accounts.SyncRefresh();
    EXPECT_FALSE(accounts.Ready());
    EXPECT_THAT(accounts.LastError(), HasSubstr("Your credentials don't match"));
    Env.Settings->SetString(keys::Password, "pw");
    // StartRefresh returns at once; the loop below spins until the refresh has ended and
    // succeeded.
    accounts.StartRefresh();
    while (accounts.Loading() || !accounts.Ready()) std::this_thread::yield();
    EXPECT_EQ(accounts.LastError(), "");
    EXPECT_EQ(accounts.Account().CreditsCount, 1000);
    // 1048576 bytes at 1048576 bytes per credit: 1 + 1 = 2 credits.
    EXPECT_EQ(accounts.GetRequiredAmountOfCredits(1048576), 2);
    Service->ScriptResponse("/ftpusers/user_information.php", "errorno=0\nsignup_date=x\n");
    accounts.SyncRefresh();
    // A missing field is the service's fault, said as it is.
    EXPECT_EQ(accounts.LastError(), "Field \"credits\" not found in Web-server response");
    // The failed refresh keeps the credits from the last success.
    EXPECT_EQ(accounts.Account().CreditsCount, 1000);
}

}  // namespace
}  // namespace brevant
