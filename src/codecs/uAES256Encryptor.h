#pragma once
// The AES-256 codec "AES256": each 16-byte block on its own (ECB), then one
// final block carrying the tail and its length. The key comes from the password
// through the same digest the other side uses, so stored chunks interoperate.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/uExceptions.h"
#include "base/uLogger.h"
#include "base/uTimeCounter.h"
#include "codecs/uChunkProcessor.h"

namespace brevant {

BREVANT_EXCEPTION(ECipherException, Exception);

using TAESKey = std::array<std::uint8_t, 32>;

// Stored length of an n-byte chunk: the whole blocks plus the final block.
constexpr std::size_t EncryptedChunkSize(std::size_t n) { return n / 16 * 16 + 16; }

// Writes EncryptedChunkSize(size) bytes to dest.
void EncryptChunk(const TAESKey& key, const std::uint8_t* source, std::size_t size, std::uint8_t* dest);

// Length of the chunk stored in the first size bytes (bytes past the last whole
// block are not used), checked against the final block's count. Raises
// ECipherException "Invalid file format".
std::size_t DecryptedChunkSize(const TAESKey& key, const std::uint8_t* source, std::size_t size);

// Writes the chunk to dest (room for DecryptedChunkSize bytes) and returns its
// length. Raises ECipherException "Invalid file format".
std::size_t DecryptChunk(const TAESKey& key, const std::uint8_t* source, std::size_t size, std::uint8_t* dest);

// Key derivation: the password's UTF-16 code units (low byte first) absorbed into
// the password digest; the key is the first 32 bytes of the finished digest.
// The password is UTF-8; a byte that is not part of a valid sequence counts as U+FFFD.
TAESKey KeyFromPassword(const std::string& Password);

// The four-word mixing step of the digest and its cipher.
void MixWords(std::uint32_t& A, std::uint32_t& B, std::uint32_t& C, std::uint32_t& D);

// The 8-round block cipher that finishes the digest.
class TDigestCipher {
public:
    explicit TDigestCipher(const std::array<std::uint8_t, 16>& key);
    void EncryptBlock(std::uint8_t* block) const;  // 16 bytes, in place

private:
    std::array<std::array<std::uint32_t, 2>, 16> FRoundKeys{};
};

class TPasswordDigest {
public:
    TPasswordDigest();
    void Absorb(std::uint8_t b);
    // The finished 256-byte digest; the object is spent afterwards.
    std::array<std::uint8_t, 256> Finish();

private:
    void Mix();

    std::array<std::uint8_t, 256> FDigest{};
    std::array<std::uint8_t, 16> FMixingKey{};
    unsigned FDigestIndex = 0;
    unsigned FKeyIndex = 0;
};

// What the codec needs of the GPU binding. By default the registry's TCUDA
// stands behind it; tests put a fake in its place.
class IGPUCipher {
public:
    virtual ~IGPUCipher() = default;
    virtual bool CanBeUsed() = 0;
    virtual std::string LastError() = 0;
    virtual bool Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) = 0;
    virtual bool Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) = 0;
};

class TCUDA;

// What a cipher is made with. Every member may stay empty: nothing is timed,
// no GPU is used.
struct TCipherServices {
    // Where the encrypting time goes.
    std::shared_ptr<ITimeCounter> TimeCounter;
    // The GPU binding made at start-up.
    std::shared_ptr<TCUDA> CUDA;
    // The user's GPU switch; read for every chunk, so a change holds from the next one.
    std::function<bool()> UseGPU;
};

class TAES256Encryptor : public IChunkProcerssor, public IPasswordProtected {
public:
    explicit TAES256Encryptor(TCipherServices services = {});
    std::string GetName() override { return AES256ProcessorName; }
    void SetPassword(const std::string& Password) override;
    std::shared_ptr<IChunkProcerssor> WithPassword(const std::string& Password) const override;
    void Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;
    void Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;

    // The combined codec's steps on a chunk it holds in memory, each counted as
    // a chunk of this codec.
    // Encrypts the size bytes at data where they are; they grow into the
    // stored chunk, whose length it returns. room (the bytes available at
    // data) must hold EncryptedChunkSize(size).
    std::size_t EncryptInRoom(std::uint8_t* data, std::size_t size, std::size_t room);
    // Decrypts what InStream holds from its position on into room(n), which
    // gives n bytes of memory; the result points there, or into its own
    // buffer when the GPU made it.
    TChunkInput DecryptToRoom(TStream& InStream, const std::function<std::uint8_t*(std::size_t)>& room);

    // The raw key, for the processor-versus-GPU self-test and for tests.
    void SetKey(const TAESKey& key);
    // Replaces the GPU binding given at construction; nullptr goes back to it.
    // Set before use.
    void SetGPUCipher(std::shared_ptr<IGPUCipher> gpu);

private:
    using TKeyBuffer = std::array<std::uint8_t, 256>;
    // The GPU binding takes the address of the whole buffer; only 32 bytes count.
    TKeyBuffer CurrentKey();
    std::shared_ptr<IGPUCipher> UsableGPU();
    // The chunk through the GPU; false, with dest and the positions as they
    // were, when the call failed.
    bool RunOnGPU(IGPUCipher& gpu, bool encrypt, TMemoryStream& source, TMemoryStream& dest, const TKeyBuffer& key);
    void Run(bool encrypt, TStream& InStream, TStream& OutStream);
    void LogChunk(bool encrypt, std::int64_t extra, bool onGPU);

    std::shared_ptr<ILogger> Log;
    std::mutex FKeyLock;
    TKeyBuffer Key{};
    std::shared_ptr<IGPUCipher> FGPU;
    TCipherServices FServices;
};

}  // namespace brevant
