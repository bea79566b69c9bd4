/*
 * Talks to the account and file service by posting forms of name=value lines to paths under the
 * deployment's ServiceURL and reading name=value lines back. Each public method builds a form with
 * SetFormValue and sends it through Call, which fetches the HTTP client at that moment. Most
 * methods then pass the reply to CheckResponse before reading fields with GetResponseValue.
 * CheckResponse raises EServiceRefusal when ErrorMessage has text for the error number and
 * EWebServiceError otherwise. Nothing but the deployment and the client source is kept between
 * calls.
 */
#include "net/uQzWebServie.h"

#include <charconv>
#include <climits>
#include <map>

#include "base/uStrings.h"
#include "net/uIndyHttpClient.h"
#include "net/uIndyUtils.h"
#include "net/uNetErrors.h"
#include "utils/uDeployment.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

// Without an '=' the whole line counts as the name, so SetFormValue can match a bare entry too.
std::string NameOf(const std::string& line) {
    auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(0, eq);
}

template <typename T>
T ToInteger(const std::string& text) {
    // Text that ParseInteger rejects raises EConvertError. This includes the empty string that a
    // missing field yields, so a malformed required number fails the whole call.
    auto value = ParseInteger<T>(text);
    if (!value) throw EConvertError("'" + text + "' is not a valid integer value");
    return *value;
}

// The name part of a path: after the last folder separator.
std::string ExtractFileName(const std::string& path) {
    // Only '/' splits, so "a/b/c.zip" gives "c.zip", while a path without '/' is sent whole.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Maps the service's known error numbers to user-facing text with the deployment's support
// addresses filled in. Any other number, including the -1 that CheckResponse uses for unreadable
// text, yields an empty string, so the caller falls back to the raw error.
std::string ErrorMessage(int code, const TDeployment& d) {
    switch (code) {
        case 1:
            return "Your credentials don't match those on our system. Please try again. If you have difficulties "
                   "please "
                   "contact " +
                   d.SupportEmail + " and also include your user ID (or email address)";
        case 2:
            return "Unable to complete the transaction at this time - some information is missing. Please try again "
                   "later. If you still have difficulties, please contact " +
                   d.SupportEmail + " for help";
        case 5: return "Please Try again - If you get the same message after several hours, email " + d.SupportEmail2;
        case 6:
            return "There appears to be a problem with the pickup code you have. The file has either been downloaded "
                   "already or was broken during upload. Please notify " +
                   d.SupportEmail +
                   " and include (cut and paste) the email you got with the pickup code for us to investigate";
        case 7:
            return "Upload was canceled. You will have to resend the file again for the recipient to receive the file";
        case 8:
            return "You must edit your profile and update your email address for this service to continue. Visit " +
                   d.SupportSite + " for assistance";
        case 9: return "You have run out of credits. Please visit " + d.CreditsSite + " to top up your account";
        case 15:
            return "The file has expired. We have a 72 hour time limit on files stored on the server for security "
                   "reasons. We cannot retrieve deleted files, please contact the sender and ask them to resend the "
                   "file";
        case 16: return "This file appears to have been downloaded already. Please ask the sender to resend the file";
        case 17:
            return "Oh oh. Nerdy stuff not working properly. Please email " + d.SupportEmail +
                   " and include this error message and other details of what you were doing when this message "
                   "appeared. Sorry for any inconvenience";
        case 18:
            return "Something has happened that means this transaction isn't going to work. Please try again later and "
                   "if this message appears contact " +
                   d.SupportEmail + " for assistance";
        default: return std::string();
    }
}

}  // namespace

void SetFormValue(TStringList& form, const std::string& name, const std::string& value) {
    for (auto it = form.begin(); it != form.end(); ++it) {
        // The match ignores case, and the stored entry takes the new name's spelling: setting
        // "username" to "b" over "UserName=a" leaves "username=b" in the same place.
        if (LowerCase(NameOf(*it)) == LowerCase(name)) {
            // The function returns right after erasing, so the invalidated iterator is never used
            // again.
            if (value.empty())
                form.erase(it);
            else
                *it = name + "=" + value;
            return;
        }
    }
    // An empty value for an absent name adds nothing, so optional fields left empty never reach
    // the form.
    if (!value.empty()) form.push_back(name + "=" + value);
}

std::string GetResponseValue(const TStringList& response, const std::string& name) {
    std::string wanted = LowerCase(name);
    for (const auto& line : response) {
        auto eq = line.find('=');
        // Lines without '=' are skipped. The value keeps any later '=' signs, so "msg=a=b" gives
        // "a=b".
        if (eq == std::string::npos) continue;
        if (LowerCase(line.substr(0, eq)) == wanted) return line.substr(eq + 1);
    }
    return std::string();
}

// Tells a field that is present with an empty value ("credits=") apart from one that is missing,
// which GetResponseValue cannot.
bool HasResponseField(const TStringList& response, const std::string& name) {
    std::string wanted = LowerCase(name);
    for (const auto& line : response) {
        auto eq = line.find('=');
        if (eq != std::string::npos && LowerCase(line.substr(0, eq)) == wanted) return true;
    }
    return false;
}

TQzWebServie::TQzWebServie(THttpClientSource httpClient, TDeployment deployment)
    : FHttpClient(std::move(httpClient)),
      FDeployment(std::move(deployment)),
      Log(CreateLogger("TQzWebServie")) {}

// Wraps a fixed client in a source that hands out the same pointer on each call.
TQzWebServie::TQzWebServie(std::shared_ptr<IHttpClient> httpClient, TDeployment deployment)
    : TQzWebServie(THttpClientSource([http = std::move(httpClient)] { return http; }), std::move(deployment)) {}

void TQzWebServie::CheckResponse(const TStringList& Response, const std::vector<std::string>& RequiredFields,
                                 const TDeployment& Deployment) {
    // A reply without errorno yields an empty string, which is not "0" and so is treated as an
    // error with an empty number.
    std::string errorno = GetResponseValue(Response, "errorno");
    if (errorno != "0") {
        // Text that is not a number becomes -1, which has no message: errorno "x" with errorstr
        // "bad" raises EWebServiceError "Error (x): bad".
        const int code = ParseInteger<int>(errorno).value_or(-1);
        std::string message = ErrorMessage(code, Deployment);
        if (!message.empty()) throw EServiceRefusal(message, code);
        throw EWebServiceError("Error (" + errorno + "): " + GetResponseValue(Response, "errorstr"));
    }
    // Fields are checked in the order given, and the first missing one is reported.
    for (const auto& field : RequiredFields)
        if (!HasResponseField(Response, field))
            throw EWebServiceError("Field \"" + field + "\" not found in Web-server response");
}

TStringList TQzWebServie::Call(const std::string& path, const TStringList& request) {
    // The source is asked on every call, so a client registered after construction is used. An
    // empty source or a null client raises Exception before anything is sent.
    auto http = FHttpClient ? FHttpClient() : nullptr;
    if (!http) throw Exception("No HTTP client is registered");
    TStringList response;
    http->Post(FDeployment.ServiceURL + path, request, response);
    return response;
}

TQzoAccountInfo TQzWebServie::GetAccountInfo(const std::string& UserName, const std::string& Password) {
    TStringList request;
    SetFormValue(request, "username", UserName);
    SetFormValue(request, "password", Password);
    TStringList response = Call("/ftpusers/user_information.php", request);
    CheckResponse(response, {"credits", "signup_date"}, FDeployment);
    TQzoAccountInfo info;
    // credits must parse, while bytes_per_credit may be absent or unreadable and then becomes 0,
    // which TUserInfoService replaces with its default rate.
    info.CreditsCount = ToInteger<std::int32_t>(GetResponseValue(response, "credits"));
    info.SignupDateStr = GetResponseValue(response, "signup_date");
    info.BytesPerCredit = ParseInteger<std::int32_t>(GetResponseValue(response, "bytes_per_credit")).value_or(0);
    return info;
}

TFTPAccountInfo TQzWebServie::GetUploadInfo(const std::string& UserName, const std::string& Password,
                                            const TUploadFileInfo& FileInfo) {
    // Each line of Recipients is one address: the first becomes "to" and the later non-empty ones
    // become cc entries.
    TStringList recipients = SplitLines(FileInfo.Recipients);
    if (recipients.empty()) throw Exception("The upload has no recipients");
    TStringList request;
    SetFormValue(request, "username", UserName);
    SetFormValue(request, "password", Password);
    // Only the name part of the local path is sent.
    SetFormValue(request, "filename", ExtractFileName(FileInfo.FileName));
    SetFormValue(request, "filesize", std::to_string(FileInfo.FileSize));
    SetFormValue(request, "user1", FileInfo.Billing);
    // An empty first line leaves "to" out of the form, since SetFormValue ignores empty values.
    SetFormValue(request, "to", recipients[0]);
    int cc = 0;
    // The cc indices count only non-empty lines: lines "a", "", "b", "c" give to=a, cc[0]=b,
    // cc[1]=c.
    for (std::size_t i = 1; i < recipients.size(); ++i) {
        if (recipients[i].empty()) continue;
        SetFormValue(request, "cc[" + std::to_string(cc++) + "]", recipients[i]);
    }
    SetFormValue(request, "subject", FileInfo.Subject);
    SetFormValue(request, "message", FileInfo.Message);
    TStringList response = Call("/ftpusers/upload.php", request);
    // The reply must carry the FTP credentials the upload will log in with.
    CheckResponse(response, {"ftpserver", "ftpuser", "ftppassword"}, FDeployment);
    TFTPAccountInfo account;
    account.FTPServer = GetResponseValue(response, "ftpserver");
    account.FTPUser = GetResponseValue(response, "ftpuser");
    account.FTPPassword = GetResponseValue(response, "ftppassword");
    return account;
}

TDownloadFileInfo TQzWebServie::GetDownloadInfo(const std::string& FileID) {
    TStringList request;
    // The file ID doubles as the FTP user name, so ftpuser is neither read from the reply nor
    // required in it.
    SetFormValue(request, "ftpuser", FileID);
    TStringList response = Call("/ftpusers/download.php", request);
    CheckResponse(response, {"ftpserver", "ftppassword", "filename", "filesize"}, FDeployment);
    TDownloadFileInfo info;
    info.FTPAccount.FTPServer = GetResponseValue(response, "ftpserver");
    info.FTPAccount.FTPUser = FileID;
    info.FTPAccount.FTPPassword = GetResponseValue(response, "ftppassword");
    info.FileName = GetResponseValue(response, "filename");
    // filesize must parse as a 64-bit integer; an unreadable size raises EConvertError.
    info.FileSize = ToInteger<std::int64_t>(GetResponseValue(response, "filesize"));
    return info;
}

void TQzWebServie::RegisterNewAccount(const TQzoNewAccountInfo& NewAccount) {
    TStringList request;
    SetFormValue(request, "username", NewAccount.UserName);
    SetFormValue(request, "password", NewAccount.Password);
    SetFormValue(request, "email", NewAccount.Email);
    SetFormValue(request, "firstname", NewAccount.FirstName);
    SetFormValue(request, "lastname", NewAccount.LastName);
    TStringList response = Call("/ftpusers/create_user.php", request);
    // No field is required; only the error number decides success.
    CheckResponse(response, {}, FDeployment);
}

void TQzWebServie::NotifyUploadComplete(const std::string& FileID, bool UploadCanceled) {
    TStringList request;
    SetFormValue(request, "ftpuser", FileID);
    // The flag is always "1" or "0", so it is never dropped as empty.
    SetFormValue(request, "cancel", UploadCanceled ? "1" : "0");
    TStringList response = Call("/ftpusers/upload_complete.php", request);
    // Until the service accepts the completion, no recipient can pick the file
    // up: a refusal is a failed upload, not a success. (A cancel is best effort.)
    if (!UploadCanceled) CheckResponse(response, {}, FDeployment);
}

void TQzWebServie::NotifyDownloadComplete(const std::string& FileID) {
    TStringList request;
    SetFormValue(request, "ftpuser", FileID);
    // The reply is not checked, so a refusal from the service never reaches the caller; only what
    // Call raises does.
    Call("/ftpusers/download_complete.php", request);
}

}  // namespace brevant
