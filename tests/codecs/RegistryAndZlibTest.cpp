// The codec registry's lookup rules and the zlib codec's stored format.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "AllocationCount.h"
#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipAES256Processor.h"
#include "codecs/uLZipCompressor.h"

namespace brevant::test {
namespace {

// A codec that only has a name, to see what the registry does with it.
class TNamedCodec : public IChunkProcerssor {
public:
    explicit TNamedCodec(std::string name) : FName(std::move(name)) {}
    std::string GetName() override { return FName; }
    void Encode(TStream&, TStream&, std::int64_t) override {}
    void Decode(TStream&, TStream&, std::int64_t) override {}

private:
    std::string FName;
};

void StartUp(TChunkProcessors& processors) {
    processors.Reg(std::make_shared<TLZipChunkProcessor>(), true);
    processors.Reg(std::make_shared<TAES256Encryptor>(), false);
    processors.Reg(std::make_shared<TLZipAES256Processor>(), false);
}

struct LookupCase {
    const char* name;
    const char* expected;  // nullptr: no codec
};

class RegistryLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RegistryLookup, ResolvesExactNamesOnly) {
    TChunkProcessors processors;
    StartUp(processors);
    auto found = processors.GetProcessor(GetParam().name);
    if (!GetParam().expected) {
        EXPECT_EQ(found, nullptr);
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetName(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RegistryLookup,
                         ::testing::Values(LookupCase{"", "LZip (default)"},
                                           LookupCase{"LZip (default)", "LZip (default)"},
                                           LookupCase{"AES256", "AES256"}, LookupCase{"LZip_AES256", "LZip_AES256"},
                                           LookupCase{"lzip (default)", nullptr}, LookupCase{"LZip", nullptr},
                                           LookupCase{"aes256", nullptr}, LookupCase{"LZip_AES256 ", nullptr},
                                           LookupCase{"Unknown", nullptr}));

TEST(Registry, StartUpOrderAndDefaults) {
    TChunkProcessors processors;
    StartUp(processors);
    EXPECT_EQ(processors.Count(), 3u);
    EXPECT_EQ(processors.GetDefaultProcessor()->GetName(), "LZip (default)");

    TChunkProcessors empty;
    EXPECT_EQ(empty.GetDefaultProcessor(), nullptr);
    EXPECT_EQ(empty.GetProcessor(""), nullptr);
    EXPECT_EQ(empty.GetProcessor("AES256"), nullptr);

    // The later default wins; the earlier one moves to second place.
    TChunkProcessors two;
    auto first = std::make_shared<TNamedCodec>("first");
    auto second = std::make_shared<TNamedCodec>("second");
    auto last = std::make_shared<TNamedCodec>("last");
    two.Reg(first, true);
    two.Reg(last, false);
    two.Reg(second, true);
    EXPECT_EQ(two.GetDefaultProcessor(), second);
    EXPECT_EQ(two.GetProcessor(""), second);
    EXPECT_EQ(two.GetProcessor("first"), first);

    // Equal names: the first in list order answers.
    auto twin = std::make_shared<TNamedCodec>("first");
    two.Reg(twin, false);
    EXPECT_EQ(two.GetProcessor("first"), first);
}

TEST(Registry, OnlyEncryptingCodecsTakeAPassword) {
    TChunkProcessors processors;
    StartUp(processors);
    EXPECT_EQ(AsPasswordProtected(processors.GetProcessor("LZip (default)")), nullptr);
    EXPECT_NE(AsPasswordProtected(processors.GetProcessor("AES256")), nullptr);
    EXPECT_NE(AsPasswordProtected(processors.GetProcessor("LZip_AES256")), nullptr);
}

TEST(ZlibCodec, EmptyChunkIsEightBytes) {
    TLZipChunkProcessor codec;
    Bytes stored = Encode(codec, {});
    EXPECT_EQ(ToHex(stored), "78da030000000001");
    EXPECT_TRUE(Decode(codec, stored).empty());
}

// zlib's one-shot inflate, told the plain size as a receiver of the chunk would
// be; the bytes, or why zlib refused them.
Bytes ZlibUncompress(const Bytes& stored, std::size_t plainSize) {
    Bytes out(std::max<std::size_t>(plainSize, 1));
    uLongf size = static_cast<uLongf>(out.size());
    int status = uncompress(out.data(), &size, stored.data(), static_cast<uLong>(stored.size()));
    if (status != Z_OK) throw std::runtime_error(std::string("uncompress: ") + zError(status));
    out.resize(size);
    return out;
}

// Level 9 of another encoder is not byte for byte zlib's, but close to it: a
// few per cent either way (a lower level is far larger on text), and a few
// bytes for inputs too short to compress, which are stored as they are.
void ExpectLevelNineSize(const Bytes& stored, const Bytes& plain) {
    std::size_t zlib = ZlibCompress(plain, 9).size();
    EXPECT_LE(stored.size(), zlib + zlib / 20 + 16) << "zlib level 9 makes " << zlib << " bytes";
}

class ZlibRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZlibRoundTrip, StoresOneZlibStreamOfLevelNine) {
    TLZipChunkProcessor codec;
    for (const Bytes& plain : {TextBytes(GetParam()), RandomBytes(GetParam())}) {
        Bytes stored = Encode(codec, plain);
        ASSERT_GE(stored.size(), 6u);
        EXPECT_EQ(stored[0], 0x78);
        EXPECT_EQ(stored[1], 0xDA);
        EXPECT_EQ(ZlibUncompress(stored, plain.size()), plain);
        ExpectLevelNineSize(stored, plain);
        // The trailer is the big-endian Adler-32 of the chunk.
        uLong adler = adler32(adler32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size()));
        std::size_t n = stored.size();
        EXPECT_EQ((uLong(stored[n - 4]) << 24 | uLong(stored[n - 3]) << 16 | uLong(stored[n - 2]) << 8 | stored[n - 1]),
                  adler);
        EXPECT_EQ(Decode(codec, stored), plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZlibRoundTrip,
                         ::testing::Values(1, 15, 16, 17, 255, 256, 257, 32767, 32768, 32769, 65536, 1048577, 5242880));

// Tiled text: compresses quickly, so the largest chunks stay cheap to make.
Bytes TiledText(std::size_t size) {
    Bytes tile = TextBytes(4000, 5);
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = tile[i % tile.size()];
    return out;
}

struct PeerCase {
    const char* what;
    Bytes (*plain)();
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.what; }

class ZlibPeers : public ::testing::TestWithParam<PeerCase> {};

// Stored chunks cross between senders and receivers with other builds: ours
// must inflate with zlib, and zlib's level 9 must decode with ours, up to the
// largest chunk; beyond it both are refused as damaged.
TEST_P(ZlibPeers, StreamsCrossBothWays) {
    TLZipChunkProcessor codec;
    Bytes plain = GetParam().plain();
    Bytes ours = Encode(codec, plain);
    Bytes zlibs = ZlibCompress(plain, 9);
    ASSERT_GE(ours.size(), 2u);
    EXPECT_EQ(ours[0], 0x78);
    EXPECT_EQ(ours[1], 0xDA);
    EXPECT_TRUE(ZlibUncompress(ours, plain.size()) == plain);
    ExpectLevelNineSize(ours, plain);
    for (const Bytes* stored : {&ours, &zlibs}) {
        SCOPED_TRACE(stored == &ours ? "ours" : "zlib's");
        if (plain.size() <= MaxDecodedChunkSize) {
            EXPECT_TRUE(Decode(codec, *stored) == plain);
            continue;
        }
        try {
            Decode(codec, *stored);
            FAIL() << "inflated past the largest chunk";
        } catch (const EZDecompressionError& e) {
            EXPECT_STREQ(e.what(), "data error");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ZlibPeers,
    ::testing::Values(PeerCase{"Empty", [] { return Bytes{}; }}, PeerCase{"OneByte", [] { return Bytes{'a'}; }},
                      PeerCase{"Text", [] { return TextBytes(300000); }},
                      PeerCase{"Random", [] { return RandomBytes(300000); }},
                      PeerCase{"Zeros", [] { return Bytes(3000000, 0); }},
                      PeerCase{"DefaultChunk", [] { return MixedBytes(5242880); }},
                      PeerCase{"LargestChunk", [] { return TiledText(MaxDecodedChunkSize); }},
                      PeerCase{"OneByteOverTheLargest", [] { return TiledText(MaxDecodedChunkSize + 1); }}),
    [](const auto& info) { return std::string(info.param.what); });

// Without a chunk's limit the output room starts from a guess and grows;
// chunks that shrink far more than the guess allows, at and around the steps,
// still come back whole.
class ZlibOutputRoom : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZlibOutputRoom, GrowsUntilTheChunkFits) {
    Bytes plain(GetParam(), 'z');
    plain[plain.size() / 2] = 'a';
    Bytes stored = ZCompressChunk(plain.data(), plain.size());
    EXPECT_TRUE(ZDecompressChunk(stored.data(), stored.size(), SIZE_MAX) == plain);
    EXPECT_TRUE(ZDecompressChunk(stored.data(), stored.size()) == plain);
    EXPECT_TRUE(ZDecompressChunk(stored.data(), stored.size(), plain.size()) == plain);
    EXPECT_THROW(ZDecompressChunk(stored.data(), stored.size(), plain.size() - 1), EZDecompressionError);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZlibOutputRoom,
                         ::testing::Values(1048575, 1048576, 1048577, 4194304, 4194305, 16777217));

TEST(ZlibCodec, DecodesStreamsOfEveryLevelAndIgnoresWhatFollows) {
    TLZipChunkProcessor codec;
    Bytes plain = MixedBytes(200000);
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        Bytes stored = ZlibCompress(plain, level);
        EXPECT_EQ(Decode(codec, stored), plain);
        stored.insert(stored.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
        EXPECT_EQ(Decode(codec, stored), plain);
    }
}

struct DamageCase {
    const char* what;
    Bytes (*damage)(Bytes);
    const char* message;
    bool incompressible = false;  // damage a chunk of random bytes (stored blocks) instead of text
};

class ZlibDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ZlibDamage, FailsWithZlibsText) {
    TLZipChunkProcessor codec;
    Bytes plain = GetParam().incompressible ? RandomBytes(100000) : TextBytes(10000);
    Bytes stored = GetParam().damage(Encode(codec, plain));
    try {
        Decode(codec, stored);
        FAIL() << "decoded damaged data";
    } catch (const EZDecompressionError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
        EXPECT_STREQ(e.ClassName(), "EZDecompressionError");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ZlibDamage,
    ::testing::Values(DamageCase{"LastByteChanged",
                                 [](Bytes b) {
                                     b.back() ^= 0x01;
                                     return b;
                                 },
                                 "data error"},
                      DamageCase{"HeaderChanged",
                                 [](Bytes b) {
                                     b[0] = 0x77;
                                     return b;
                                 },
                                 "data error"},
                      DamageCase{"PresetDictionaryFlag", [](Bytes) { return FromHex("78bb00000001"); }, "data error"},
                      DamageCase{"Truncated",
                                 [](Bytes b) {
                                     b.erase(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end());
                                     return b;
                                 },
                                 "buffer error"},
                      DamageCase{"TrailerMissing",
                                 [](Bytes b) {
                                     b.erase(b.end() - 4, b.end());
                                     return b;
                                 },
                                 "buffer error"},
                      DamageCase{"Empty", [](Bytes) { return Bytes{}; }, "buffer error"},
                      DamageCase{"NotZlib", [](Bytes) { return RandomBytes(64, 7); }, "data error"},
                      DamageCase{"MiddleByteChanged",
                                 [](Bytes b) {
                                     b[b.size() / 2] ^= 0x40;
                                     return b;
                                 },
                                 "data error"},
                      DamageCase{"HeaderOnly",
                                 [](Bytes b) {
                                     b.resize(2);
                                     return b;
                                 },
                                 "buffer error"},
                      DamageCase{"CutInsideTheHeader",
                                 [](Bytes b) {
                                     b.resize(1);
                                     return b;
                                 },
                                 "buffer error"},
                      DamageCase{"RandomChunkTruncated",
                                 [](Bytes b) {
                                     b.resize(b.size() / 2);
                                     return b;
                                 },
                                 "buffer error", true},
                      DamageCase{"RandomChunkLastByteChanged",
                                 [](Bytes b) {
                                     b.back() ^= 0x80;
                                     return b;
                                 },
                                 "data error", true},
                      DamageCase{"RandomChunkBlockLengthChanged",
                                 [](Bytes b) {
                                     b[4] ^= 0x01;
                                     return b;
                                 },
                                 "data error", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ZlibCodec, InflatesUpToTheLargestChunkAndNoFurther) {
    TLZipChunkProcessor codec;
    Bytes largest(MaxDecodedChunkSize, 'x');
    EXPECT_EQ(Decode(codec, ZlibCompress(largest, 1)).size(), MaxDecodedChunkSize);

    largest.push_back('x');
    try {
        Decode(codec, ZlibCompress(largest, 1));
        FAIL() << "inflated past the largest chunk";
    } catch (const EZDecompressionError& e) {
        EXPECT_STREQ(e.what(), "data error");
    }

    // The limit holds in the helper too, whatever it is set to.
    Bytes small = ZlibCompress(Bytes(1000, 0), 9);
    EXPECT_EQ(ZDecompressChunk(small.data(), small.size(), 1000).size(), 1000u);
    EXPECT_THROW(ZDecompressChunk(small.data(), small.size(), 999), EZDecompressionError);
}

// Pages this thread touched for the first time so far.
long ThreadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A pickup's slot keeps one room and decodes each chunk on a thread of its
// own: a chunk after a larger or a smaller one comes back exact, through both
// codecs that inflate, and a scope leaves its thread as it found it.
TEST(ZlibCodec, AKeptRoomServesChunkAfterChunkOnNewThreads) {
    TLZipChunkProcessor zlib;
    auto combined = std::make_shared<TLZipAES256Processor>();
    combined->SetPassword("kept room");
    TInflateRoom room;
    const std::vector<Bytes> plains = {MixedBytes(3000000), TextBytes(1000), TiledText(5242880), Bytes(),
                                       MixedBytes(5242880)};
    for (IChunkProcerssor* codec :
         {static_cast<IChunkProcerssor*>(&zlib), static_cast<IChunkProcerssor*>(combined.get())}) {
        for (const Bytes& plain : plains) {
            const Bytes stored = Encode(*codec, plain);
            Bytes decoded;
            std::thread([&] {
                TInflateRoomScope scope(room);
                decoded = Decode(*codec, stored);
            }).join();
            EXPECT_TRUE(decoded == plain) << codec->GetName() << ", " << plain.size() << " bytes";
        }
    }

    TInflateRoom other;
    const Bytes plain = TextBytes(200000);
    const Bytes stored = Encode(zlib, plain);
    {
        TInflateRoomScope outer(room);
        {
            TInflateRoomScope inner(other);
            EXPECT_TRUE(Decode(zlib, stored) == plain);
        }
        EXPECT_TRUE(Decode(zlib, stored) == plain);
        Bytes damaged = stored;
        damaged[damaged.size() / 2] ^= 0x55;
        EXPECT_THROW(Decode(zlib, damaged), EZDecompressionError);
    }
    EXPECT_TRUE(Decode(zlib, stored) == plain);
}

// What the room is for: the next chunk, on a new thread, decodes into pages
// the chunk before touched rather than into fresh ones, through both codecs
// that inflate (the combined one decrypts into the room first).
class KeptRoom : public ::testing::TestWithParam<const char*> {
protected:
    std::shared_ptr<IChunkProcerssor> Codec() {
        if (std::string(GetParam()) == LZipProcessorName) return std::make_shared<TLZipChunkProcessor>();
        auto combined = std::make_shared<TLZipAES256Processor>();
        combined->SetPassword("kept room");
        return combined;
    }
};

TEST_P(KeptRoom, TakesNoFreshPagesOnTheNextThread) {
    auto codec = Codec();
    const Bytes plain = MixedBytes(5242880);
    const Bytes stored = Encode(*codec, plain);
    TInflateRoom room;
    auto decodeOnANewThread = [&] {
        long faults = 0;
        std::thread([&] {
            TInflateRoomScope scope(room);
            TMemoryStream in(stored);
            TMemoryStream out;
            out.Bytes().assign(plain.size(), 1);  // touched before counting
            out.Clear();
            const long before = ThreadPageFaults();
            codec->Decode(in, out, static_cast<std::int64_t>(stored.size()));
            faults = ThreadPageFaults() - before;
            EXPECT_TRUE(out.Bytes() == plain);
        }).join();
        return faults;
    };
    decodeOnANewThread();
    const long pages = static_cast<long>(plain.size() / 4096);
    EXPECT_LT(decodeOnANewThread(), pages / 4);
}

// Allocations of 1 MiB or more that the codec makes for a second chunk, after
// a first one has set up the slot's output and room as a transfer keeps them.
struct TSecondChunk {
    long Encode = 0;
    long Decode = 0;
};

TSecondChunk LargeAllocationsOfASecondChunk(IChunkProcerssor& codec, const Bytes& plain) {
    TInflateRoom room;
    TInflateRoomScope scope(room);
    TMemoryStream in(plain), out, decoded;
    decoded.Bytes().reserve(plain.size());
    TSecondChunk counts;
    for (int chunk = 0; chunk < 2; ++chunk) {
        in.SetPosition(0);
        out.Clear();
        {
            TLargeAllocationCount count;
            codec.Encode(in, out, static_cast<std::int64_t>(plain.size()));
            counts.Encode = count.Count();
        }
        out.SetPosition(0);
        decoded.Clear();
        TLargeAllocationCount count;
        codec.Decode(out, decoded, out.GetSize());
        counts.Decode = count.Count();
    }
    EXPECT_TRUE(decoded.Bytes() == plain);
    return counts;
}

// An upload slot encodes chunk after chunk into its kept output, a pickup slot
// decodes into its kept room: the encrypting codec encrypts the zlib stream
// where it lies and decrypts into the room, so it takes no chunk-sized memory
// that the plain codec does not.
TEST_P(KeptRoom, TakesNoMoreChunkSizedMemoryThanThePlainCodec) {
    auto codec = Codec();
    TLZipChunkProcessor zlib;
    for (const Bytes& plain : {MixedBytes(5242880), TextBytes(5242880), RandomBytes(5242880), TiledText(5242880)}) {
        const TSecondChunk ours = LargeAllocationsOfASecondChunk(*codec, plain);
        const TSecondChunk plainCodec = LargeAllocationsOfASecondChunk(zlib, plain);
        EXPECT_LE(ours.Encode, plainCodec.Encode);
        EXPECT_EQ(ours.Decode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, KeptRoom, ::testing::Values(LZipProcessorName, LZipAES256ProcessorName),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ZlibCodec, ReadsSizeBytesFromThePositionAndAppendsAtTheOutputPosition) {
    TLZipChunkProcessor codec;
    Bytes plain = TextBytes(3000);
    Bytes framed(3 + plain.size() + 2, 9);
    for (std::size_t i = 0; i < plain.size(); ++i) framed[3 + i] = plain[i];
    TMemoryStream in(framed), out;
    in.SetPosition(3);
    out.WriteBuffer("head", 4);
    codec.Encode(in, out, static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(in.Position(), 3 + static_cast<std::int64_t>(plain.size()));
    Bytes stored(out.Bytes().begin() + 4, out.Bytes().end());
    EXPECT_EQ(Decode(codec, stored), plain);

    // Decoding also appends at the position, and a failure leaves the stream as it was.
    TMemoryStream storedIn(stored), decoded;
    decoded.WriteBuffer("head", 4);
    codec.Decode(storedIn, decoded, static_cast<std::int64_t>(stored.size()));
    EXPECT_EQ(decoded.GetSize(), 4 + static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(decoded.Position(), decoded.GetSize());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), decoded.Bytes().begin() + 4));
    stored.back() ^= 1;
    TMemoryStream damaged(stored), untouched;
    untouched.WriteBuffer("head", 4);
    EXPECT_THROW(codec.Decode(damaged, untouched, static_cast<std::int64_t>(stored.size())), EZDecompressionError);
    EXPECT_EQ(untouched.AsString(), "head");
    EXPECT_EQ(untouched.Position(), 4);

    TMemoryStream shortInput(Bytes(10, 1)), sink;
    EXPECT_THROW(codec.Encode(shortInput, sink, 11), EReadError);
}

TEST(ZlibCodec, WorksOnFileStreams) {
    TTempDir dir;
    TLZipChunkProcessor codec;
    Bytes plain = MixedBytes(100000);
    {
        TFileStream file(dir.File("chunk"), TFileMode::fmCreate);
        file.WriteBuffer(plain.data(), plain.size());
        file.SetPosition(0);
        TMemoryStream stored;
        codec.Encode(file, stored, static_cast<std::int64_t>(plain.size()));
        EXPECT_EQ(stored.Bytes(), ZCompressChunk(plain.data(), plain.size()));
    }
}

class ZlibLogging : public ProcessTest {};

TEST_F(ZlibLogging, LogsSizesAndTimesTheCompressingGroup) {
    auto log = std::make_shared<TCapturingLoggerService>();
    auto timer = std::make_shared<TRecordingTimeCounter>();
    SetLoggerService(log);
    TLZipChunkProcessor codec(timer);
    Bytes stored = Encode(codec, Bytes(1000, 'a'));
    Decode(codec, stored);
    std::string n = std::to_string(stored.size());
    EXPECT_EQ(log->Lines(),
              (std::vector<std::string>{"TLZipChunkProcessor: Compressed 1000 -> " + n + " with LZip",
                                        "TLZipChunkProcessor: Decompressed " + n + " -> 1000 with LZip"}));
    EXPECT_EQ(timer->Events(), (std::vector<std::string>{"start 1", "stop 1", "start 1", "stop 1"}));

    // A failure logs no success line, and its time still counts.
    stored.back() ^= 1;
    EXPECT_THROW(Decode(codec, stored), EZDecompressionError);
    EXPECT_EQ(log->Lines().size(), 2u);
    EXPECT_EQ(timer->Events(),
              (std::vector<std::string>{"start 1", "stop 1", "start 1", "stop 1", "start 1", "stop 1"}));
}

}  // namespace
}  // namespace brevant::test
