/*
 * Gives the codec tests whole-chunk Encode and Decode calls over memory streams, hex conversion,
 * one raw AES-256 block through OpenSSL, and zlib's one-shot compress2. Encode and Decode pass the
 * whole input's length as the size and return every byte the output stream holds.
 * TCapturingLoggerService hands out loggers that prefix each message with their name and append it
 * to one mutex-guarded list. TRecordingTimeCounter records start and stop events in the same way,
 * so tests that run many threads can read the events back afterwards.
 */
#include "CodecTestSupport.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace brevant::test {

Bytes Encode(IChunkProcerssor& codec, const Bytes& plain) {
    TMemoryStream in(plain), out;
    codec.Encode(in, out, static_cast<std::int64_t>(plain.size()));
    return out.Bytes();
}

Bytes Decode(IChunkProcerssor& codec, const Bytes& stored) {
    TMemoryStream in(stored), out;
    codec.Decode(in, out, static_cast<std::int64_t>(stored.size()));
    return out.Bytes();
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Reads two characters at a time and drops an odd trailing one, so "abc" gives the single byte
    // 0xab; std::stoi throws on a pair that is not hex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string ToHex(const TAESKey& key) { return ToHex(Bytes(key.begin(), key.end())); }

std::array<std::uint8_t, 16> AESBlock(const TAESKey& key, const std::uint8_t* block, bool encrypt) {
    std::array<std::uint8_t, 16> out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // ECB with padding off maps exactly one 16-byte block to one output block with no IV, and it
    // reads 32 key bytes from key.data().
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out.data(), &len, block, 16) == 1;
    // The context is freed before the result is checked, so a failure still releases it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || len != 16) throw std::runtime_error("AES block failed");
    return out;
}

Bytes ZlibCompress(const Bytes& plain, int level) {
    // compressBound is the largest output compress2 can make, so one call always fits; out is then
    // shrunk to the length actually written.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

namespace {
class TCapturingLogger : public ILogger {
public:
    TCapturingLogger(TCapturingLoggerService& service, std::string name) : FService(service), FName(std::move(name)) {}
    using ILogger::Print;
    // A line reads as name, colon, message. Only a reference to the service is kept, so the
    // service must outlive every logger it created.
    void Print(const std::string& message) override { FService.Add(FName + ": " + message); }

private:
    TCapturingLoggerService& FService;
    std::string FName;
};
}  // namespace

std::shared_ptr<ILogger> TCapturingLoggerService::CreateLogger(const std::string& name) {
    return std::make_shared<TCapturingLogger>(*this, name);
}

std::string TCapturingLoggerService::GetContent() {
    std::string out;
    // Lines() returns a copy taken under the lock, so the joining runs without holding it; each
    // line ends in CR LF.
    for (auto& line : Lines()) out += line + "\r\n";
    return out;
}

std::vector<std::string> TCapturingLoggerService::Lines() {
    std::lock_guard lock(FLock);
    return FLines;
}

void TCapturingLoggerService::Add(const std::string& line) {
    std::lock_guard lock(FLock);
    FLines.push_back(line);
}

void TRecordingTimeCounter::Start(std::uint32_t groupID, TTimePart& part) {
    // GroupID is written before the lock because part belongs to the caller; Stop reads it back to
    // label the matching stop event.
    part.GroupID = groupID;
    std::lock_guard lock(FLock);
    FEvents.push_back("start " + std::to_string(groupID));
}

void TRecordingTimeCounter::Stop(const TTimePart& part) {
    std::lock_guard lock(FLock);
    FEvents.push_back("stop " + std::to_string(part.GroupID));
}

std::vector<std::string> TRecordingTimeCounter::Events() {
    std::lock_guard lock(FLock);
    return FEvents;
}

}  // namespace brevant::test
