// TCUDA over real library files: the processor build of the library (same
// code as the GPU one), the GPU build where it was built, a library with an
// export missing and no library at all; then the AES-256 codecs through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "AesReference.h"
#include "TestSupport.h"
#include "base/uLogger.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "codecs/uLZipAES256Processor.h"
#include "utils/uAppSettings.h"

namespace brevant {
namespace {

using ::testing::HasSubstr;
using trelvix::test::Bytes;
using trelvix::test::OpenSslEcb;
using trelvix::test::RandomBytes;

// A 32-byte key drawn reproducibly from the seed.
std::array<std::uint8_t, 32> KeyBytes(std::uint32_t seed) { return trelvix::test::RandomKey(seed); }

// The codec hands over its whole 256-byte key buffer; only 32 bytes count.
std::array<std::uint8_t, 256> KeyBuffer(const std::array<std::uint8_t, 32>& key) {
    // Value-initialised, so bytes 32 to 255 stay zero and only the first 32 carry the key.
    std::array<std::uint8_t, 256> buffer{};
    std::copy(key.begin(), key.end(), buffer.begin());
    return buffer;
}

// The stored chunk as the processor path writes it.
Bytes ProcessorChunk(const std::array<std::uint8_t, 32>& key, const Bytes& plain) {
    // Builds the reference chunk with EncryptChunk into a buffer of EncryptedChunkSize bytes.
    TAESKey k;
    std::copy(key.begin(), key.end(), k.begin());
    Bytes out(EncryptedChunkSize(plain.size()));
    EncryptChunk(k, plain.data(), plain.size(), out.data());
    return out;
}

// ---- Result texts ------------------------------------------------------------

TEST(CUDAResultText, EveryLibraryCodeHasItsText) {
    // The last three entries are codes absent from the library's list. They must come out as
    // "UNKNOWN CODE: " followed by the number.
    const std::map<int, std::string> texts = {
        {0, "SUCCESS"},
        {1, "WARNING"},
        {2, "WRONG_INTERSECTION_QUAD_WARNING"},
        {3, "MISALIGNED_DST_ROI_WARNING"},
        {4, "AFFINE_QUAD_INCORRECT_WARNING"},
        {5, "DOUBLE_SIZE_WARNING"},
        {6, "ODD_ROI_WARNING"},
        {-1, "ERROR"},
        {-2, "NOT_IMPLEMENTED_ERROR"},
        {-3, "CUDA_KERNEL_EXECUTION_ERROR"},
        {-4, "NULL_POINTER_ERROR"},
        {-5, "POINTER_ERROR"},
        {-6, "SIZE_ERROR"},
        {-7, "STEP_ERROR"},
        {-8, "ALIGNMENT_ERROR"},
        {-9, "INVALID_INPUT"},
        {-12, "MEM_ALLOC_ERR"},
        {-13, "MEMCPY_ERROR"},
        {-14, "MEMSET_ERR"},
        {-15, "MEMFREE_ERR"},
        {-25, "LUT_NUMBER_OF_LEVELS_ERROR"},
        {-26, "BAD_ARG_ERROR"},
        {-27, "NOT_SUFFICIENT_COMPUTE_CAPABILITY"},
        {-98, "DRIVER_NOT_COMPATIBLE"},
        {-99, "FAILED_DRIVER_RUNTIME"},
        {-100, "NO_COMPATIBLE_DEVICE"},
        {-120, "HOST_MEM_ALLOC_ERR"},
        {-9999, "NOT_SUPPORTED_MODE_ERROR"},
        {-50, "UNKNOWN CODE: -50"},
        {7, "UNKNOWN CODE: 7"},
        {-10, "UNKNOWN CODE: -10"},
    };
    for (const auto& [code, text] : texts) EXPECT_EQ(TCUDA::ResultText(code), text) << code;
}

TEST(CUDAResultText, CheckResultStoresTheTextAndAcceptsNonNegativeCodes) {
    // The path never loads, which shows that CheckResult and LastError work without a library.
    TCUDA cuda("/nonexistent/folder/libTrelvix.so");
    // Negative codes return false, zero and positive warning codes return true, and every call
    // overwrites LastError, successful ones included.
    EXPECT_FALSE(cuda.CheckResult(-50));
    EXPECT_EQ(cuda.LastError(), "UNKNOWN CODE: -50");
    EXPECT_TRUE(cuda.CheckResult(3));
    EXPECT_EQ(cuda.LastError(), "MISALIGNED_DST_ROI_WARNING");
    EXPECT_TRUE(cuda.CheckResult(0));
    EXPECT_EQ(cuda.LastError(), "SUCCESS");
    EXPECT_FALSE(cuda.CheckResult(-12));
    EXPECT_EQ(cuda.LastError(), "MEM_ALLOC_ERR");
}

// ---- Loading -----------------------------------------------------------------

void ExpectNoDevices(TCUDA& cuda) {
    // Every device query gives its empty value and both codec calls fail. This is what a binding
    // that did not load, or did not fully bind, must look like.
    EXPECT_FALSE(cuda.CanBeUsed());
    EXPECT_EQ(cuda.DeviceCount(), 0);
    EXPECT_EQ(cuda.SelectedDeiviceID(), 0);
    EXPECT_EQ(cuda.GetDeviceName(0), "");
    EXPECT_EQ(cuda.GetCoresCount(0), 0);
    EXPECT_EQ(cuda.GetDeviceMemory(0), 0);
    TMemoryStream source(Bytes(100, 1)), dest;
    const auto key = KeyBuffer(KeyBytes(1));
    EXPECT_FALSE(cuda.Encrypt256(source, dest, key.data()));
    EXPECT_FALSE(cuda.Decrypt256(source, dest, key.data()));
}

TEST(CUDALoading, WithoutTheFileLastErrorIsTheSystemsText) {
    test::TTempDir dir;
    const std::string path = dir.File("libTrelvix.so");
    // The test opens the missing file itself first to capture the system's own message. It reads
    // dlerror once, since reading clears it.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW), nullptr);
    const std::string systemText = dlerror();

    TCUDA cuda(path);
    EXPECT_EQ(cuda.LastError(), systemText);
    EXPECT_THAT(cuda.LastError(), HasSubstr("libTrelvix.so"));
    ExpectNoDevices(cuda);
}

TEST(CUDALoading, AMissingExportMakesTheBindingUnusable) {
    TCUDA cuda(TRELVIX_MISSING_EXPORT_LIBRARY);
    // The error text names the export that could not be bound.
    EXPECT_THAT(cuda.LastError(), HasSubstr("aes_decrypt_gpu"));
    // No query goes through the half-bound library, which would answer one device.
    ExpectNoDevices(cuda);
}

TEST(CUDALoading, TheProgramFolderComesBeforeTheSystemSearch) {
    test::TTempDir dir;
    // Without the file in the given folder, or with an empty folder, the bare name is returned,
    // which leaves the search to dlopen.
    EXPECT_EQ(TCUDA::DefaultLibraryPath(dir.Path().string()), "libTrelvix.so");
    EXPECT_EQ(TCUDA::DefaultLibraryPath(""), "libTrelvix.so");
    // An empty file is enough for the folder's path to be chosen.
    test::WriteWholeFile(dir.File("libTrelvix.so"), "");
    EXPECT_EQ(TCUDA::DefaultLibraryPath(dir.Path().string()), dir.File("libTrelvix.so"));
    EXPECT_STREQ(TCUDA::LibraryFileName(), "libTrelvix.so");
}

// The GPU build on this machine. Without a driver it must load, find no
// device and leave the GPU path closed; with a working GPU it must agree with
// the processor path.
#ifdef TRELVIX_GPU_LIBRARY
// Names of the shared objects loaded into this process.
std::vector<std::string> LoadedObjects() {
    std::vector<std::string> names;
    // dl_iterate_phdr calls the lambda once per loaded object. Returning 0 continues the walk, and
    // a null dlpi_name is stored as an empty string.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

TEST(CUDAGpuLibrary, LoadsAndReportsTheDeviceState) {
    TCUDA cuda(TRELVIX_GPU_LIBRARY);
    // The runtime is linked in: only the display driver is needed beside the library.
    const auto loaded = LoadedObjects();
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                            [](const std::string& n) { return n.find("libTrelvix.so") != std::string::npos; }));
    // No loaded object's name may contain libcudart.
    for (const auto& name : loaded) EXPECT_THAT(name, ::testing::Not(HasSubstr("libcudart")));
    // The existence of /dev/nvidiactl is what this test takes as the driver being present.
    const bool haveDriver = std::filesystem::exists("/dev/nvidiactl");
    if (!haveDriver) {
        EXPECT_EQ(cuda.LastError(), "NO_COMPATIBLE_DEVICE");
        EXPECT_FALSE(cuda.CanBeUsed());
        EXPECT_EQ(cuda.DeviceCount(), 0);
        EXPECT_EQ(cuda.SelectedDeiviceID(), 0);
        EXPECT_EQ(cuda.GetDeviceName(0), "");
        return;
    }
    // A present but unusable GPU skips the test instead of failing it.
    if (!cuda.CanBeUsed()) GTEST_SKIP() << "GPU present but not usable: " << cuda.LastError();
    const auto key = KeyBytes(11);
    const auto buffer = KeyBuffer(key);
    // 1000003 is not a multiple of 16 (1000003 % 16 == 3), so the final block carries a 3-byte
    // tail.
    const Bytes plain = RandomBytes(1000003, 11);
    TMemoryStream source(plain), encrypted, decrypted;
    ASSERT_TRUE(cuda.Encrypt256(source, encrypted, buffer.data())) << cuda.LastError();
    // The GPU output must equal the processor chunk byte for byte.
    EXPECT_EQ(encrypted.Bytes(), ProcessorChunk(key, plain));
    ASSERT_TRUE(cuda.Decrypt256(encrypted, decrypted, buffer.data())) << cuda.LastError();
    EXPECT_EQ(decrypted.Bytes(), plain);
}
#endif

// ---- Framing through the processor build of the library ---------------------

TCUDA& CpuLibrary() {
    // A function-local static: the library is loaded once on first use and the same binding serves
    // every test below, including the concurrent threads.
    static TCUDA cuda(TRELVIX_CPU_LIBRARY);
    return cuda;
}

TEST(CUDAProcessorLibrary, LoadsAndAnswersTheDeviceQueries) {
    TCUDA& cuda = CpuLibrary();
    ASSERT_TRUE(cuda.CanBeUsed()) << cuda.LastError();
    // The emulated device gives fixed figures, and device 1 does not exist, so its name is empty.
    EXPECT_EQ(cuda.DeviceCount(), 1);
    EXPECT_EQ(cuda.SelectedDeiviceID(), 0);
    EXPECT_EQ(cuda.GetDeviceName(0), "Trelvix host emulation");
    EXPECT_EQ(cuda.GetCoresCount(0), 40 * 64);
    EXPECT_EQ(cuda.GetDeviceMemory(0), 4096);
    EXPECT_EQ(cuda.GetDeviceName(1), "");
}

class Framing : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Framing, EncryptEqualsTheProcessorPathAndDecryptGivesTheSourceBack) {
    const std::size_t n = GetParam();
    TCUDA& cuda = CpuLibrary();
    ASSERT_TRUE(cuda.CanBeUsed()) << cuda.LastError();
    // Different seeds for key and data, both taken from n, so each size gets its own key and
    // contents.
    const auto key = KeyBytes(static_cast<std::uint32_t>(n) + 1);
    const auto buffer = KeyBuffer(key);
    const Bytes plain = RandomBytes(n, static_cast<std::uint32_t>(n));

    TMemoryStream source(plain), encrypted;
    ASSERT_TRUE(cuda.Encrypt256(source, encrypted, buffer.data())) << cuda.LastError();
    EXPECT_EQ(cuda.LastError(), "SUCCESS");
    // After encrypting, the destination is back at position 0. After decrypting, it is left at the
    // end (n).
    EXPECT_EQ(encrypted.Position(), 0);
    // Always one block more than the whole blocks: n = 0 gives 16, n = 16 gives 32, n = 17 gives
    // 32.
    ASSERT_EQ(encrypted.GetSize(), static_cast<std::int64_t>(n / 16 * 16 + 16));
    EXPECT_EQ(encrypted.Bytes(), ProcessorChunk(key, plain));

    // The final block by hand: the tail, zero fill, the tail's length.
    Bytes lastPlain(16, 0);
    std::copy(plain.begin() + static_cast<long>(n / 16 * 16), plain.end(), lastPlain.begin());
    // The last byte holds the tail's length. For n = 17 the block is one data byte, 14 zeros, then
    // 1. For n = 16 it is all zeros with a count of 0.
    lastPlain[15] = static_cast<std::uint8_t>(n % 16);
    EXPECT_EQ(Bytes(encrypted.Bytes().end() - 16, encrypted.Bytes().end()), OpenSslEcb(key, lastPlain, true));

    TMemoryStream decrypted;
    ASSERT_TRUE(cuda.Decrypt256(encrypted, decrypted, buffer.data())) << cuda.LastError();
    EXPECT_EQ(decrypted.Bytes(), plain);
    EXPECT_EQ(decrypted.Position(), static_cast<std::int64_t>(n));
}

// The sizes are 0 (only the final block), each side of one block, and a large size whose tail is 3
// bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, Framing, ::testing::Values(0, 1, 15, 16, 17, 100, 4096, 1024 * 1024 + 3));

TEST(CUDAProcessorLibrary, DecryptRefusesWhatIsNotAnEncryptedChunk) {
    TCUDA& cuda = CpuLibrary();
    ASSERT_TRUE(cuda.CanBeUsed()) << cuda.LastError();
    const auto buffer = KeyBuffer(KeyBytes(3));
    // None of these sizes is a positive multiple of 16. Each must fail with SIZE_ERROR and leave
    // the destination's three existing bytes untouched.
    for (std::size_t size : {0, 15, 17, 20, 40}) {
        SCOPED_TRACE(size);
        TMemoryStream source(RandomBytes(size, 1)), dest(Bytes{1, 2, 3});
        EXPECT_FALSE(cuda.Decrypt256(source, dest, buffer.data()));
        EXPECT_EQ(cuda.LastError(), "SIZE_ERROR");
        EXPECT_EQ(dest.Bytes(), (Bytes{1, 2, 3}));
    }
}

TEST(CUDAProcessorLibrary, DecryptRefusesAFinalBlockCountAbove15) {
    TCUDA& cuda = CpuLibrary();
    const auto key = KeyBytes(4);
    const auto buffer = KeyBuffer(key);
    for (std::uint8_t count : {16, 0x80, 0xFF}) {
        SCOPED_TRACE(int(count));
        // The ciphertext is made with OpenSSL, so both blocks decrypt correctly and only the count
        // in byte 31 is out of range. It ranges from 16, the smallest bad count, to 0xFF.
        Bytes plain = RandomBytes(32, count);
        plain[31] = count;
        TMemoryStream source(OpenSslEcb(key, plain, true)), dest;
        EXPECT_FALSE(cuda.Decrypt256(source, dest, buffer.data()));
        EXPECT_EQ(cuda.LastError(), "INVALID_INPUT");
        // Nothing is written when the count is refused.
        EXPECT_EQ(dest.GetSize(), 0);
    }
}

TEST(CUDAProcessorLibrary, ChunkThreadsEncryptAtTheSameTime) {
    TCUDA& cuda = CpuLibrary();
    ASSERT_TRUE(cuda.CanBeUsed()) << cuda.LastError();
    std::vector<std::thread> threads;
    // Each thread writes only its own slot in good, and the slots are read after every join. A
    // thread returns early on any failure, leaving its 0.
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto key = KeyBytes(100 + t);
            const auto buffer = KeyBuffer(key);
            // Each thread has its own key and a different length, so mixed-up buffers between
            // threads would fail the comparison.
            const Bytes plain = RandomBytes(70000 + t, t);
            for (int round = 0; round < 4; ++round) {
                TMemoryStream source(plain), encrypted, decrypted;
                if (!cuda.Encrypt256(source, encrypted, buffer.data())) return;
                if (encrypted.Bytes() != ProcessorChunk(key, plain)) return;
                if (!cuda.Decrypt256(encrypted, decrypted, buffer.data()) || decrypted.Bytes() != plain) return;
            }
            good[t] = 1;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good, std::vector<int>(8, 1));
}

// ---- The AES-256 codecs through the binding ----------------------------------

class TMapSettings : public IAppSettingsProvider {
public:
    // Each access takes FLock, so reads and writes from several threads are serialised.
    std::string GetValue(const std::string& key, const std::string& defaultValue) override {
        std::lock_guard lock(FLock);
        auto it = FValues.find(key);
        return it == FValues.end() ? defaultValue : it->second;
    }
    void SetValue(const std::string& key, const std::string& value) override {
        std::lock_guard lock(FLock);
        FValues[key] = value;
    }

private:
    std::mutex FLock;
    std::map<std::string, std::string> FValues;
};

// Collects every printed line, prefixed with the logger's name and ": ", in one list under FLock.
class TLinesLogger : public ILoggerService {
public:
    class TLogger : public ILogger {
    public:
        // Keeps a reference to the owner, so a TLinesLogger must outlive every logger it creates.
        TLogger(TLinesLogger& owner, std::string name) : FOwner(owner), FName(std::move(name)) {}
        using ILogger::Print;
        void Print(const std::string& message) override { FOwner.Add(FName + ": " + message); }

    private:
        TLinesLogger& FOwner;
        std::string FName;
    };
    std::shared_ptr<ILogger> CreateLogger(const std::string& name) override {
        return std::make_shared<TLogger>(*this, name);
    }
    std::string GetContent() override { return ""; }
    void Add(const std::string& line) {
        std::lock_guard lock(FLock);
        FLines.push_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(FLock);
        // Returns a copy taken under the lock.
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

class CodecThroughBinding : public test::ProcessTest {
protected:
    void SetUp() override {
        test::ProcessTest::SetUp();
        // The logger service is installed before any codec is built, so the codecs' log lines
        // reach FLog.
        SetLoggerService(FLog);
        Settings = std::make_shared<TAppSettings>(std::make_shared<TMapSettings>());
    }
    void UseCUDA(bool on) { Settings->SetBool(keys::UseCUDA, on); }
    // What the composition root gives the codecs: this binding and the switch.
    TCipherServices Through(std::shared_ptr<TCUDA> cuda) {
        // The switch is a callable that reads UseCUDA on every call. Changing the setting between
        // calls therefore moves the same codec from one path to the other.
        return TCipherServices{nullptr, std::move(cuda),
                               [settings = Settings] { return settings->GetBool(keys::UseCUDA); }};
    }
    // The codec's log lines that name the path taken.
    std::vector<std::string> PathLines() {
        std::vector<std::string> lines;
        for (const auto& line : FLog->Lines())
            if (line.find("chunk (extra") != std::string::npos) lines.push_back(line);
        return lines;
    }

    std::shared_ptr<TLinesLogger> FLog = std::make_shared<TLinesLogger>();
    std::shared_ptr<TAppSettings> Settings;
};

// Runs one Encode or Decode over the whole input and returns what was written.
Bytes Code(IChunkProcerssor& codec, const Bytes& in, bool encode) {
    TMemoryStream source(in), dest;
    if (encode)
        codec.Encode(source, dest, source.GetSize());
    else
        codec.Decode(source, dest, source.GetSize());
    return dest.Bytes();
}

TEST_F(CodecThroughBinding, LZipAES256StoresTheSameBytesWithAndWithoutTheGpu) {
    // A TCUDA of its own, given to the codec as the program gives its one.
    auto cuda = std::make_shared<TCUDA>(TRELVIX_CPU_LIBRARY);
    ASSERT_TRUE(cuda->CanBeUsed()) << cuda->LastError();
    TLZipAES256Processor codec(Through(cuda));
    codec.SetPassword("Correct horse battery staple");
    const Bytes plain = RandomBytes(300000, 5);

    UseCUDA(false);
    const Bytes onProcessor = Code(codec, plain, true);
    UseCUDA(true);
    const Bytes onGpu = Code(codec, plain, true);
    EXPECT_EQ(onGpu, onProcessor);

    // Either side reads what the other wrote.
    EXPECT_EQ(Code(codec, onProcessor, false), plain);
    UseCUDA(false);
    EXPECT_EQ(Code(codec, onGpu, false), plain);

    const auto lines = PathLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], HasSubstr("AES256-CPU"));
    EXPECT_THAT(lines[1], HasSubstr("AES256-GPU"));
    EXPECT_THAT(lines[2], HasSubstr("AES256-GPU"));
    EXPECT_THAT(lines[3], HasSubstr("AES256-CPU"));
}

TEST_F(CodecThroughBinding, AChunkTheGpuRefusesIsDoneOnTheProcessor) {
    UseCUDA(true);
    TAES256Encryptor codec(Through(std::make_shared<TCUDA>(TRELVIX_CPU_LIBRARY)));
    codec.SetPassword("secret");
    // 20 bytes are no encrypted chunk for the library; the processor path uses the first 16.
    const Bytes encrypted = Code(codec, Bytes(5, 9), true);
    Bytes damaged = encrypted;
    damaged.insert(damaged.end(), {1, 2, 3, 4});
    // The library refuses the 20 bytes with SIZE_ERROR. The codec then falls back to the processor
    // and still recovers the 5 bytes.
    EXPECT_EQ(Code(codec, damaged, false), Bytes(5, 9));
    const auto lines = FLog->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("SIZE_ERROR") != std::string::npos; }));
    EXPECT_THAT(PathLines().back(), HasSubstr("AES256-CPU"));
}

#ifdef TRELVIX_GPU_LIBRARY
TEST_F(CodecThroughBinding, WithoutADeviceTheCodecStaysOnTheProcessor) {
    auto cuda = std::make_shared<TCUDA>(TRELVIX_GPU_LIBRARY);
    // The test only runs where the GPU build loads without a usable device.
    if (cuda->CanBeUsed()) GTEST_SKIP() << "this machine has a usable GPU";
    UseCUDA(true);
    TLZipAES256Processor codec(Through(cuda));
    codec.SetPassword("secret");
    const Bytes plain = RandomBytes(10000, 6);
    EXPECT_EQ(Code(codec, Code(codec, plain, true), false), plain);
    for (const auto& line : PathLines()) EXPECT_THAT(line, HasSubstr("AES256-CPU"));
    // Encode and decode each log one path line, both on the processor.
    EXPECT_EQ(PathLines().size(), 2u);
}
#endif

}  // namespace
}  // namespace brevant
