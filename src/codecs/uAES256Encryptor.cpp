/*
 * Encrypts and decrypts chunks with AES-256 in ECB mode through OpenSSL. A chunk is stored as its
 * whole 16-byte blocks, then one final block holding the leftover bytes with their count in its
 * last byte. The key comes from a password: its UTF-16 units are absorbed into a digest that a
 * mixing function and a small block cipher built here then scramble. For each chunk,
 * TAES256Encryptor copies its key under a lock and tries a GPU cipher when the setting and the
 * streams allow. On failure it uses the processor, writing into a memory stream, a staging buffer
 * or room that the caller supplies.
 */
#include "codecs/uAES256Encryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "base/uTimeScope.h"
#include "base/uUnicode.h"
#include "codecs/uCUDA.h"
#include "codecs/uLZipCompressor.h"

namespace brevant {

namespace {

// The first 2048 bits of the fractional part of pi.
constexpr std::uint8_t PiDigest[256] = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44, 0xA4, 0x09, 0x38,
    0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89, 0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0,
    0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C, 0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F,
    0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17, 0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6,
    0x98, 0xDF, 0xB5, 0xAC, 0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E,
    0x96, 0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7, 0x08, 0x01,
    0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69, 0xA4, 0x58, 0xFE, 0xA3, 0xF4,
    0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58, 0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE,
    0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5, 0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0,
    0x23, 0x28, 0x60, 0x85, 0xF0, 0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A,
    0x18, 0x0E, 0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27, 0x78,
    0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94, 0x57, 0x48, 0x98, 0x62,
    0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6, 0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8,
    0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

// Reads four bytes as a little-endian word whatever the host byte order; StoreWord writes them
// back in the same order.
std::uint32_t LoadWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreWord(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

[[noreturn]] void InvalidFormat() { throw ECipherException("Invalid file format"); }

// The cipher is fetched once; contexts (and so key schedules) are per call.
const EVP_CIPHER* AES256ECB() {
    // The static is initialised once. A failed fetch stays null, and every later call throws.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    if (!cipher) throw ECipherException("AES-256 is not available");
    return cipher;
}

class TAESContext {
public:
    // Padding is switched off because callers pass only whole blocks and build the final block
    // themselves.
    TAESContext(const TAESKey& key, bool encrypt) : FEncrypt(encrypt), FCtx(EVP_CIPHER_CTX_new()) {
        if (!FCtx) throw ECipherException("insufficient memory");
        int ok = encrypt ? EVP_EncryptInit_ex2(FCtx, AES256ECB(), key.data(), nullptr, nullptr)
                         : EVP_DecryptInit_ex2(FCtx, AES256ECB(), key.data(), nullptr, nullptr);
        // The constructor frees the context here because a constructor that throws never runs the
        // destructor.
        if (ok != 1 || EVP_CIPHER_CTX_set_padding(FCtx, 0) != 1) {
            EVP_CIPHER_CTX_free(FCtx);
            throw ECipherException("AES-256 initialisation failed");
        }
    }
    ~TAESContext() { EVP_CIPHER_CTX_free(FCtx); }
    TAESContext(const TAESContext&) = delete;
    TAESContext& operator=(const TAESContext&) = delete;

    // size is a multiple of 16.
    void Blocks(const std::uint8_t* source, std::size_t size, std::uint8_t* dest) {
        // OpenSSL takes an int length, so large inputs go in pieces of the largest multiple of 16
        // that fits in an int. Every piece then ends on a block boundary.
        constexpr std::size_t MaxPiece = static_cast<std::size_t>(INT_MAX) / 16 * 16;
        while (size > 0) {
            int piece = static_cast<int>(std::min(size, MaxPiece));
            int written = 0;
            int ok = FEncrypt ? EVP_EncryptUpdate(FCtx, dest, &written, source, piece)
                              : EVP_DecryptUpdate(FCtx, dest, &written, source, piece);
            // With padding off and whole blocks, each update must write exactly its input length;
            // any other count is treated as failure.
            if (ok != 1 || written != piece) throw ECipherException("AES-256 failed");
            source += piece;
            dest += piece;
            size -= static_cast<std::size_t>(piece);
        }
    }

private:
    bool FEncrypt;
    EVP_CIPHER_CTX* FCtx;
};

// Wraps the CUDA binding as an IGPUCipher by forwarding each call.
class TBindingGPU : public IGPUCipher {
public:
    explicit TBindingGPU(std::shared_ptr<TCUDA> cuda) : FCUDA(std::move(cuda)) {}
    bool CanBeUsed() override { return FCUDA->CanBeUsed(); }
    std::string LastError() override { return FCUDA->LastError(); }
    bool Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) override {
        return FCUDA->Encrypt256(source, dest, key);
    }
    bool Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) override {
        return FCUDA->Decrypt256(source, dest, key);
    }

private:
    std::shared_ptr<TCUDA> FCUDA;
};

}  // namespace

// For 37 bytes, whole is 32 and tail is 5. The final block holds those 5 bytes, then zeros, then 5
// in its last byte, for 48 bytes in all. Input that is a multiple of 16 still gets a final block,
// with count 0.
void EncryptChunk(const TAESKey& key, const std::uint8_t* source, std::size_t size, std::uint8_t* dest) {
    std::size_t whole = size / 16 * 16;
    std::uint8_t final[16] = {};
    std::size_t tail = size - whole;
    // The tail is copied before any block is written, so dest may equal source, which
    // EncryptInRoom relies on.
    if (tail) std::memcpy(final, source + whole, tail);
    final[15] = static_cast<std::uint8_t>(tail);
    TAESContext aes(key, true);
    aes.Blocks(source, whole, dest);
    aes.Blocks(final, 16, dest + whole);
}

namespace {
// The count of the last whole block, checked.
std::size_t FinalCount(TAESContext& aes, const std::uint8_t* source, std::size_t size, std::uint8_t* final) {
    // Anything shorter than one block cannot hold the final block.
    if (size < 16) InvalidFormat();
    // The offset of the final block: for 48 bytes it is 32, and only that block is decrypted to
    // read the count.
    std::size_t last = size / 16 * 16 - 16;
    aes.Blocks(source + last, 16, final);
    // Valid data never carries more than 15; more is a wrong key or damage.
    if (final[15] > 15) InvalidFormat();
    return final[15];
}
}  // namespace

std::size_t DecryptedChunkSize(const TAESKey& key, const std::uint8_t* source, std::size_t size) {
    TAESContext aes(key, false);
    std::uint8_t final[16];
    std::size_t count = FinalCount(aes, source, size, final);
    // The plain size is the blocks before the final one plus its count: 48 stored bytes with count
    // 5 give 32 + 5 = 37.
    return size / 16 * 16 - 16 + count;
}

std::size_t DecryptChunk(const TAESKey& key, const std::uint8_t* source, std::size_t size, std::uint8_t* dest) {
    TAESContext aes(key, false);
    std::uint8_t final[16];
    std::size_t count = FinalCount(aes, source, size, final);
    std::size_t whole = size / 16 * 16 - 16;
    aes.Blocks(source, whole, dest);
    // Only the first count bytes of the decrypted final block are data; the rest is dropped.
    if (count) std::memcpy(dest + whole, final, count);
    return whole + count;
}

// Stirs four words with additions, shifts and XORs, wrapping modulo 2^32 as unsigned arithmetic
// does. Mix uses it on the digest's mixing key, and EncryptBlock uses it twice in each round.
void MixWords(std::uint32_t& A, std::uint32_t& B, std::uint32_t& C, std::uint32_t& D) {
    A += D;
    D += A;
    A ^= A >> 7;
    B += A;
    A += B;
    B ^= B << 13;
    C += B;
    B += C;
    C ^= C >> 17;
    D += C;
    C += D;
    D ^= D << 9;
    A += D;
    D += A;
    A ^= A >> 3;
    B += A;
    A += B;
    B ^= B << 7;
    C += B;
    B += C;
    C ^= D >> 15;
    D += C;
    C += D;
    D ^= D << 11;
}

// Each of four passes seeds eight words from the key's four little-endian words and one T
// constant. Eight iterations stir them, and the results fill four consecutive round-key pairs,
// sixteen in all.
TDigestCipher::TDigestCipher(const std::array<std::uint8_t, 16>& key) {
    const std::uint32_t K0 = LoadWord(&key[0]), K1 = LoadWord(&key[4]), K2 = LoadWord(&key[8]), K3 = LoadWord(&key[12]);
    constexpr std::uint32_t T[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
    for (int k = 0; k < 4; ++k) {
        std::uint32_t a = K0, b = T[k], c = K1, d = T[k], e = K2, f = T[k], g = K3, h = T[k];
        for (int i = 0; i < 8; ++i) {
            a ^= b << 11;
            d += a;
            b += c;
            b ^= c >> 2;
            e += b;
            c += d;
            c ^= d << 8;
            f += c;
            d += e;
            d ^= e >> 16;
            g += d;
            e += f;
            e ^= f << 10;
            h += e;
            f += g;
            f ^= g >> 4;
            a += f;
            g += h;
            g ^= h << 8;
            b += g;
            h += a;
            h ^= a >> 9;
            c += h;
            a += b;
        }
        FRoundKeys[4 * k + 0] = {a, b};
        FRoundKeys[4 * k + 1] = {c, d};
        FRoundKeys[4 * k + 2] = {e, f};
        FRoundKeys[4 * k + 3] = {g, h};
    }
}

// Splits the block into a left and a right half of two words each. Each of eight rounds mixes the
// left half with round-key pair r, XORs the result into the right half and swaps the halves. The
// final swap is undone by storing right before left.
void TDigestCipher::EncryptBlock(std::uint8_t* block) const {
    std::uint32_t L0 = LoadWord(block), L1 = LoadWord(block + 4), R0 = LoadWord(block + 8), R1 = LoadWord(block + 12);
    for (int r = 0; r < 8; ++r) {
        std::uint32_t A = L0, B = FRoundKeys[r][0], C = L1, D = FRoundKeys[r][1];
        MixWords(A, B, C, D);
        std::uint32_t A2 = C, B2 = D, C2 = A, D2 = B;
        MixWords(A2, B2, C2, D2);
        A2 ^= R0;
        B2 ^= A2;
        C2 ^= R1;
        D2 ^= C2;
        R0 = L0;
        R1 = L1;
        L0 = B2;
        L1 = D2;
    }
    StoreWord(block, R0);
    StoreWord(block + 4, R1);
    StoreWord(block + 8, L0);
    StoreWord(block + 12, L1);
}

TPasswordDigest::TPasswordDigest() {
    // The digest starts from the constant table and the mixing key from a fixed fill. Every
    // absorbed byte then changes both.
    std::memcpy(FDigest.data(), PiDigest, sizeof PiDigest);
    FMixingKey.fill(0x55);
}

void TPasswordDigest::Mix() {
    std::uint32_t A = LoadWord(&FMixingKey[12]), B = LoadWord(&FMixingKey[8]), C = LoadWord(&FMixingKey[4]),
                  D = LoadWord(&FMixingKey[0]);
    for (int i = 0; i < 4; ++i) MixWords(A, B, C, D);
    StoreWord(&FMixingKey[0], A);
    StoreWord(&FMixingKey[4], B);
    StoreWord(&FMixingKey[8], C);
    StoreWord(&FMixingKey[12], D);
}

void TPasswordDigest::Absorb(std::uint8_t b) {
    // Each byte is XORed into the digest at an index that wraps after 256, and into the first
    // eight bytes of the mixing key. Every eighth byte runs Mix, which stirs all sixteen bytes of
    // the key.
    FDigest[FDigestIndex] ^= b;
    FDigestIndex = (FDigestIndex + 1) & 0xFF;
    FMixingKey[FKeyIndex] ^= b;
    if (++FKeyIndex == 8) {
        Mix();
        FKeyIndex = 0;
    }
}

std::array<std::uint8_t, 256> TPasswordDigest::Finish() {
    static constexpr std::uint8_t Padding[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Pads with a 1 and then zeros to the next multiple of eight, so Mix always runs here. With
    // FKeyIndex 0 all eight padding bytes are absorbed, and with FKeyIndex 7 only the 1 is.
    unsigned count = 8 - FKeyIndex;
    for (unsigned i = 0; i < count; ++i) Absorb(Padding[i]);
    TDigestCipher cipher(FMixingKey);
    // The final mixing key keys TDigestCipher, which encrypts the 256-byte digest in place as
    // sixteen blocks of 16 bytes.
    for (std::size_t offset = 0; offset < FDigest.size(); offset += 16) cipher.EncryptBlock(&FDigest[offset]);
    return FDigest;
}

TAESKey KeyFromPassword(const std::string& Password) {
    TPasswordDigest digest;
    // The password is read as UTF-8 and absorbed as UTF-16 code units, low byte first. Code points
    // above U+FFFF become surrogate pairs: U+1F600 gives 0xD83D, then 0xDE00.
    auto absorbUnit = [&digest](char16_t unit) {
        digest.Absorb(static_cast<std::uint8_t>(unit & 0xFF));
        digest.Absorb(static_cast<std::uint8_t>(unit >> 8));
    };
    const auto* p = reinterpret_cast<const unsigned char*>(Password.data());
    const auto* end = p + Password.size();
    while (p < end) {
        char32_t cp = NextCodePoint(p, end);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            absorbUnit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            absorbUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            absorbUnit(static_cast<char16_t>(cp));
        }
    }
    auto finished = digest.Finish();
    TAESKey key;
    // Only the first key.size() bytes of the 256-byte digest become the AES key.
    std::memcpy(key.data(), finished.data(), key.size());
    return key;
}

TAES256Encryptor::TAES256Encryptor(TCipherServices services)
    : Log(CreateLogger("TAES256Encryptor")),
      FServices(std::move(services)) {}

void TAES256Encryptor::SetPassword(const std::string& Password) { SetKey(KeyFromPassword(Password)); }

// The new encryptor shares the services and the GPU cipher but gets its own key, so this one's key
// is left as it is.
std::shared_ptr<IChunkProcerssor> TAES256Encryptor::WithPassword(const std::string& Password) const {
    auto keyed = std::make_shared<TAES256Encryptor>(FServices);
    keyed->FGPU = FGPU;
    keyed->SetPassword(Password);
    return keyed;
}

void TAES256Encryptor::SetKey(const TAESKey& key) {
    std::lock_guard lock(FKeyLock);
    // The whole buffer is cleared first, so any bytes past the copied key are zero.
    Key.fill(0);
    std::memcpy(Key.data(), key.data(), key.size());
}

TAES256Encryptor::TKeyBuffer TAES256Encryptor::CurrentKey() {
    std::lock_guard lock(FKeyLock);
    // A copy is taken under the lock, so each chunk keeps one key even if SetKey runs during it.
    return Key;
}

void TAES256Encryptor::Encode(TStream& InStream, TStream& OutStream, std::int64_t) { Run(true, InStream, OutStream); }

void TAES256Encryptor::Decode(TStream& InStream, TStream& OutStream, std::int64_t) { Run(false, InStream, OutStream); }

bool TAES256Encryptor::RunOnGPU(IGPUCipher& gpu, bool encrypt, TMemoryStream& source, TMemoryStream& dest,
                                const TKeyBuffer& key) {
    if (!encrypt) {
        // The same checks as on the processor, so that bad data fails alike on
        // both paths and never reaches the library.
        TAESKey aesKey;
        std::memcpy(aesKey.data(), key.data(), aesKey.size());
        std::int64_t position = source.Position();
        std::int64_t size = std::max<std::int64_t>(0, source.GetSize() - position);
        // The result is unused: the call only throws on a short chunk or an impossible final
        // count, before the GPU sees the data.
        DecryptedChunkSize(aesKey, source.Memory() + position, static_cast<std::size_t>(size));
    }
    std::int64_t inPosition = source.Position();
    std::int64_t outPosition = dest.Position();
    std::int64_t outSize = dest.GetSize();
    if (encrypt ? gpu.Encrypt256(source, dest, key.data()) : gpu.Decrypt256(source, dest, key.data())) return true;
    // What a failed call left in the output is not a chunk: drop it and do the
    // chunk on the processor.
    Log->Print("GPU %s failed, using the processor: %s", encrypt ? "encryption" : "decryption", gpu.LastError());
    // Restores the output size and both positions, so the processor path starts from the state the
    // GPU call was given.
    dest.SetSize(outSize);
    dest.SetPosition(outPosition);
    source.SetPosition(inPosition);
    return false;
}

void TAES256Encryptor::LogChunk(bool encrypt, std::int64_t extra, bool onGPU) {
    Log->Print(encrypt ? "Encrypted chunk (extra %d) with AES256-%s" : "Decrypted chunk (extra %d) with AES256-%s",
               extra, onGPU ? "GPU" : "CPU");
}

void TAES256Encryptor::Run(bool encrypt, TStream& InStream, TStream& OutStream) {
    std::optional<TTimeScope> timing(std::in_place, FServices.TimeCounter, tgEncrypting);

    const TKeyBuffer keyBuffer = CurrentKey();
    TAESKey key;
    std::memcpy(key.data(), keyBuffer.data(), key.size());

    auto* inMemory = dynamic_cast<TMemoryStream*>(&InStream);
    auto* outMemory = dynamic_cast<TMemoryStream*>(&OutStream);
    // The GPU is tried only when both streams are memory streams, because its calls take
    // TMemoryStream.
    std::shared_ptr<IGPUCipher> gpu = inMemory && outMemory ? UsableGPU() : nullptr;
    const bool onGPU = gpu && RunOnGPU(*gpu, encrypt, *inMemory, *outMemory, keyBuffer);

    if (!onGPU) {
        TChunkInput input = ReadChunkInput(InStream, -1);
        std::size_t outLength =
            encrypt ? EncryptedChunkSize(input.Size) : DecryptedChunkSize(key, input.Data, input.Size);
        auto process = [&](std::uint8_t* dest) {
            if (encrypt)
                EncryptChunk(key, input.Data, input.Size, dest);
            else
                DecryptChunk(key, input.Data, input.Size, dest);
        };
        // Writes straight into the stream only when the output is a separate memory stream. An
        // output that is the input itself goes through the staging room.
        if (outMemory && outMemory != inMemory) {
            // Straight into the stream's memory: a chunk is too big for extra copies.
            std::int64_t position = OutStream.Position();
            std::int64_t end = position + static_cast<std::int64_t>(outLength);
            // Grows the stream only when it is too short, then moves the position past the written
            // bytes.
            if (OutStream.GetSize() < end) OutStream.SetSize(end);
            process(outMemory->Memory() + position);
            OutStream.SetPosition(end);
        } else {
            // Through the thread's kept room: fresh memory for every chunk costs
            // more than the cipher.
            std::uint8_t* room = StagingRoom(outLength);
            process(room);
            if (outLength) OutStream.WriteBuffer(room, outLength);
        }
    }

    // The timing scope ends first, so the logging is not counted as encryption time.
    timing.reset();
    LogChunk(encrypt, OutStream.GetSize() - InStream.GetSize(), onGPU);
}

std::size_t TAES256Encryptor::EncryptInRoom(std::uint8_t* data, std::size_t size, std::size_t room) {
    const std::size_t stored = EncryptedChunkSize(size);
    // The caller's buffer must hold EncryptedChunkSize(size) bytes, because the chunk is encrypted
    // in place and grows.
    if (room < stored) throw Exception("EncryptInRoom: no room for the stored chunk");
    std::optional<TTimeScope> timing(std::in_place, FServices.TimeCounter, tgEncrypting);
    const TKeyBuffer keyBuffer = CurrentKey();

    bool onGPU = false;
    if (std::shared_ptr<IGPUCipher> gpu = UsableGPU()) {
        // The library takes streams of its own: the GPU path keeps its copies.
        TMemoryStream source(std::vector<std::uint8_t>(data, data + size));
        TMemoryStream dest;
        // The GPU result is used only when it has exactly the stored size; otherwise the processor
        // encrypts the data.
        onGPU = RunOnGPU(*gpu, true, source, dest, keyBuffer) && dest.GetSize() == static_cast<std::int64_t>(stored);
        if (onGPU) std::memcpy(data, dest.Memory(), stored);
    }
    if (!onGPU) {
        TAESKey key;
        std::memcpy(key.data(), keyBuffer.data(), key.size());
        // Block by block onto itself; the tail is taken before the final block
        // covers it.
        EncryptChunk(key, data, size, data);
    }

    timing.reset();
    LogChunk(true, static_cast<std::int64_t>(stored - size), onGPU);
    return stored;
}

TChunkInput TAES256Encryptor::DecryptToRoom(TStream& InStream, const std::function<std::uint8_t*(std::size_t)>& room) {
    std::optional<TTimeScope> timing(std::in_place, FServices.TimeCounter, tgEncrypting);
    const TKeyBuffer keyBuffer = CurrentKey();
    const std::int64_t inSize = InStream.GetSize() - InStream.Position();

    TChunkInput plain;
    bool onGPU = false;
    auto* inMemory = dynamic_cast<TMemoryStream*>(&InStream);
    // The GPU result stays in plain.Owned. The processor path asks room for the plain size and
    // decrypts there, so plain.Data points into the caller's memory.
    if (std::shared_ptr<IGPUCipher> gpu = inMemory ? UsableGPU() : nullptr) {
        TMemoryStream dest;
        onGPU = RunOnGPU(*gpu, false, *inMemory, dest, keyBuffer);
        if (onGPU) {
            plain.Owned = std::move(dest.Bytes());
            plain.Size = plain.Owned.size();
            plain.Data = plain.Owned.data();
        }
    }
    if (!onGPU) {
        TAESKey key;
        std::memcpy(key.data(), keyBuffer.data(), key.size());
        TChunkInput input = ReadChunkInput(InStream, -1);
        plain.Size = DecryptedChunkSize(key, input.Data, input.Size);
        std::uint8_t* dest = room(plain.Size);
        DecryptChunk(key, input.Data, input.Size, dest);
        plain.Data = dest;
    }

    timing.reset();
    // Here the extra is the plain size minus the stored bytes that were left to read, so it is
    // negative or zero.
    LogChunk(false, static_cast<std::int64_t>(plain.Size) - inSize, onGPU);
    return plain;
}

void TAES256Encryptor::SetGPUCipher(std::shared_ptr<IGPUCipher> gpu) { FGPU = std::move(gpu); }

// Read on every call, so that a change of the setting holds from the next chunk.
std::shared_ptr<IGPUCipher> TAES256Encryptor::UsableGPU() {
    // The setting is a callback that is checked on every call; without it, or with it off, the
    // processor is used.
    if (!FServices.UseGPU || !FServices.UseGPU()) return nullptr;
    std::shared_ptr<IGPUCipher> gpu = FGPU;
    if (!gpu) {
        if (!FServices.CUDA) return nullptr;
        // Without a GPU cipher set through SetGPUCipher, the CUDA service is wrapped anew on each
        // call.
        gpu = std::make_shared<TBindingGPU>(FServices.CUDA);
    }
    // A cipher that reports it cannot be used counts as none.
    return gpu->CanBeUsed() ? gpu : nullptr;
}

}  // namespace brevant
