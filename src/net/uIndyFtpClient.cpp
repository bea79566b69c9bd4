#include "net/uIndyFtpClient.h"

#include <cctype>
#include <charconv>

#include <curl/curl.h>

#include "base/uFileLogger.h"
#include "base/uStrings.h"
#include "net/uIndyUtils.h"
#include "utils/uAppSettings.h"

namespace brevant {

namespace {

// "host" or "host:port" (the reference service runs on a free port); 21 otherwise.
std::string ServerURL(const std::string& server) {
    std::string host = server;
    int port = 21;
    auto colon = server.rfind(':');
    if (colon != std::string::npos && server.find(':') == colon) {
        auto value = ParseInteger<std::uint16_t>(std::string_view(server).substr(colon + 1));
        if (value && *value > 0) {
            host = server.substr(0, colon);
            port = *value;
        }
    }
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "ftp://" + host + ":" + std::to_string(port) + "/";
}

std::string EscapePath(const std::string& name) { return PercentEncode(name, "-._~"); }

// Room reserved from a SIZE reply is never more than the largest chunk plus
// what encoding may add to it: the reply comes from the server.
constexpr std::int64_t MaxReservedBytes = MaxChunkSize + (1 << 20);

// libcurl's receive and send buffers: 16 KiB and 64 KiB by default, which
// means hundreds of callbacks and small socket reads per chunk.
constexpr long DataBufferSize = 512 * 1024;

bool IsReplyLine(const std::string& line) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           line[3] == ' ';
}

}  // namespace

// What one libcurl run of the connection collects.
struct TIndyFtpConnection::TTransfer {
    TStream* Stream = nullptr;
    std::vector<std::uint8_t>* Bytes = nullptr;  // instead of Stream: appended to
    bool Upload = false;
    std::int64_t Moved = 0;
    std::int64_t Announced = 0;  // size from the server's SIZE reply
    bool Begun = false;
    int ErrorCode = 0;  // the last error reply of the server
    std::string ErrorText;
    std::string ProxyStatusLine;
    std::exception_ptr Failure;  // raised by a callback
};

std::unique_ptr<IFtpConnection> TIndyFtpClient::Connect(const TFTPAccountInfo& Account) {
    return std::make_unique<TIndyFtpConnection>(Account, CurrentProxyChoice(FProxy));
}

TIndyFtpConnection::TIndyFtpConnection(const TFTPAccountInfo& Account, const TProxyChoice& Proxy)
    : FLog(CreateLogger("TIndyFtpConnection")) {
    try {
        FTP = NewCurlHandle(FError);
        curl_easy_setopt(FTP, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(FTP, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(FTP, CURLOPT_BUFFERSIZE, DataBufferSize);
        curl_easy_setopt(FTP, CURLOPT_UPLOAD_BUFFERSIZE, DataBufferSize);
        TProxySettings proxy = FtpProxySettings(Proxy);
        if (proxy.UseProxy) {
            ApplyTunnelProxy(FTP, proxy);
            FLog->Print("Using proxy-server %s:%d for FTP", proxy.Host, proxy.Port);
        } else {
            ApplyEnvironmentTunnelProxy(FTP);
        }
        curl_easy_setopt(FTP, CURLOPT_FTPPORT, nullptr);  // passive
        // A transfer that moves no byte for two minutes has stalled.
        ApplyWaitLimits(FTP, &FCanceled);
        curl_easy_setopt(FTP, CURLOPT_USERNAME, Account.FTPUser.c_str());
        curl_easy_setopt(FTP, CURLOPT_PASSWORD, Account.FTPPassword.c_str());
        curl_easy_setopt(FTP, CURLOPT_HEADERFUNCTION, &TIndyFtpConnection::HeaderCallback);
        curl_easy_setopt(FTP, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(FTP, CURLOPT_READFUNCTION, &TIndyFtpConnection::ReadCallback);
        curl_easy_setopt(FTP, CURLOPT_READDATA, this);
        curl_easy_setopt(FTP, CURLOPT_WRITEFUNCTION, &TIndyFtpConnection::WriteCallback);
        curl_easy_setopt(FTP, CURLOPT_WRITEDATA, this);
        FBaseURL = ServerURL(Account.FTPServer);
        // The user name is the pickup code: only its start goes into the log.
        FLog->Print("CONNECT %s, UN = %s, PWD = %s", Account.FTPServer, MaskPickupCode(Account.FTPUser), FilteredValue);
        // Log in without a transfer; the session stays in the handle's cache
        // and every Put/Get of this connection runs over it.
        TTransfer login;
        curl_easy_setopt(FTP, CURLOPT_URL, FBaseURL.c_str());
        curl_easy_setopt(FTP, CURLOPT_NOBODY, 1L);
        Perform(login);
        curl_easy_setopt(FTP, CURLOPT_NOBODY, 0L);
    } catch (...) {
        Close();
        throw;
    }
}

TIndyFtpConnection::~TIndyFtpConnection() { Close(); }

void TIndyFtpConnection::Close() {
    FLog->Print("DISCONNECT");
    if (FTP) curl_easy_cleanup(FTP);
    FTP = nullptr;
    if (FMulti) curl_multi_cleanup(FMulti);
    FMulti = nullptr;
}

namespace {

// Longest sleep between two looks at a running transfer. libcurl sometimes
// sets no wake-up for itself once the reply to PASV/EPSV is read, and the data
// connection then waits for the next one: a second with curl_easy_perform,
// and with 20 ms here still about a third of a 5 MiB fetch on loopback.
constexpr int MaxPollMs = 2;

}  // namespace

int TIndyFtpConnection::RunTransfer() {
    if (!FMulti) {
        FMulti = curl_multi_init();
        if (!FMulti) throw ENetworkError("Cannot create a network session");
    }
    if (curl_multi_add_handle(FMulti, FTP) != CURLM_OK) throw ENetworkError("Cannot start a network transfer");
    CURLcode result = CURLE_OK;
    bool done = false;
    FCanceled = false;
    while (!done) {
        // A server that sends nothing gives libcurl no reason to call back.
        if (NetCancelRequested()) {
            FCanceled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(FMulti, &running);
        if (mc == CURLM_OK && running > 0) {
            long timeout = -1;
            curl_multi_timeout(FMulti, &timeout);
            int wait = timeout < 0 || timeout > MaxPollMs ? MaxPollMs : static_cast<int>(timeout);
            mc = curl_multi_poll(FMulti, nullptr, 0, wait, nullptr);
        }
        if (mc != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(FMulti, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == FTP) {
                result = msg->data.result;
                done = true;
            }
        }
    }
    curl_multi_remove_handle(FMulti, FTP);
    return result;
}

void TIndyFtpConnection::Perform(TTransfer& transfer) {
    FTransfer = &transfer;
    FError[0] = '\0';
    auto code = static_cast<CURLcode>(RunTransfer());
    FTransfer = nullptr;
    if (transfer.Failure) std::rethrow_exception(transfer.Failure);
    if (FCanceled) throw EAbort("Operation aborted");
    if (code == CURLE_OK) return;
    long connectCode = 0;
    curl_easy_getinfo(FTP, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (transfer.ErrorCode != 0 && connectCode == 0) throw EFtpError(transfer.ErrorText, transfer.ErrorCode);
    RaiseCurlError(FTP, code, FError, transfer.ProxyStatusLine);
}

void TIndyFtpConnection::Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) {
    FLog->Print("PUT %s, %d", FileName, Stream.GetSize());
    FProgressProc = Proc;
    FMax = 0;
    try {
        TTransfer transfer;
        transfer.Stream = &Stream;
        transfer.Upload = true;
        transfer.Announced = Stream.GetSize() - Stream.Position();
        std::string url = FBaseURL + EscapePath(FileName);
        curl_easy_setopt(FTP, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FTP, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(FTP, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.Announced));
        Perform(transfer);
        // A data connection reset mid-way reads as the end of the file to some
        // servers, which then answer 226 for the part they got.
        TTransfer check;
        curl_easy_setopt(FTP, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(FTP, CURLOPT_NOBODY, 1L);
        Perform(check);
        curl_easy_setopt(FTP, CURLOPT_NOBODY, 0L);
        curl_off_t stored = -1;
        curl_easy_getinfo(FTP, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stored);
        if (stored >= 0 && stored != transfer.Moved)
            throw ENetworkError(FileName + " was stored cut short: " + std::to_string(stored) + " of " +
                                std::to_string(transfer.Moved) + " bytes");
        if (!transfer.Begun) DoWorkBegin(transfer.Announced);
        DoWorkEnd();
    } catch (...) {
        FProgressProc = nullptr;
        throw;
    }
    FProgressProc = nullptr;
    FLog->Print("Upload %s complete", FileName);
}

void TIndyFtpConnection::Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) {
    TTransfer transfer;
    transfer.Stream = &Stream;
    Fetch(FileName, transfer, Proc);
    FLog->Print("Download %s complete, %d bytes", FileName, Stream.GetSize());
}

void TIndyFtpConnection::GetBytes(const std::string& FileName, std::vector<std::uint8_t>& Data,
                                  const TProgressProc& Proc) {
    Data.clear();
    TTransfer transfer;
    transfer.Bytes = &Data;
    Fetch(FileName, transfer, Proc);
    FLog->Print("Download %s complete, %d bytes", FileName, static_cast<std::int64_t>(Data.size()));
}

void TIndyFtpConnection::Fetch(const std::string& FileName, TTransfer& transfer, const TProgressProc& Proc) {
    FLog->Print("GET %s", FileName);
    FProgressProc = Proc;
    FMax = 0;
    try {
        std::string url = FBaseURL + EscapePath(FileName);
        curl_easy_setopt(FTP, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FTP, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(FTP, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        Perform(transfer);
        if (!transfer.Begun) DoWorkBegin(transfer.Announced);
        DoWorkEnd();
    } catch (...) {
        FProgressProc = nullptr;
        throw;
    }
    FProgressProc = nullptr;
}

void TIndyFtpConnection::DoWorkBegin(std::int64_t total) {
    FMax = total;
    if (FTransfer) FTransfer->Begun = true;
    if (FProgressProc) FProgressProc(FMax, 0);
}

void TIndyFtpConnection::DoWork(std::int64_t count) {
    if (FProgressProc) FProgressProc(FMax, count);
}

void TIndyFtpConnection::DoWorkEnd() {
    if (FProgressProc) FProgressProc(FMax, FMax);
}

std::size_t TIndyFtpConnection::HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<TIndyFtpConnection*>(user);
    std::size_t length = size * count;
    TTransfer* transfer = self->FTransfer;
    if (!transfer) return length;
    std::string line = TrimLineEnd(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        if (transfer->ProxyStatusLine.empty()) transfer->ProxyStatusLine = line;
        return length;
    }
    if (!IsReplyLine(line)) return length;  // a line inside a multi-line reply
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    std::string text = line.substr(4);
    try {
        // Only the latest reply explains a failure: an earlier refusal the
        // library worked around (EPSV, SIZE) must not be reported for it.
        if (code >= 400) {
            transfer->ErrorCode = code;
            transfer->ErrorText = text;
            return length;
        }
        transfer->ErrorCode = 0;
        transfer->ErrorText.clear();
        if (code == 213 && !transfer->Upload) {
            if (auto size = ParseInt64(text)) {
                transfer->Announced = *size;
                self->ReserveFor(*transfer);
            }
        } else if ((code == 150 || code == 125) && (transfer->Stream || transfer->Bytes) && !transfer->Begun) {
            self->DoWorkBegin(transfer->Announced);
        }
    } catch (...) {
        transfer->Failure = std::current_exception();
        return 0;
    }
    return length;
}

void TIndyFtpConnection::ReserveFor(TTransfer& transfer) {
    // Whatever the reply says, the bytes that arrive decide the size: a wrong
    // announcement costs at most a reallocation.
    if (transfer.Announced <= 0 || transfer.Announced > MaxReservedBytes) return;
    const auto room = static_cast<std::size_t>(transfer.Announced);
    if (transfer.Bytes) {
        transfer.Bytes->reserve(transfer.Bytes->size() + room);
    } else if (auto* memory = dynamic_cast<TMemoryStream*>(transfer.Stream)) {
        memory->Bytes().reserve(static_cast<std::size_t>(memory->Position()) + room);
    }
}

std::size_t TIndyFtpConnection::ReadCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<TIndyFtpConnection*>(user);
    TTransfer* transfer = self->FTransfer;
    if (!transfer || !transfer->Stream) return 0;
    try {
        std::size_t read = transfer->Stream->Read(data, size * count);
        if (read > 0) {
            transfer->Moved += static_cast<std::int64_t>(read);
            self->DoWork(transfer->Moved);
        }
        return read;
    } catch (...) {
        transfer->Failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

std::size_t TIndyFtpConnection::WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<TIndyFtpConnection*>(user);
    TTransfer* transfer = self->FTransfer;
    std::size_t length = size * count;
    if (!transfer || (!transfer->Stream && !transfer->Bytes)) return length;
    try {
        if (transfer->Bytes) {
            // As bytes: from char the library would copy element by element.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            transfer->Bytes->insert(transfer->Bytes->end(), bytes, bytes + length);
        } else
            transfer->Stream->WriteBuffer(data, length);
        transfer->Moved += static_cast<std::int64_t>(length);
        self->DoWork(transfer->Moved);
    } catch (...) {
        transfer->Failure = std::current_exception();
        return 0;
    }
    return length;
}

}  // namespace brevant
