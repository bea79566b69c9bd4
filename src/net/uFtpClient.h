#pragma once
// FTP storage of a transfer's chunks: one logged-in connection per parallel slot.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "net/uNetErrors.h"
#include "net/uWebService.h"

namespace brevant {

// (total bytes of the current transfer, 0 when unknown; bytes moved so far).
// A callback may throw to stop the transfer at once: Put/Get then leave with
// that very exception.
using TProgressProc = std::function<void(std::int64_t total, std::int64_t done)>;

// Used by one thread at a time; releasing the last reference closes the session.
class IFtpConnection {
public:
    virtual ~IFtpConnection() = default;
    // Stores Stream from its position to its end as FileName, replacing it.
    virtual void Put(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) = 0;
    // Fetches FileName into Stream from the stream's position.
    virtual void Get(const std::string& FileName, TStream& Stream, const TProgressProc& Proc) = 0;
    // Fetches FileName into Data, replacing its content. Data keeps its
    // capacity, so a caller fetching chunk after chunk into the same vector
    // allocates only when a chunk is larger than any before; on failure Data
    // holds what arrived.
    virtual void GetBytes(const std::string& FileName, std::vector<std::uint8_t>& Data, const TProgressProc& Proc);
};

inline void IFtpConnection::GetBytes(const std::string& FileName, std::vector<std::uint8_t>& Data,
                                     const TProgressProc& Proc) {
    TMemoryStream stream(std::move(Data));
    stream.Clear();
    try {
        Get(FileName, stream, Proc);
    } catch (...) {
        Data = std::move(stream.Bytes());
        throw;
    }
    Data = std::move(stream.Bytes());
}

class IFtpClient {
public:
    virtual ~IFtpClient() = default;
    // Opens and logs in; a refused connection or login raises an ENetworkError.
    // The caller owns the connection; one thread uses it at a time.
    virtual std::unique_ptr<IFtpConnection> Connect(const TFTPAccountInfo& Account) = 0;
};

}  // namespace brevant
