#include "net/uIndyUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/uLogger.h"
#include "base/uStrings.h"
#include "utils/uAppSettings.h"

namespace brevant {

namespace {

void GlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw ENetworkError(curl_easy_strerror(result));
}

// The shared "IndyUtils" logger; made again when a new logging service appears
// (tests replace it, the program sets it once).
std::shared_ptr<ILogger> IndyUtilsLog() {
    static std::mutex lock;
    static std::shared_ptr<ILogger> logger;
    static std::weak_ptr<ILoggerService> owner;
    static bool hadOwner = false;
    std::lock_guard guard(lock);
    auto service = CurrentLoggerService();
    bool sameOwner = service ? (hadOwner && owner.lock() == service) : !hadOwner;
    if (!logger || !sameOwner) {
        logger = CreateLogger("IndyUtils");
        owner = service;
        hadOwner = service != nullptr;
    }
    return logger;
}

// Where the system's roots are: libcurl's built-in bundle and folder.
struct TRootPlaces {
    std::string File, Folder;
};

const TRootPlaces& RootPlaces(CURL* handle) {
    static std::once_flag once;
    static TRootPlaces places;
    std::call_once(once, [handle] {
        char* file = nullptr;
        char* folder = nullptr;
        curl_easy_getinfo(handle, CURLINFO_CAINFO, &file);
        curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder);
        if (file) places.File = file;
        if (folder) places.Folder = folder;
    });
    return places;
}

// Fills store with the system's roots. A hashed folder is looked up lazily,
// one certificate when a handshake needs it; reading the whole bundle took
// most of a short request's processor time (a few tens of ms, in every
// handshake as libcurl did it). The bundle serves where there is no folder.
void AddSystemRoots(X509_STORE* store, const TRootPlaces& places) {
    struct stat info {};
    bool any = false;
    if (!places.Folder.empty() && ::stat(places.Folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        any = X509_STORE_load_path(store, places.Folder.c_str()) == 1;
    if (!any && !places.File.empty()) any = X509_STORE_load_file(store, places.File.c_str()) == 1;
    if (!any) X509_STORE_set_default_paths(store);
    ERR_clear_error();
}

// The system's roots, made once per process and shared by every handshake.
// Null when no store could be made; the handshake then fails.
X509_STORE* SystemRoots(CURL* handle) {
    static std::once_flag once;
    static X509_STORE* roots = nullptr;
    std::call_once(once, [handle] {
        roots = X509_STORE_new();
        if (roots) AddSystemRoots(roots, RootPlaces(handle));
    });
    return roots;
}

// A store of the system's roots plus the certificates of file (PEM): the
// shared store stays as it is, so that a certificate trusted by one caller is
// not trusted by every other.
X509_STORE* RootsWithExtra(CURL* handle, const std::string& file, bool& readAny) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    AddSystemRoots(store, RootPlaces(handle));
    readAny = false;
    if (BIO* bio = BIO_new_file(file.c_str(), "r")) {
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);  // a certificate already there is fine
            X509_free(cert);
            readAny = true;
        }
        BIO_free(bio);
    }
    ERR_clear_error();  // the end of the file reads as an error
    return store;
}

// Sets the roots on the handshake's context: the shared system store, or a
// copy of it with the extra certificates of the file named by data.
CURLcode SetRoots(CURL* handle, void* sslCtx, void* data) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    const std::string& file = *static_cast<const std::string*>(data);
    if (file.empty()) {
        if (X509_STORE* system = SystemRoots(handle)) SSL_CTX_set1_cert_store(ctx, system);
        return CURLE_OK;
    }
    bool readAny = false;
    X509_STORE* store = RootsWithExtra(handle, file, readAny);
    if (!store) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it now
    return readAny ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

thread_local TNetCancelCheck tNetCancelCheck;

int OnWaitProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (!NetCancelRequested()) return 0;
    *static_cast<bool*>(user) = true;
    return 1;  // aborts the transfer
}

}  // namespace

TNetCancelScope::TNetCancelScope(TNetCancelCheck check) : FPrevious(std::move(tNetCancelCheck)) {
    tNetCancelCheck = std::move(check);
}

TNetCancelScope::~TNetCancelScope() { tNetCancelCheck = std::move(FPrevious); }

bool NetCancelRequested() {
    try {
        return tNetCancelCheck && tNetCancelCheck();
    } catch (...) {
        return true;
    }
}

long StallLimit() {
    static const long limit = [] {
        // Test-only: lets the fault tests see a stalled connection fail in seconds.
        const char* value = std::getenv("BREVANT_TEST_STALL_LIMIT_MS");
        const auto ms = value ? ParseInt64(value) : std::nullopt;
        if (!ms || *ms <= 0) return StallLimitSeconds;
        return static_cast<long>(std::min<std::int64_t>((*ms + 999) / 1000, StallLimitSeconds));
    }();
    return limit;
}

void ApplyWaitLimits(CURL* handle, bool* canceled) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, StallLimit());
    // An FTP server that stops answering on the control connection stalls
    // the transfer just as much as a silent data connection does.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, StallLimit());
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnWaitProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, canceled);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

CURL* NewCurlHandle(char* errorBuffer) {
    GlobalInit();
    CURL* handle = curl_easy_init();
    if (!handle) throw ENetworkError("Cannot create a network session");
    errorBuffer[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    return handle;
}

void ApplyTLSSettings(CURL* handle, const std::string& caCertFile) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1));
    // libcurl would read the bundle again for every handshake; SetRoots hands
    // it the roots read once.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &SetRoots);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caCertFile));
}

TProxyChoice ProxyChoiceOf(TAppSettings& settings) {
    TProxyChoice choice;
    choice.UseProxy = settings.GetBool(keys::UseProxy);
    choice.Host = settings.GetString(keys::ProxyHost);
    choice.Port = settings.GetString(keys::ProxyPort);
    return choice;
}

TProxyChoice CurrentProxyChoice(const TProxySource& source) { return source ? source() : TProxyChoice{}; }

TProxySettings HttpProxySettings(const TProxyChoice& choice) {
    TProxySettings proxy;
    if (!choice.UseProxy) return proxy;
    proxy.UseProxy = true;
    proxy.Host = choice.Host;
    const std::int64_t port = ParseInt64(choice.Port).value_or(0);
    proxy.Port = static_cast<int>(port & 0xFFFF);
    // Port 0 cannot connect anywhere: say why instead of failing obscurely.
    if (proxy.Port == 0) throw EProxyError("Proxy port is not set");
    return proxy;
}

TProxySettings FtpProxySettings(const TProxyChoice& choice) {
    TProxySettings proxy;
    if (!choice.UseProxy) return proxy;
    proxy.UseProxy = true;
    proxy.Host = choice.Host;
    const std::int32_t port = ParseInteger<std::int32_t>(choice.Port).value_or(8080);
    proxy.Port = static_cast<int>(port & 0xFFFF);
    return proxy;
}

void ApplyEnvironmentTunnelProxy(CURL* handle) {
    // CURLOPT_PROXY stays unset: libcurl reads the environment itself.
    curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

void ApplyTunnelProxy(CURL* handle, const TProxySettings& proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.Host.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP_1_0));
    curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}

void ApplyProxySettings(CURL* handle, bool usesTLS, const TProxySettings& proxy) {
    // Nothing set: libcurl takes the environment's proxy for the URL's scheme.
    if (!proxy.UseProxy) return;
    if (usesTLS) {
        ApplyTunnelProxy(handle, proxy);
        IndyUtilsLog()->Print("Using SSL proxy-server %s:%d for HTTP", proxy.Host, proxy.Port);
    } else {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.Host.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 0L);
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
        IndyUtilsLog()->Print("Using proxy-server %s:%d for HTTP", proxy.Host, proxy.Port);
    }
}

std::string CurlErrorText(int code, const char* errorBuffer) {
    if (errorBuffer && errorBuffer[0]) {
        std::string text(errorBuffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty()) return text;
    }
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

std::string StatusLineWithoutVersion(const std::string& statusLine) {
    auto space = statusLine.find(' ');
    if (space == std::string::npos) return statusLine;
    return statusLine.substr(space + 1);
}

std::string TrimLineEnd(const char* data, std::size_t length) {
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void RaiseCurlError(CURL* handle, int code, const char* errorBuffer, const std::string& proxyStatusLine) {
    long connectCode = 0;
    if (handle) curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode != 0 && (connectCode < 200 || connectCode > 299)) {
        if (!proxyStatusLine.empty()) throw EProxyError(StatusLineWithoutVersion(proxyStatusLine));
        throw EProxyError(CurlErrorText(code, errorBuffer));
    }
    switch (static_cast<CURLcode>(code)) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: throw ETLSError(CurlErrorText(code, errorBuffer));
        case CURLE_COULDNT_RESOLVE_PROXY: throw EProxyError(CurlErrorText(code, errorBuffer));
        default: throw ENetworkError(CurlErrorText(code, errorBuffer));
    }
}

}  // namespace brevant
