// The AES-256 codec: the block cipher, the stored framing, the key derived from
// the password, the checks on decoding and the GPU seam.

#include <gtest/gtest.h>

#include <map>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"
#include "utils/uAppSettings.h"

namespace brevant::test {
namespace {

// Key bytes 0 to 31 in order, as in the standard's AES-256 example.
TAESKey SequentialKey() {
    TAESKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

TEST(AESBlock, MatchesTheStandardsAES256Example) {
    // Key 00..1f, plaintext 00112233..ff, from the AES standard's appendix.
    Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    // A 16-byte plaintext is stored as 32 bytes: one whole block, then a final block that holds
    // only the leftover count, here 0. So only the first 16 bytes are compared with the standard's
    // ciphertext.
    Bytes stored(EncryptedChunkSize(plain.size()));
    EncryptChunk(SequentialKey(), plain.data(), plain.size(), stored.data());
    ASSERT_EQ(stored.size(), 32u);
    EXPECT_EQ(ToHex(Bytes(stored.begin(), stored.begin() + 16)), "8ea2b7ca516745bfeafc49904b496089");

    Bytes back(stored.size());
    // DecryptChunk returns the plain length, so the buffer sized for the stored bytes is cut back
    // to that length.
    back.resize(DecryptChunk(SequentialKey(), stored.data(), stored.size(), back.data()));
    EXPECT_EQ(back, plain);
}

// The stored chunk built block by block in the test, from single OpenSSL blocks.
Bytes ExpectedChunk(const TAESKey& key, const Bytes& plain) {
    // Builds the expected stored chunk independently. Each whole block is encrypted alone with the
    // key, with no chaining. A final block then carries the 0 to 15 leftover bytes, zero-padded,
    // with their count in byte 15. For 17 bytes that is one whole block plus a final block holding
    // one byte, zeros and a 1 at the end: 32 stored bytes.
    Bytes out;
    std::size_t whole = plain.size() / 16 * 16;
    for (std::size_t i = 0; i < whole; i += 16) {
        auto block = AESBlock(key, plain.data() + i);
        out.insert(out.end(), block.begin(), block.end());
    }
    std::uint8_t final[16] = {};
    std::copy(plain.begin() + static_cast<std::ptrdiff_t>(whole), plain.end(), final);
    final[15] = static_cast<std::uint8_t>(plain.size() - whole);
    auto block = AESBlock(key, final);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// A plain size and the stored size it must produce.
struct FramingCase {
    std::size_t size;
    std::size_t stored;
};

class AESFraming : public ::testing::TestWithParam<FramingCase> {};

// Besides checking size and bytes, the test decrypts the last stored block on its own (AESBlock
// with false) and expects the leftover count in its last byte. For example, 100 bytes are stored
// as 112 and the count is 100 % 16 = 4.
TEST_P(AESFraming, WholeBlocksThenTheCountedFinalBlock) {
    TAES256Encryptor codec;
    codec.SetPassword("secret");
    TAESKey key = KeyFromPassword("secret");
    Bytes plain = RandomBytes(GetParam().size, 3);
    Bytes stored = Encode(codec, plain);
    EXPECT_EQ(stored.size(), GetParam().stored);
    EXPECT_EQ(stored, ExpectedChunk(key, plain));
    EXPECT_EQ(Decode(codec, stored), plain);
    auto final = AESBlock(key, stored.data() + stored.size() - 16, false);
    EXPECT_EQ(final[15], GetParam().size % 16);
}

// Sizes on and around block edges. 0 and 15 need only the final block; 16 and 17 need one whole
// block plus it; 100 needs six whole blocks plus it.
INSTANTIATE_TEST_SUITE_P(Lengths, AESFraming,
                         ::testing::Values(FramingCase{0, 16}, FramingCase{15, 16}, FramingCase{16, 32},
                                           FramingCase{17, 32}, FramingCase{100, 112}, FramingCase{4096, 4112}));

// Encoding is deterministic, since the same input twice gives the same bytes. Each block is
// encrypted on its own, so flipping byte 40 changes only stored bytes 32 to 47 and leaves the
// first 32 equal.
TEST(AESCodec, SameBlocksGiveSameCiphertextAndTheKeyStartsZero) {
    TAES256Encryptor codec;
    // Before any password the key is 32 zero bytes.
    EXPECT_EQ(Encode(codec, {}), ExpectedChunk(TAESKey{}, {}));

    codec.SetPassword("pw");
    Bytes a = TextBytes(64, 1), b = a;
    b[40] ^= 0xFF;  // only the third block differs
    Bytes sa = Encode(codec, a), sb = Encode(codec, b);
    EXPECT_EQ(Encode(codec, a), sa);
    EXPECT_TRUE(std::equal(sa.begin(), sa.begin() + 32, sb.begin()));
    EXPECT_FALSE(std::equal(sa.begin() + 32, sa.begin() + 48, sb.begin() + 32));
}

// Fewer than 16 bytes cannot hold the final block, so decoding throws ECipherException with the
// fixed message and writes nothing. Zero bytes are rejected as well.
TEST(AESCodec, ShortInputIsNotAChunk) {
    TAES256Encryptor codec;
    for (std::size_t size : {0, 1, 15}) {
        TMemoryStream in(RandomBytes(size)), out;
        try {
            codec.Decode(in, out, static_cast<std::int64_t>(size));
            FAIL() << size;
        } catch (const ECipherException& e) {
            EXPECT_STREQ(e.what(), "Invalid file format");
            EXPECT_STREQ(e.ClassName(), "ECipherException");
        }
        EXPECT_EQ(out.GetSize(), 0);
    }
}

// Decoding reads whole 16-byte blocks only. 7 plain bytes are stored as 16; four appended bytes
// make 20; the trailing 4 are skipped, and the last whole block is read as the final one.
TEST(AESCodec, BytesPastTheLastWholeBlockAreIgnored) {
    TAES256Encryptor codec;
    codec.SetPassword("x");
    Bytes plain = RandomBytes(7);
    Bytes stored = Encode(codec, plain);
    stored.insert(stored.end(), {1, 2, 3, 4});
    EXPECT_EQ(stored.size(), 20u);
    EXPECT_EQ(Decode(codec, stored), plain);
}

class AESCountAbove15 : public ::testing::TestWithParam<int> {};

// A count above 15 cannot be a leftover length. The test places a final block whose last byte is
// the parameter after two genuine whole blocks, and decoding must throw without writing any of the
// 32 good bytes.
TEST_P(AESCountAbove15, IsAnInvalidFileAndWritesNothing) {
    TAESKey key = KeyFromPassword("k");
    TAES256Encryptor codec;
    codec.SetPassword("k");
    std::uint8_t final[16];
    for (int i = 0; i < 16; ++i) final[i] = static_cast<std::uint8_t>(0xA0 + i);
    final[15] = static_cast<std::uint8_t>(GetParam());
    Bytes stored = ExpectedChunk(key, TextBytes(32));
    auto block = AESBlock(key, final);
    std::copy(block.begin(), block.end(), stored.end() - 16);
    TMemoryStream in(stored), out;
    try {
        codec.Decode(in, out, static_cast<std::int64_t>(stored.size()));
        FAIL() << "decoded a count of " << GetParam();
    } catch (const ECipherException& e) {
        EXPECT_STREQ(e.what(), "Invalid file format");
    }
    EXPECT_EQ(out.GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, AESCountAbove15, ::testing::Values(16, 17, 128, 255));

// The test name, the password as UTF-8 bytes, and the expected key in lower-case hex.
struct KeyCase {
    const char* what;
    std::string password;
    const char* key;
};

class PasswordKey : public ::testing::TestWithParam<KeyCase> {};

// Expected keys come from tests/codecs/key_vectors.py, a separate computation of
// the same derivation.
TEST_P(PasswordKey, MatchesTheSeparateComputation) {
    EXPECT_EQ(ToHex(KeyFromPassword(GetParam().password)), GetParam().key);
}

// Concatenates n copies of s; Repeat("Passw0rd!", 15) is 135 characters, past 128.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordKey,
    ::testing::Values(KeyCase{"Empty", "", "0bd132aa831c56ac1f92e61084a342d27e4f9a70b731ca1d0b76a3b9da8ece2c"},
                      KeyCase{"FourCharacters", "abcd",
                              "696cd105457c097efba1924a6bdf106eb524410524fda8ba05728ed4a8d7fd9c"},
                      KeyCase{"Over128Characters", Repeat("Passw0rd!", 15),
                              "765a97969f836f4dab2a683d7552e05d180714a1a6b9720cdf3cfcef374db616"},
                      KeyCase{"NonASCII",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e, \xC3\x98rsted \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                              "fe2ffee422be9048591b7989e9eefe411ffec9e0bbbf65dddf74079831f72726"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PasswordKeyDetails, DigestStartsFromPiAndPaddingIsAbsorbed) {
    // Finishing always absorbs at least one padding byte, so the empty password
    // and a password of one zero code unit (bytes 00 00) differ.
    EXPECT_NE(KeyFromPassword(""), KeyFromPassword(std::string(1, '\0')));
    // Invalid UTF-8 counts as U+FFFD, the same as the character itself.
    EXPECT_EQ(KeyFromPassword("a\xFF"), KeyFromPassword("a\xEF\xBF\xBD"));
    EXPECT_EQ(KeyFromPassword("\xC0\x80"), KeyFromPassword("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

// A GPU that records what it was asked and answers as told.
class TFakeGPU : public IGPUCipher {
public:
    // Usable is what CanBeUsed answers; Succeeds picks whether Encrypt256 and Decrypt256 do the
    // work or fail; Calls counts both kinds of call.
    bool Usable = true;
    bool Succeeds = true;
    int Calls = 0;
    bool CanBeUsed() override { return Usable; }
    // A fixed text, so the codec's fallback log line can be matched exactly.
    std::string LastError() override { return "CUDA_ERROR_LAUNCH_FAILED"; }
    bool Encrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) override {
        return Run(source, dest, key, true);
    }
    bool Decrypt256(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key) override {
        return Run(source, dest, key, false);
    }

private:
    // A working call does the same chunk transform as the processor path, through EncryptChunk or
    // DecryptChunk, so the two paths must agree byte for byte. The out buffer gets 16 spare bytes
    // because a stored chunk is at most 16 longer than its plain form; it is then cut to the true
    // size.
    bool Run(TMemoryStream& source, TMemoryStream& dest, const std::uint8_t* key, bool encrypt) {
        ++Calls;
        if (!Succeeds) {
            dest.WriteBuffer("garbage!", 8);  // a failed call may leave anything behind
            return false;
        }
        TAESKey k;
        std::copy(key, key + 32, k.begin());
        Bytes out(source.GetSize() + 16);
        std::size_t n = source.GetSize();
        if (encrypt)
            EncryptChunk(k, source.Memory(), n, out.data()), out.resize(EncryptedChunkSize(n));
        else
            out.resize(DecryptChunk(k, source.Memory(), n, out.data()));
        dest.WriteBuffer(out.data(), out.size());
        return true;
    }
};

// An in-memory key-value store; a missing key yields the given default.
class TMemorySettings : public IAppSettingsProvider {
public:
    std::string GetValue(const std::string& key, const std::string& def) override {
        auto it = FValues.find(key);
        return it == FValues.end() ? def : it->second;
    }
    void SetValue(const std::string& key, const std::string& value) override { FValues[key] = value; }

private:
    std::map<std::string, std::string> FValues;
};

class AESPath : public ProcessTest {
protected:
    // The capturing logger is installed before the codec is made, and the fake GPU is attached
    // afterwards. No Settings exist yet, so the GPU predicate answers false until UseCUDA is
    // called.
    void SetUp() override {
        ProcessTest::SetUp();
        Log = std::make_shared<TCapturingLoggerService>();
        SetLoggerService(Log);
        Timer = std::make_shared<TRecordingTimeCounter>();
        MakeCodec(nullptr);
        Codec->SetGPUCipher(GPU);
    }
    void MakeCodec(std::shared_ptr<TCUDA> cuda) {
        // The predicate reads Settings through this when it is called, so a later UseCUDA changes
        // the answer for a codec that already exists.
        Codec = std::make_shared<TAES256Encryptor>(
            TCipherServices{Timer, std::move(cuda), [this] { return Settings && Settings->GetBool(keys::UseCUDA); }});
        Codec->SetPassword("pw");
    }
    // Replaces Settings with a fresh in-memory store each time, holding only the UseCUDA key.
    void UseCUDA(bool value) {
        Settings = std::make_shared<TAppSettings>(std::make_shared<TMemorySettings>());
        Settings->SetBool(keys::UseCUDA, value);
    }
    std::shared_ptr<TAppSettings> Settings;
    std::shared_ptr<TCapturingLoggerService> Log;
    std::shared_ptr<TRecordingTimeCounter> Timer;
    std::shared_ptr<TFakeGPU> GPU = std::make_shared<TFakeGPU>();
    std::shared_ptr<TAES256Encryptor> Codec;
};

// 100 bytes are stored as 112, so the logged extra is 12 on encode and -12 on decode. The timer
// records one start and one stop per chunk, all with the same argument.
TEST_F(AESPath, LogsExtraBytesAndTheProcessorPath) {
    Bytes plain = RandomBytes(100);
    Bytes stored = Encode(*Codec, plain);
    EXPECT_EQ(Decode(*Codec, stored), plain);
    EXPECT_EQ(Log->Lines(),
              (std::vector<std::string>{"TAES256Encryptor: Encrypted chunk (extra 12) with AES256-CPU",
                                        "TAES256Encryptor: Decrypted chunk (extra -12) with AES256-CPU"}));
    EXPECT_EQ(Timer->Events(), (std::vector<std::string>{"start 5", "stop 5", "start 5", "stop 5"}));
    EXPECT_EQ(GPU->Calls, 0);  // no settings: the GPU is not allowed
}

// The GPU is taken only when settings allow it, the GPU reports itself usable and the input is a
// memory stream. 50 bytes are stored as 64, hence extra 14. Every case where the GPU is not taken
// still yields the processor's exact bytes.
TEST_F(AESPath, TakesTheGPUOnlyWhenAllowedUsableAndInMemory) {
    Bytes plain = RandomBytes(50);
    Bytes expected = ExpectedChunk(KeyFromPassword("pw"), plain);

    UseCUDA(false);
    EXPECT_EQ(Encode(*Codec, plain), expected);
    EXPECT_EQ(GPU->Calls, 0);

    UseCUDA(true);
    GPU->Usable = false;
    EXPECT_EQ(Encode(*Codec, plain), expected);
    EXPECT_EQ(GPU->Calls, 0);

    GPU->Usable = true;
    EXPECT_EQ(Encode(*Codec, plain), expected);
    EXPECT_EQ(Decode(*Codec, expected), plain);
    EXPECT_EQ(GPU->Calls, 2);
    auto lines = Log->Lines();
    EXPECT_EQ(lines[lines.size() - 2], "TAES256Encryptor: Encrypted chunk (extra 14) with AES256-GPU");
    EXPECT_EQ(lines.back(), "TAES256Encryptor: Decrypted chunk (extra -14) with AES256-GPU");

    // A file stream always goes through the processor.
    TTempDir dir;
    TFileStream file(dir.File("in"), TFileMode::fmCreate);
    file.WriteBuffer(plain.data(), plain.size());
    file.SetPosition(0);
    TMemoryStream out;
    Codec->Encode(file, out, static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(out.Bytes(), expected);
    EXPECT_EQ(GPU->Calls, 2);
    EXPECT_EQ(Log->Lines().back(), "TAES256Encryptor: Encrypted chunk (extra 14) with AES256-CPU");
}

// Each failed GPU call is logged with the GPU's error and the chunk is redone on the processor.
// The fake's eight written bytes are not kept, so the stored bytes match ExpectedChunk; 33 bytes
// give extra 15.
TEST_F(AESPath, AFailedGPUCallIsRedoneOnTheProcessor) {
    UseCUDA(true);
    GPU->Succeeds = false;
    Bytes plain = RandomBytes(33);
    Bytes stored = Encode(*Codec, plain);
    EXPECT_EQ(stored, ExpectedChunk(KeyFromPassword("pw"), plain));
    EXPECT_EQ(Decode(*Codec, stored), plain);
    EXPECT_EQ(GPU->Calls, 2);
    auto lines = Log->Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "TAES256Encryptor: GPU encryption failed, using the processor: CUDA_ERROR_LAUNCH_FAILED");
    EXPECT_EQ(lines[1], "TAES256Encryptor: Encrypted chunk (extra 15) with AES256-CPU");
    EXPECT_EQ(lines[2], "TAES256Encryptor: GPU decryption failed, using the processor: CUDA_ERROR_LAUNCH_FAILED");
}

TEST_F(AESPath, AFailedChunkStillCountsItsTime) {
    Bytes bad = RandomBytes(15);  // not a whole block
    TMemoryStream in(bad), out;
    // The 15 bytes throw, yet the timer's start is still matched by its stop.
    EXPECT_THROW(Codec->Decode(in, out, static_cast<std::int64_t>(bad.size())), ECipherException);
    EXPECT_EQ(Timer->Events(), (std::vector<std::string>{"start 5", "stop 5"}));
}

// A too-short input and a lone final block with count 16 are both rejected with no GPU call, so
// the framing checks run ahead of the GPU path.
TEST_F(AESPath, BadDataFailsAlikeOnTheGPUPath) {
    UseCUDA(true);
    TAESKey key = KeyFromPassword("pw");
    std::uint8_t final[16] = {};
    final[15] = 16;
    auto block = AESBlock(key, final);
    for (const Bytes& bad : {RandomBytes(15), Bytes(block.begin(), block.end())}) {
        TMemoryStream in(bad), out;
        try {
            Codec->Decode(in, out, static_cast<std::int64_t>(bad.size()));
            FAIL() << "decoded " << bad.size() << " bad bytes";
        } catch (const ECipherException& e) {
            EXPECT_STREQ(e.what(), "Invalid file format");
        }
        EXPECT_EQ(out.GetSize(), 0);
    }
    EXPECT_EQ(GPU->Calls, 0);
}

// The combined codec encrypts its zlib stream where it lies and decrypts into
// a kept room on the processor; the GPU works on streams of its own. Either
// way the stored bytes are the cipher codec's of the zlib stream, and each path
// reads what the other wrote.
TEST_F(AESPath, TheCombinedCodecStoresTheSameBytesOnEitherPath) {
    // No CUDA binding here: the GPU path uses only the fake attached below, and the predicate
    // follows UseCUDA.
    TLZipAES256Processor combined(
        TCipherServices{Timer, nullptr, [this] { return Settings && Settings->GetBool(keys::UseCUDA); }});
    combined.SetPassword("pw");
    combined.SetGPUCipher(GPU);
    const TAESKey key = KeyFromPassword("pw");
    // Sizes run from empty to 5 MiB. Each size is encoded once on each path, and each stored form
    // is decoded on the other path. That makes exactly two GPU calls per size: the GPU encode and
    // the decode made while UseCUDA is true.
    for (std::size_t size : {0, 1, 15, 16, 100, 70000, 5242880}) {
        const Bytes plain = MixedBytes(size, 3);
        const Bytes expected = ExpectedChunk(key, ZCompressChunk(plain.data(), plain.size()));
        UseCUDA(false);
        const Bytes onProcessor = Encode(combined, plain);
        EXPECT_TRUE(onProcessor == expected) << size;
        UseCUDA(true);
        const int calls = GPU->Calls;
        const Bytes onGPU = Encode(combined, plain);
        EXPECT_TRUE(onGPU == expected) << size;
        EXPECT_TRUE(Decode(combined, onProcessor) == plain) << size;
        EXPECT_EQ(GPU->Calls, calls + 2) << size;
        UseCUDA(false);
        EXPECT_TRUE(Decode(combined, onGPU) == plain) << size;
        EXPECT_EQ(GPU->Calls, calls + 2) << size;
    }
    auto lines = Log->Lines();
    ASSERT_GE(lines.size(), 4u);
    // Empty input compresses to 8 bytes, stored as one final block, so the extra is 8. The lines
    // alternate compressor then cipher: first for the processor encode, then for the GPU encode.
    EXPECT_EQ(lines[0], "TLZipChunkProcessor: Compressed 0 -> 8 with LZip");
    EXPECT_EQ(lines[1], "TAES256Encryptor: Encrypted chunk (extra 8) with AES256-CPU");
    EXPECT_EQ(lines[2], "TLZipChunkProcessor: Compressed 0 -> 8 with LZip");
    EXPECT_EQ(lines[3], "TAES256Encryptor: Encrypted chunk (extra 8) with AES256-GPU");

    // A failed GPU call leaves nothing behind: the processor does the chunk.
    UseCUDA(true);
    GPU->Succeeds = false;
    const Bytes plain = MixedBytes(70000, 4);
    const Bytes stored = Encode(combined, plain);
    EXPECT_TRUE(stored == ExpectedChunk(key, ZCompressChunk(plain.data(), plain.size())));
    EXPECT_TRUE(Decode(combined, stored) == plain);
    const std::size_t compressed = ZCompressChunk(plain.data(), plain.size()).size();
    lines = Log->Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 5],
              "TAES256Encryptor: GPU encryption failed, using the processor: CUDA_ERROR_LAUNCH_FAILED");
    EXPECT_EQ(lines[lines.size() - 3],
              "TAES256Encryptor: GPU decryption failed, using the processor: CUDA_ERROR_LAUNCH_FAILED");
    // On decrypt the extra is negative: the stored size minus the compressed size, that is, the
    // bytes the cipher added.
    EXPECT_EQ(lines[lines.size() - 2], "TAES256Encryptor: Decrypted chunk (extra -" +
                                           std::to_string(stored.size() - compressed) + ") with AES256-CPU");
}

TEST_F(AESPath, BindingWithoutItsLibraryMeansProcessor) {
    // The real binding without its library: never usable.
    MakeCodec(std::make_shared<TCUDA>("/nonexistent/libTrelvix.so"));
    UseCUDA(true);
    Bytes plain = RandomBytes(20);
    EXPECT_EQ(Decode(*Codec, Encode(*Codec, plain)), plain);
    int codecLines = 0;
    for (auto& line : Log->Lines()) {
        if (line.rfind("TAES256Encryptor: ", 0) != 0) continue;  // the binding logs too
        ++codecLines;
        EXPECT_NE(line.find("AES256-CPU"), std::string::npos) << line;
    }
    // Exactly one encode line and one decode line come from the codec, both on the processor, even
    // though UseCUDA is true.
    EXPECT_EQ(codecLines, 2);
}

}  // namespace
}  // namespace brevant::test
