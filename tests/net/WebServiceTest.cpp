// The web protocol client against a scripted HTTP client: request forms,
// response reading, the error table and conversions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/uIndyHttpClient.h"
#include "net/uQzWebServie.h"
#include "utils/uDeployment.h"

namespace brevant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for the HTTP client by recording the URL and form of the latest post before anything
// else, so a test can inspect what was sent even when the call then fails by rethrowing Failure;
// otherwise it copies Response into the result.
class TScriptedHttpClient : public IHttpClient {
public:
    void Post(const std::string& URL, const TStringList& PostData, TStringList& ResultData) override {
        LastURL = URL;
        LastForm = PostData;
        if (Failure) std::rethrow_exception(Failure);
        ResultData = Response;
    }
    std::string LastURL;
    TStringList LastForm;
    // One bare "errorno=0" line, so operations that need no response fields succeed without a test
    // setting anything.
    TStringList Response = {"errorno=0"};
    // When set, every later Post rethrows it after recording, which stands for a failure of the
    // network rather than a refusal by the service.
    std::exception_ptr Failure;
};

// The deployment the web service is made with: its address and the support
// addresses its messages name.
TDeployment SvcDeployment() {
    TDeployment d;
    d.ServiceURL = "https://svc.test";
    d.SupportEmail = "help@svc.test";
    d.SupportEmail2 = "second@svc.test";
    d.SupportSite = "https://support.svc.test";
    d.CreditsSite = "https://credits.svc.test";
    return d;
}

class WebServiceTest : public test::ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        // The process-wide values are others: the service uses its own.
        SetDeployment(TDeployment());
        Http = std::make_shared<TScriptedHttpClient>();
    }
    std::shared_ptr<TScriptedHttpClient> Http;
    // The lambda reads Http each time the service asks for a client rather than when the fixture
    // is built; this matters because Service is initialised before SetUp creates Http, and it is
    // given SvcDeployment instead of the process-wide deployment that SetUp resets.
    TQzWebServie Service{TQzWebServie::THttpClientSource([this] { return Http; }), SvcDeployment()};
};

// The form has a fixed order, and the file name loses its directory. The size goes out as a full
// 64-bit decimal. Recipients split on CRLF, with empty entries skipped: the first becomes "to" and
// the rest are numbered cc[0], cc[1]. The message keeps its line breaks, and the password field is
// never sent.
TEST_F(WebServiceTest, UploadFormKeepsOrderLeavesOutEmptyAndNumbersCopies) {
    Http->Response = {"errorno=0", "ftpserver=ftp.svc.test", "ftpuser=F123", "ftppassword=pw"};
    TUploadFileInfo info;
    info.FileName = "/home/ann/videos/holiday film.mp4";
    // 5368709120 is 5 × 1073741824, above 2^32, so a 32-bit size would come out wrong.
    info.FileSize = 5368709120;
    info.Recipients = "a@x.test\r\n\r\nb@x.test\r\nc@x.test";
    info.Message = "line 1\r\nline 2";
    info.Password = "secret-not-sent";
    TFTPAccountInfo account = Service.GetUploadInfo("ann", "pw1", info);
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/upload.php");
    EXPECT_THAT(Http->LastForm,
                ElementsAre("username=ann", "password=pw1", "filename=holiday film.mp4", "filesize=5368709120",
                            "to=a@x.test", "cc[0]=b@x.test", "cc[1]=c@x.test", "message=line 1\r\nline 2"));
    EXPECT_EQ(account.FTPServer, "ftp.svc.test");
    EXPECT_EQ(account.FTPUser, "F123");
    EXPECT_EQ(account.FTPPassword, "pw");
}

TEST_F(WebServiceTest, UploadWithoutRecipientsFailsBeforeSending) {
    TUploadFileInfo info;
    info.FileName = "a.bin";
    EXPECT_THROW(Service.GetUploadInfo("ann", "pw", info), Exception);
    // An empty LastURL shows the check on recipients fails before any post is made.
    EXPECT_TRUE(Http->LastURL.empty());
}

TEST_F(WebServiceTest, OperationsPostTheirFormsToTheirPaths) {
    // One response holds every field the five operations below require, so each call passes its
    // response check.
    Http->Response = {"errorno=0",      "credits=5", "signup_date=2020-01-02", "ftpserver=s", "ftppassword=p",
                      "filename=f.bin", "filesize=1"};
    // An empty password leaves the password line out of the form entirely.
    Service.GetAccountInfo("ann", "");
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/user_information.php");
    EXPECT_THAT(Http->LastForm, ElementsAre("username=ann"));

    Service.GetDownloadInfo("F1");
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/download.php");
    EXPECT_THAT(Http->LastForm, ElementsAre("ftpuser=F1"));

    // The empty second field produces no form line, and the form order differs from the order of
    // the braced fields.
    Service.RegisterNewAccount({"Ann", "", "ann", "ann@x.test", "pw"});
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/create_user.php");
    EXPECT_THAT(Http->LastForm, ElementsAre("username=ann", "password=pw", "email=ann@x.test", "firstname=Ann"));

    // The boolean is sent as cancel=1 or cancel=0.
    Service.NotifyUploadComplete("F1", true);
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/upload_complete.php");
    EXPECT_THAT(Http->LastForm, ElementsAre("ftpuser=F1", "cancel=1"));
    Service.NotifyUploadComplete("F1", false);
    EXPECT_THAT(Http->LastForm, ElementsAre("ftpuser=F1", "cancel=0"));

    Service.NotifyDownloadComplete("F1");
    EXPECT_EQ(Http->LastURL, "https://svc.test/ftpusers/download_complete.php");
    EXPECT_THAT(Http->LastForm, ElementsAre("ftpuser=F1"));
}

// With cancel set, errorno=17 is swallowed by the upload notice, and the download notice swallows
// it too. An exception thrown by the HTTP client itself still reaches the caller.
TEST_F(WebServiceTest, NotificationsIgnoreServiceErrorsButNotNetworkFailures) {
    Http->Response = {"errorno=17", "errorstr=boom"};
    EXPECT_NO_THROW(Service.NotifyUploadComplete("F1", true));
    EXPECT_NO_THROW(Service.NotifyDownloadComplete("F1"));
    // Failure stays set, so both following calls fail the same way.
    Http->Failure = std::make_exception_ptr(ENetworkError("Connection refused"));
    EXPECT_THROW(Service.NotifyUploadComplete("F1", false), ENetworkError);
    EXPECT_THROW(Service.NotifyDownloadComplete("F1"), ENetworkError);
}

// Until the service accepts the completion nobody can pick the file up, so a
// refusal fails the upload with the service's message; the cancel notice and
// the download notice stay best effort.
TEST_F(WebServiceTest, RefusedCompletionRaisesLikeTheOtherOperations) {
    // Known numbers 17 and 7 give EServiceRefusal with the table's text, while unknown or missing
    // numbers give EWebServiceError. ExpectedClass is compared by name and Message only as a
    // substring.
    struct {
        TStringList Response;
        const char* ExpectedClass;  // nullptr: accepted
        const char* Message;
    } cases[] = {
        {{"errorno=0"}, nullptr, ""},
        {{"errorno=17", "errorstr=boom"}, "EServiceRefusal", "Oh oh. Nerdy stuff not working properly."},
        {{"errorno=7"}, "EServiceRefusal", "Upload was canceled."},
        {{"errorno=3", "errorstr=Busy"}, "EWebServiceError", "Error (3): Busy"},
        {{"nothing=here"}, "EWebServiceError", "Error (): "},
    };
    for (const auto& c : cases) {
        Http->Response = c.Response;
        if (!c.ExpectedClass) {
            EXPECT_NO_THROW(Service.NotifyUploadComplete("F1", false));
            continue;
        }
        try {
            Service.NotifyUploadComplete("F1", false);
            // Reached only when nothing was thrown; ADD_FAILURE, unlike FAIL, lets the loop go on
            // to the remaining cases.
            ADD_FAILURE() << "accepted: " << c.Response[0];
        } catch (const std::exception& e) {
            EXPECT_EQ(ExceptionClassName(e), c.ExpectedClass) << c.Response[0];
            EXPECT_THAT(e.what(), HasSubstr(c.Message)) << c.Response[0];
        }
    }
}

// credits is signed and required, while signup_date keeps its surrounding spaces. bytes_per_credit
// is optional: a non-number, a value too large, or no such line all give 0 instead of an error.
TEST_F(WebServiceTest, AccountInfoConversions) {
    Http->Response = {"errorno=0", "credits=-3", "signup_date= 1 Jan ", "bytes_per_credit=1048576"};
    TQzoAccountInfo info = Service.GetAccountInfo("a", "b");
    EXPECT_EQ(info.CreditsCount, -3);
    EXPECT_EQ(info.SignupDateStr, " 1 Jan ");
    EXPECT_EQ(info.BytesPerCredit, 1048576);

    for (const char* bad : {"bytes_per_credit=lots", "bytes_per_credit=99999999999", "other=1"}) {
        Http->Response = {"errorno=0", "credits=1", "signup_date=x", bad};
        EXPECT_EQ(Service.GetAccountInfo("a", "b").BytesPerCredit, 0) << bad;
    }
    // An empty value, a word, 2147483648 (one past the largest 32-bit int) and a fraction are all
    // refused.
    for (const char* bad : {"credits=", "credits=ten", "credits=2147483648", "credits=1.5"}) {
        Http->Response = {"errorno=0", bad, "signup_date=x"};
        EXPECT_THROW(Service.GetAccountInfo("a", "b"), EConvertError) << bad;
    }
}

// The file size is read as a full 64-bit number, and FTPUser comes from the argument, ignoring the
// response's own ftpuser line.
TEST_F(WebServiceTest, DownloadInfoReadsLargeSizesExactlyAndTakesTheFileIdAsUser) {
    Http->Response = {"errorno=0",        "ftpserver=ftp.svc.test", "ftppassword=pw",
                      "filename=big.iso", "filesize=5368709121",    "ftpuser=someone-else"};
    TDownloadFileInfo info = Service.GetDownloadInfo("F9");
    EXPECT_EQ(info.FileSize, 5368709121LL);
    EXPECT_EQ(info.FTPAccount.FTPUser, "F9");
    EXPECT_EQ(info.FTPAccount.FTPServer, "ftp.svc.test");
    EXPECT_EQ(info.FileName, "big.iso");
    Http->Response = {"errorno=0", "ftpserver=s", "ftppassword=p", "filename=f", "filesize=5GB"};
    EXPECT_THROW(Service.GetDownloadInfo("F9"), EConvertError);
}

struct TErrorCase {
    int Code;
    std::string Message;
};

class WebServiceErrorTable : public WebServiceTest, public ::testing::WithParamInterface<TErrorCase> {};

// errorno is not the first line and an errorstr is present, yet the message comes from the table,
// not from errorstr. Any exception other than EUserError escapes the handler and fails the test.
TEST_P(WebServiceErrorTable, KnownNumbersRaiseUserErrors) {
    Http->Response = {"credits=1", "errorno=" + std::to_string(GetParam().Code), "errorstr=ignored"};
    try {
        Service.GetAccountInfo("a", "b");
        FAIL() << "no exception";
    } catch (const EUserError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().Message);
    }
}

// Eleven known numbers; their texts embed SupportEmail, SupportEmail2 (code 5), SupportSite (code
// 8) and CreditsSite (code 9) from SvcDeployment.
INSTANTIATE_TEST_SUITE_P(
    All, WebServiceErrorTable,
    ::testing::Values(
        TErrorCase{1,
                   "Your credentials don't match those on our system. Please try again. If you have difficulties "
                   "please contact help@svc.test and also include your user ID (or email address)"},
        TErrorCase{2,
                   "Unable to complete the transaction at this time - some information is missing. Please try "
                   "again later. If you still have difficulties, please contact help@svc.test for help"},
        TErrorCase{5, "Please Try again - If you get the same message after several hours, email second@svc.test"},
        TErrorCase{6,
                   "There appears to be a problem with the pickup code you have. The file has either been "
                   "downloaded already or was broken during upload. Please notify help@svc.test and include (cut "
                   "and paste) the email you got with the pickup code for us to investigate"},
        TErrorCase{7,
                   "Upload was canceled. You will have to resend the file again for the recipient to receive the "
                   "file"},
        TErrorCase{8,
                   "You must edit your profile and update your email address for this service to continue. Visit "
                   "https://support.svc.test for assistance"},
        TErrorCase{9, "You have run out of credits. Please visit https://credits.svc.test to top up your account"},
        TErrorCase{15,
                   "The file has expired. We have a 72 hour time limit on files stored on the server for "
                   "security reasons. We cannot retrieve deleted files, please contact the sender and ask them to "
                   "resend the file"},
        TErrorCase{16, "This file appears to have been downloaded already. Please ask the sender to resend the file"},
        TErrorCase{17,
                   "Oh oh. Nerdy stuff not working properly. Please email help@svc.test and include this error "
                   "message and other details of what you were doing when this message appeared. Sorry for any "
                   "inconvenience"},
        TErrorCase{18,
                   "Something has happened that means this transaction isn't going to work. Please try again "
                   "later and if this message appears contact help@svc.test for assistance"}));

struct TCheckCase {
    TStringList Response;
    std::vector<std::string> Required;
    std::string Message;  // empty: passes
};

// Keys match without regard to case but must match exactly otherwise, so "errorno = 0" yields an
// empty number. The number is compared as text, so "0 " fails. errorstr keeps everything after the
// first '=', and lines without '=' are skipped. The first matching line wins, so the later
// errorno=9 is never read. Required fields are checked in order and the first missing one is
// named.
TEST(CheckResponse, UnknownNumbersAndMissingFields) {
    const TCheckCase cases[] = {
        {{"errorno=0"}, {}, ""},
        {{"errorno=0"}, {"credits", "signup_date"}, "Field \"credits\" not found in Web-server response"},
        {{"errorno=0", "credits=1"},
         {"credits", "signup_date"},
         "Field \"signup_date\" not found in Web-server response"},
        {{"ERRORNO=0", "Credits=1"}, {"credits"}, ""},
        {{"errorno = 0"}, {}, "Error (): "},
        {{"errorno=3", "errorstr=Busy"}, {}, "Error (3): Busy"},
        {{"errorstr=No number"}, {}, "Error (): No number"},
        {{"errorno=abc"}, {}, "Error (abc): "},
        {{"errorno=0 "}, {}, "Error (0 ): "},
        {{"errorno=12", "errorstr=a=b"}, {}, "Error (12): a=b"},
        {{"junk line", "errorno=0", "errorno=9"}, {}, ""},
    };
    for (const auto& c : cases) {
        // Labels each case's failures with its first response line.
        SCOPED_TRACE(c.Response.front());
        if (c.Message.empty()) {
            EXPECT_NO_THROW(TQzWebServie::CheckResponse(c.Response, c.Required, SvcDeployment()));
            continue;
        }
        try {
            TQzWebServie::CheckResponse(c.Response, c.Required, SvcDeployment());
            ADD_FAILURE() << "no exception";
        } catch (const EWebServiceError& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// SetFormValue replaces an existing key in place, and an empty value removes the key or adds
// nothing. GetResponseValue ignores case in the key, splits at the first '=', and returns the
// first match. A leading space makes the key not match, which yields "".
TEST(FormFields, EmptyRemovesAndRepeatKeepsPosition) {
    TStringList form;
    SetFormValue(form, "a", "1");
    SetFormValue(form, "b", "2");
    SetFormValue(form, "c", "");
    SetFormValue(form, "a", "3");
    EXPECT_THAT(form, ElementsAre("a=3", "b=2"));
    SetFormValue(form, "a", "");
    EXPECT_THAT(form, ElementsAre("b=2"));
    EXPECT_EQ(GetResponseValue({"x=1", "Name=a=b", "name=c"}, "NAME"), "a=b");
    EXPECT_EQ(GetResponseValue({" name=1"}, "name"), "");
}

// Only the part after the first '=' is encoded. Spaces become '+', reserved characters and CR/LF
// become %XX, and UTF-8 is encoded byte by byte. Names such as cc[0] and lines without '=' pass
// through unchanged, and pairs are joined with '&'.
TEST(FormEncoding, ValuesArePercentEncodedNamesAndBareLinesAreNot) {
    EXPECT_EQ(EncodeFormData({}), "");
    EXPECT_EQ(EncodeFormData({"message=a&b=c+d e\r\nf", "to=ann@x.test", "bare line", "cc[0]=Zoë"}),
              "message=a%26b%3Dc%2Bd+e%0D%0Af&to=ann%40x.test&bare line&cc[0]=Zo%C3%AB");
    // '*', '-', '.' and '_' stay as they are, but '~' is encoded.
    EXPECT_EQ(EncodeFormData({"k=*-._~"}), "k=*-._%7E");
}

}  // namespace
}  // namespace brevant
