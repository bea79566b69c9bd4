// The combined codec, round trips of all three codecs, wrong passwords, and one
// codec instance shared by many chunk threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"

namespace brevant::test {
namespace {

// A name outside the three known ones leaves codec empty. Only codecs that AsPasswordProtected
// accepts receive the password.
std::shared_ptr<IChunkProcerssor> MakeCodec(const std::string& name, const std::string& password) {
    std::shared_ptr<IChunkProcerssor> codec;
    if (name == "LZip (default)") codec = std::make_shared<TLZipChunkProcessor>();
    if (name == "AES256") codec = std::make_shared<TAES256Encryptor>();
    if (name == "LZip_AES256") codec = std::make_shared<TLZipAES256Processor>();
    if (auto protectedCodec = AsPasswordProtected(codec)) protectedCodec->SetPassword(password);
    return codec;
}

// These strings must equal each codec's GetName, which RoundTrip checks.
const char* const AllCodecs[] = {"LZip (default)", "AES256", "LZip_AES256"};

class RoundTrip : public ::testing::TestWithParam<std::tuple<const char*, std::size_t>> {};

TEST_P(RoundTrip, DecodeGivesBackTheChunk) {
    auto [name, size] = GetParam();
    auto codec = MakeCodec(name, "round trip");
    EXPECT_EQ(codec->GetName(), name);
    // Two differently seeded inputs per size; each must come back byte for byte.
    for (const Bytes& plain : {MixedBytes(size, 5), RandomBytes(size, 6)}) {
        Bytes stored = Encode(*codec, plain);
        ASSERT_EQ(Decode(*codec, stored), plain) << name << " " << size;
    }
}

// The sizes sit just below, at and just above 16-byte blocks, 4096, 65536 and 5242880, including
// the empty chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(AllCodecs),
                                            ::testing::Values(0, 1, 15, 16, 17, 31, 32, 33, 4095, 4096, 4097, 65535,
                                                              65536, 65537, 5242879, 5242880, 5242881)),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so "LZip
                             // (default)" with size 16 becomes "LZip__default__16".
                             std::string name = std::get<0>(info.param);
                             for (auto& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(std::get<1>(info.param));
                         });

// A chunk goes where the output stream stands, whatever the stream: after the
// bytes it holds, or into a file, as a pickup writes into the file's place.
class StreamPlaces : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamPlaces, EncodeAndDecodeWriteAtTheOutputPosition) {
    auto codec = MakeCodec(GetParam(), "places");
    const Bytes plain = MixedBytes(300001, 7);
    const Bytes stored = Encode(*codec, plain);
    const auto withHead = [](const Bytes& bytes) {
        Bytes out{'h', 'e', 'a', 'd'};
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    const auto readAll = [](TStream& stream) {
        // readAll rewinds the stream, which is why Position is checked before it is called.
        Bytes bytes(static_cast<std::size_t>(stream.GetSize()));
        stream.SetPosition(0);
        if (!bytes.empty()) stream.ReadBuffer(bytes.data(), bytes.size());
        return bytes;
    };
    TTempDir dir;
    for (bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "file" : "memory");
        std::unique_ptr<TStream> encoded, decoded;
        if (toFile) {
            encoded = std::make_unique<TFileStream>(dir.File("encoded"), TFileMode::fmCreate);
            decoded = std::make_unique<TFileStream>(dir.File("decoded"), TFileMode::fmCreate);
        } else {
            encoded = std::make_unique<TMemoryStream>();
            decoded = std::make_unique<TMemoryStream>();
        }
        TMemoryStream in(plain);
        // The head puts the write position at 4, so the output shows the codec appends where the
        // stream stands rather than at 0.
        encoded->WriteBuffer("head", 4);
        codec->Encode(in, *encoded, static_cast<std::int64_t>(plain.size()));
        EXPECT_EQ(encoded->Position(), encoded->GetSize());
        EXPECT_TRUE(readAll(*encoded) == withHead(stored));

        TMemoryStream storedIn(stored);
        decoded->WriteBuffer("head", 4);
        codec->Decode(storedIn, *decoded, static_cast<std::int64_t>(stored.size()));
        EXPECT_EQ(decoded->Position(), decoded->GetSize());
        EXPECT_TRUE(readAll(*decoded) == withHead(plain));
    }

    // Input that ends before Size fails, and the output keeps what it held (the
    // cipher codec alone takes whatever the input holds).
    if (std::string(GetParam()) == AES256ProcessorName) return;
    // Eleven bytes are asked for but only ten exist.
    TMemoryStream shortInput(Bytes(10, 1)), untouched;
    untouched.WriteBuffer("head", 4);
    EXPECT_THROW(codec->Encode(shortInput, untouched, 11), EReadError);
    EXPECT_EQ(untouched.AsString(), "head");
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamPlaces, ::testing::ValuesIn(AllCodecs), [](const auto& info) {
    std::string name = info.param;
    for (auto& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(CombinedCodec, IsTheCipherOfTheZlibStream) {
    TLZipAES256Processor combined;
    TAES256Encryptor cipher;
    TLZipChunkProcessor zlib;
    combined.SetPassword("pass");
    cipher.SetPassword("pass");
    // The sizes cover the empty chunk, less than one block, exactly one block, and larger chunks.
    for (std::size_t size : {0, 1, 16, 1000, 100000}) {
        Bytes plain = MixedBytes(size, 9);
        // Equality shows the combined output is exactly the cipher codec applied to the zlib
        // codec's output, under the same password.
        EXPECT_EQ(Encode(combined, plain), Encode(cipher, Encode(zlib, plain))) << size;
    }
}

TEST(CombinedCodec, TheLargestChunkRoundTrips) {
    TLZipAES256Processor combined;
    combined.SetPassword("big");
    // Mostly zeros, which level 9 gets through quickly.
    Bytes plain(52428800, 0);
    // The first 65536 bytes of the 52428800-byte chunk are random, so the chunk is not zeros
    // alone.
    Bytes head = RandomBytes(65536, 4);
    std::copy(head.begin(), head.end(), plain.begin());
    EXPECT_EQ(Decode(combined, Encode(combined, plain)), plain);
}

TEST(CombinedCodec, AWrongPasswordNeverDecodes) {
    TLZipAES256Processor writer;
    writer.SetPassword("right");
    // Each seed gives different plain text and a password that differs from the writer's.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Bytes stored = Encode(writer, TextBytes(5000 + seed, seed));
        TLZipAES256Processor reader;
        reader.SetPassword("wrong" + std::to_string(seed));
        // Most wrong keys give a count above 15; the rest give bytes zlib rejects.
        try {
            // Either exception counts as a pass; only a decode that succeeds fails the test.
            Decode(reader, stored);
            FAIL() << "decoded with a wrong password, seed " << seed;
        } catch (const ECipherException& e) {
            EXPECT_STREQ(e.what(), "Invalid file format");
        } catch (const EZDecompressionError&) {
        }
    }
}

TEST(CombinedCodec, AWrongPasswordThatPassesTheCountFailsInZlib) {
    TLZipAES256Processor writer;
    writer.SetPassword("right");
    Bytes stored = Encode(writer, TextBytes(5000));
    // Find a wrong password whose final block still carries a count up to 15.
    for (int i = 0; i < 10000; ++i) {
        std::string password = "wrong" + std::to_string(i);
        TAESKey key = KeyFromPassword(password);
        // Decrypts the last stored block by hand with the key this password gives.
        auto final = AESBlock(key, stored.data() + stored.size() - 16, false);
        // Passwords whose decrypted last byte is above 15 fail before zlib is reached, so they are
        // skipped. The first one that passes is tested, and the test ends.
        if (final[15] > 15) continue;
        TLZipAES256Processor reader;
        reader.SetPassword(password);
        EXPECT_THROW(Decode(reader, stored), EZDecompressionError);
        return;
    }
    // Reached only if none of the 10000 candidates passes the check.
    FAIL() << "no candidate password";
}

// Many chunk threads through one instance, as in a transfer: every result must
// be the one a single thread gets.
class SharedInstance : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedInstance, ManyThreadsEncodeAndDecodeAtOnce) {
    auto codec = MakeCodec(GetParam(), "threads");
    constexpr int Threads = 8, Rounds = 12;
    std::vector<Bytes> plain, stored;
    for (int i = 0; i < Threads * 2; ++i) {
        // Lengths of 20000 + 997 * i give 16 distinct sizes; for example, i = 3 gives 22991.
        plain.push_back(MixedBytes(20000 + 997 * i, i + 1));
        // Output from one thread is the reference that every worker must match.
        stored.push_back(Encode(*codec, plain.back()));
    }
    auto protectedCodec = AsPasswordProtected(codec);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // Re-setting the same password while chunks run must not tear the key.
    std::thread setter([&] {
        while (!stop)
            if (protectedCodec) protectedCodec->SetPassword("threads");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r) {
                // The index is (t + r) mod 16, so threads work on the same input at once; for
                // example, thread 0 in round 1 and thread 1 in round 0 both use input 1.
                std::size_t i = static_cast<std::size_t>((t + r) % (Threads * 2));
                if (Encode(*codec, plain[i]) != stored[i]) ++failures;
                if (Decode(*codec, stored[i]) != plain[i]) ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    // stop is set only after every worker has joined, so password resets overlap all the chunk
    // work.
    stop = true;
    setter.join();
    EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SharedInstance, ::testing::ValuesIn(AllCodecs), [](const auto& info) {
    std::string name = info.param;
    for (auto& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace brevant::test
