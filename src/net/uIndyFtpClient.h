#pragma once
// IFtpClient on libcurl: passive, binary, one control connection per
// IFtpConnection, reused by all of its transfers.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/uLogger.h"
#include "net/uFtpClient.h"
#include "net/uIndyUtils.h"

typedef void CURL;
typedef void CURLM;

namespace brevant {

class TIndyFtpClient : public IFtpClient {
public:
    // proxy: read for every connection; empty, no proxy.
    explicit TIndyFtpClient(TProxySource proxy = nullptr) : FProxy(std::move(proxy)) {}
    std::unique_ptr<IFtpConnection> Connect(const TFTPAccountInfo& Account) override;

private:
    TProxySource FProxy;
};

class TIndyFtpConnection : public IFtpConnection {
public:
    // Connects and logs in; raises ENetworkError on failure.
    TIndyFtpConnection(const TFTPAccountInfo& Account, const TProxyChoice& Proxy);
    ~TIndyFtpConnection() override;
    TIndyFtpConnection(const TIndyFtpConnection&) = delete;
    TIndyFtpConnection& operator=(const TIndyFtpConnection&) = delete;

    void Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override;
    void Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) override;
    void GetBytes(const std::string& FileName, std::vector<std::uint8_t>& Data, const TProgressProc& Proc) override;

private:
    struct TTransfer;
    void Perform(TTransfer& transfer);
    void Fetch(const std::string& FileName, TTransfer& transfer, const TProgressProc& Proc);
    void Close();
    // Room for the size the server announced, before the first byte arrives.
    void ReserveFor(TTransfer& transfer);
    int RunTransfer();  // the CURLcode of the transfer

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t ReadCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);

    void DoWorkBegin(std::int64_t total);
    void DoWork(std::int64_t count);
    void DoWorkEnd();

    std::shared_ptr<ILogger> FLog;
    CURL* FTP = nullptr;
    // The connection's own transfer loop: it keeps the control connection
    // between transfers, as an easy handle's would.
    CURLM* FMulti = nullptr;
    std::string FBaseURL;  // ftp://host:port/
    TProgressProc FProgressProc;
    std::int64_t FMax = 0;
    TTransfer* FTransfer = nullptr;  // the transfer in progress
    bool FCanceled = false;          // the thread's cancel check ended the last run
    char FError[256];                // libcurl's error text (CURL_ERROR_SIZE)
};

}  // namespace brevant
