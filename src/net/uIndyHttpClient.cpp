/*
 * Sends HTTP(S) requests through libcurl with a new easy handle for each request. TRequest owns
 * the handle and its header list; the OnHeader and OnBody callbacks fill its TRequestState, and
 * its Perform turns a callback's exception, a cancel, a transport error or a non-2xx status into
 * an exception. Post form-encodes name=value lines, collects the answer in a capped string and
 * converts it to UTF-8 before splitting it into lines, while HttpRequest writes the body into the
 * caller's stream and can report progress. Options, headers and body must all be set before
 * Perform, which hands the header list to libcurl.
 */
#include "net/uIndyHttpClient.h"

#include <cstdio>
#include <exception>

#include <curl/curl.h>

#include "base/uFileLogger.h"
#include "base/uStrings.h"
#include "net/uIndyUtils.h"
#include "utils/uDeployment.h"
#include "utils/uIniFile.h"

namespace brevant {

namespace {

// What the callbacks of one request collect.
struct TRequestState {
    TStream* Body = nullptr;      // response body, GET helper
    std::string Text;             // response body, Post
    std::string FirstStatusLine;  // a proxy's CONNECT answer comes first
    std::string LastStatusLine;   // the final response's
    std::exception_ptr Failure;   // raised inside a callback
    bool Canceled = false;        // the thread's cancel check stopped it
};

// A service answer is a few name=value lines; more is not an answer.
constexpr std::size_t MaxAnswerBytes = 4 << 20;

// Each status line overwrites LastStatusLine, and only the first fills FirstStatusLine, so behind
// a tunnelling proxy the two hold the CONNECT answer and the server's answer; other header lines
// are ignored but still count as taken.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<TRequestState*>(user);
    std::size_t length = size * count;
    if (length >= 5 && std::string(data, 5) == "HTTP/") {
        std::string line = TrimLineEnd(data, length);
        if (state->FirstStatusLine.empty()) state->FirstStatusLine = line;
        state->LastStatusLine = line;
    }
    return length;
}

// An unknown total of 0 is passed on as -1. A false answer returns nonzero, and libcurl then ends
// the transfer with CURLE_ABORTED_BY_CALLBACK, which Cancelled() later detects.
int OnTransferInfo(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto* request = static_cast<const THttpRequest*>(user);
    try {
        if (!request->OnProgress(downloadTotal > 0 ? downloadTotal : -1, downloadNow)) return 1;
    } catch (...) {
        return 1;  // a progress report never lets an exception into libcurl
    }
    return 0;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<TRequestState*>(user);
    std::size_t length = size * count;
    try {
        if (state->Body) {
            state->Body->WriteBuffer(data, length);
        } else {
            // The cap applies only to the Post text, not to a stream. For example, 4194300 bytes
            // already held plus a 16-byte chunk is more than 4 << 20 = 4194304, so the chunk is
            // refused and Perform rethrows the stored error.
            if (state->Text.size() + length > MaxAnswerBytes)
                throw ENetworkError("The server's answer is larger than " + std::to_string(MaxAnswerBytes) + " bytes");
            state->Text.append(data, length);
        }
    } catch (...) {
        state->Failure = std::current_exception();
        return 0;  // aborts the transfer
    }
    return length;
}

bool IsTLS(const std::string& url) { return LowerCase(url.substr(0, 6)) == "https:"; }

// Owns a handle and its header list for one request.
class TRequest {
public:
    // caCertFile must outlive the request.
    TRequest(const std::string& url, const TProxySettings& proxy, const std::string& caCertFile) {
        FHandle = NewCurlHandle(FError);
        curl_easy_setopt(FHandle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FHandle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(FHandle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(FHandle, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(FHandle, CURLOPT_HEADERDATA, &State);
        curl_easy_setopt(FHandle, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(FHandle, CURLOPT_WRITEDATA, &State);
        // This installs its own progress callback that sets State.Canceled; HttpRequest replaces
        // it when a progress callback is given, and a cancel then shows only through Cancelled().
        ApplyWaitLimits(FHandle, &State.Canceled);
        try {
            if (IsTLS(url)) ApplyTLSSettings(FHandle, caCertFile);
            ApplyProxySettings(FHandle, IsTLS(url), proxy);
        } catch (...) {
            curl_easy_cleanup(FHandle);  // no destructor runs for a failed constructor
            throw;
        }
    }
    ~TRequest() {
        if (FHeaders) curl_slist_free_all(FHeaders);
        curl_easy_cleanup(FHandle);
    }
    TRequest(const TRequest&) = delete;
    TRequest& operator=(const TRequest&) = delete;

    CURL* Handle() { return FHandle; }

    void AddHeader(const std::string& line) { FHeaders = curl_slist_append(FHeaders, line.c_str()); }

    // Setting the size before COPYPOSTFIELDS lets libcurl copy exactly body.size() bytes, zero
    // bytes included, so the string need not outlive the call.
    void PostBody(const std::string& body, const std::string& contentType) {
        curl_easy_setopt(FHandle, CURLOPT_POST, 1L);
        curl_easy_setopt(FHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(FHandle, CURLOPT_COPYPOSTFIELDS, body.c_str());
        AddHeader("Content-Type: " + contentType);
        // An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" and waiting for the
        // server's go-ahead before the body.
        AddHeader("Expect:");
    }

    // Runs the request; raises on a transport failure or a status other than 2xx.
    long Perform() {
        if (FHeaders) curl_easy_setopt(FHandle, CURLOPT_HTTPHEADER, FHeaders);
        // A request cancelled before it starts never opens a connection.
        if (NetCancelRequested()) throw EAbort("Operation aborted");
        CURLcode code = curl_easy_perform(FHandle);
        FLastCode = code;
        // A callback's own exception comes first, so for example the too-large-answer error is
        // raised instead of the write error it made libcurl report.
        if (State.Failure) std::rethrow_exception(State.Failure);
        if (State.Canceled) throw EAbort("Operation aborted");
        if (code != CURLE_OK) RaiseCurlError(FHandle, code, FError, State.FirstStatusLine);
        long status = 0;
        curl_easy_getinfo(FHandle, CURLINFO_RESPONSE_CODE, &status);
        // Redirects are not followed, so a 3xx answer also raises EHttpError, with the status line
        // as its text when one was seen.
        if (status < 200 || status > 299) {
            std::string text =
                State.LastStatusLine.empty() ? "HTTP status " + std::to_string(status) : State.LastStatusLine;
            throw EHttpError(text, status);
        }
        return status;
    }

    // True for any callback abort, whether from the wait-limit cancel check or from a progress
    // callback that answered false.
    bool Cancelled() const { return FLastCode == CURLE_ABORTED_BY_CALLBACK; }

    std::string ContentType() {
        char* type = nullptr;
        curl_easy_getinfo(FHandle, CURLINFO_CONTENT_TYPE, &type);
        // A response without a Content-Type header gives an empty string.
        return type ? type : "";
    }

    TRequestState State;

private:
    CURL* FHandle = nullptr;
    curl_slist* FHeaders = nullptr;
    CURLcode FLastCode = CURLE_OK;
    char FError[CURL_ERROR_SIZE];
};

std::string FormEncode(const std::string& value) { return PercentEncode(value, "*-._", true); }

// The body as UTF-8: single-byte Western charsets are converted, anything else
// (UTF-8, or no charset declared) is taken as it stands.
std::string DecodeBody(const std::string& body, const std::string& contentType) {
    // For example, "text/html; Charset=\"ISO-8859-1\"" becomes iso-8859-1 after lower-casing,
    // cutting at ';' or space and stripping the quotes; a type without "charset=" keeps the body
    // unchanged.
    std::string type = LowerCase(contentType);
    auto pos = type.find("charset=");
    if (pos == std::string::npos) return body;
    std::string charset = type.substr(pos + 8);
    auto end = charset.find_first_of("; ");
    if (end != std::string::npos) charset.resize(end);
    if (!charset.empty() && charset.front() == '"') charset.erase(0, 1);
    if (!charset.empty() && charset.back() == '"') charset.pop_back();
    if (charset != "iso-8859-1" && charset != "latin1" && charset != "iso8859-1" && charset != "windows-1252")
        return body;
    std::string out;
    out.reserve(body.size());
    for (unsigned char c : body) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Each byte is taken as the code point of the same value. For example, 0xE9 becomes
            // 0xC3 0xA9, and windows-1252 bytes 0x80 to 0x9F are mapped to U+0080 to U+009F in the
            // same way.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string EncodeFormData(const TStringList& PostData) {
    std::string body;
    // An empty list gives an empty body. For example, "a=b c" becomes "a=" followed by the encoded
    // "b c", and a line without '=' is copied unencoded.
    for (std::size_t i = 0; i < PostData.size(); ++i) {
        if (i > 0) body += '&';
        const std::string& line = PostData[i];
        auto eq = line.find('=');
        if (eq == std::string::npos)
            body += line;
        else
            body += line.substr(0, eq + 1) + FormEncode(line.substr(eq + 1));
    }
    return body;
}

TIndyHttpClient::TIndyHttpClient(TProxySource proxy, std::string caCertFile)
    : Log(CreateLogger("TIndyHttpClient")),
      FProxy(std::move(proxy)),
      FCACertFile(std::move(caCertFile)) {}

void TIndyHttpClient::Post(const std::string& URL, const TStringList& PostData, TStringList& ResultData) {
    // The proxy is read again for every request; a port of 0 makes HttpProxySettings throw before
    // any handle exists.
    TRequest request(URL, HttpProxySettings(CurrentProxyChoice(FProxy)), FCACertFile);
    Log->Print(">>> POST %s", URL);
    Log->Print(">>> %s", DumpParams(PostData));
    request.PostBody(EncodeFormData(PostData), "application/x-www-form-urlencoded");
    request.Perform();
    // The Content-Type must be read while the handle is still alive, so the conversion happens
    // before request goes out of scope.
    ResultData = SplitLines(DecodeBody(request.State.Text, request.ContentType()));
    Log->Print("<<< %s", DumpParams(ResultData));
}

THttpResponse HttpRequest(const THttpRequest& request, TStream& Response) {
    TRequest http(request.URL, HttpProxySettings(request.Proxy), request.CACertFile);
    http.State.Body = &Response;
    if (!request.UserName.empty()) {
        curl_easy_setopt(http.Handle(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(http.Handle(), CURLOPT_USERNAME, request.UserName.c_str());
        curl_easy_setopt(http.Handle(), CURLOPT_PASSWORD, request.Password.c_str());
    }
    for (const auto& header : request.Headers) http.AddHeader(header);
    // Only an exact "POST" sends a body; any other method, "post" included, goes out as libcurl's
    // default GET.
    if (request.Method == "POST") http.PostBody(request.Body, request.ContentType);
    if (request.OnProgress) {
        curl_easy_setopt(http.Handle(), CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
        // The caller's request object lives through the whole transfer, so its address stays valid
        // for OnTransferInfo.
        curl_easy_setopt(http.Handle(), CURLOPT_XFERINFODATA, &request);
        curl_easy_setopt(http.Handle(), CURLOPT_NOPROGRESS, 0L);
    }
    THttpResponse response;
    try {
        response.StatusCode = http.Perform();
    } catch (const ENetworkError&) {
        // A cancelled transfer is the caller's wish, not a network failure.
        if (http.Cancelled()) throw EAbort("The request was cancelled");
        throw;
    }
    response.ContentType = http.ContentType();
    return response;
}

}  // namespace brevant
