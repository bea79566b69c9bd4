// The library's exports over the processor emulation of the CUDA runtime:
// initialisation, device queries, the buffer calls and their failure paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AesReference.h"
#include "cuda_runtime_emulation.h"
#include "runtime.h"
#include "trelvix.h"

namespace trelvix::test {
namespace {

using ::testing::HasSubstr;

// Builds one entry for the emulated device table; clockKHz becomes clockRate, which
// cudaDeviceGetAttribute hands out for cudaDevAttrClockRate, so 2000000 counts as 2 GHz in the
// speed comparisons below.
emulation::Device Card(const char* name, int major, int minor, int multiprocessors, int clockKHz, std::size_t memory) {
    emulation::Device d;
    d.name = name;
    d.major = major;
    d.minor = minor;
    d.multiProcessorCount = multiprocessors;
    d.clockRate = clockKHz;
    d.totalGlobalMem = memory;
    return d;
}

// Every test starts and ends with the emulation reset to its single default device and the
// library's stored choice cleared, so a device picked in one test cannot carry over into the next.
class HostDriver : public ::testing::Test {
protected:
    void SetUp() override {
        emulation::Reset();
        // SetSelectedDevice(-1) clears the library's stored device index, which emulation::Reset
        // does not touch.
        SetSelectedDevice(-1);
    }
    void TearDown() override {
        emulation::Reset();
        SetSelectedDevice(-1);
        // Reset leaves the set of live buffers alone, so this still sees any buffer that a test's
        // calls allocated and never freed.
        EXPECT_EQ(emulation::LiveAllocations(), 0) << "device buffers left behind";
    }
};

// ---- AES_Init and the device queries ----------------------------------------

TEST_F(HostDriver, InitChoosesTheFastestDeviceAndMakesItCurrent) {
    // Both cards are 8.x, and "fast" has 60 multiprocessors at 2 GHz against 10 at 1 GHz, so index
    // 1 must win.
    emulation::SetDevices({Card("slow", 8, 6, 10, 1000000, 1u << 30), Card("fast", 8, 9, 60, 2000000, 1u << 30)});
    EXPECT_EQ(AES_Init(), 0);
    // The choice is checked three ways: the library's stored index, the device made current on
    // this thread through cudaSetDevice, and the exported query.
    EXPECT_EQ(SelectedDevice(), 1);
    EXPECT_EQ(emulation::CurrentDevice(), 1);
    EXPECT_EQ(getSelectedDeviceID(), 1);
}

// One way for AES_Init to fail: whether the table keeps its devices, the driver version to report,
// and the code AES_Init must return.
struct InitCase {
    const char* name;
    bool devices;
    int driverVersion;
    int expected;
};

class InitFailure : public HostDriver, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitFailure, ReportsWhyTheGpuCannotBeUsed) {
    const auto& c = GetParam();
    // Only an emptied table is set here; the other cases keep Reset's single default device.
    if (!c.devices) emulation::SetDevices({});
    // Both failing driver versions make the emulated device count fail with
    // cudaErrorInsufficientDriver: 0 outright, and 12080 because it is below 13000 / 1000 * 1000 =
    // 13000. Only the expected code tells these two cases apart.
    emulation::SetDriverVersion(c.driverVersion);
    EXPECT_EQ(AES_Init(), c.expected);
    // After a failed AES_Init every query must answer as for an empty table, even for index 0
    // while the default device is still in the table.
    EXPECT_EQ(getDeviceCount(), 0);
    EXPECT_EQ(getSelectedDeviceID(), 0);
    EXPECT_STREQ(getDeviceName(0), "");
    EXPECT_EQ(getCoresCount(0), 0);
    EXPECT_EQ(getDeviceMemory(0), 0);
}

// The last argument names each instance after its case, so a failure report shows which one broke.
INSTANTIATE_TEST_SUITE_P(Cases, InitFailure,
                         ::testing::Values(InitCase{"NoDriverAtAll", true, 0, TRELVIX_NO_COMPATIBLE_DEVICE},
                                           InitCase{"NoDevice", false, CUDART_VERSION, TRELVIX_NO_COMPATIBLE_DEVICE},
                                           InitCase{"DriverOlderThanTheRuntime", true, 12080,
                                                    TRELVIX_DRIVER_NOT_COMPATIBLE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostDriver, DeviceQueriesAnswerFromTheDeviceTable) {
    // 4294967295 is one byte short of 4 GiB, so the memory query, counted in MiB, rounds down to
    // 4095; 8 << 30 gives exactly 8192.
    emulation::SetDevices({Card("GeForce Test 1", 8, 6, 84, 1700000, 4294967295u),
                           Card("Unknown Future Card", 99, 0, 12, 1000000, std::size_t{8} << 30)});
    EXPECT_EQ(getDeviceCount(), 2);
    EXPECT_STREQ(getDeviceName(0), "GeForce Test 1");
    EXPECT_STREQ(getDeviceName(1), "Unknown Future Card");
    // 10752 is 84 multiprocessors times 128; the 99.0 card's 12 multiprocessors must come back as
    // -12.
    EXPECT_EQ(getCoresCount(0), 10752);
    EXPECT_EQ(getCoresCount(1), -12);
    EXPECT_EQ(getDeviceMemory(0), 4095);
    EXPECT_EQ(getDeviceMemory(1), 8192);
    EXPECT_FLOAT_EQ(getComputeCapability(0), 8.6f);
    // No AES_Init has run; as the next test also shows, the library picks a device from the table
    // on its own when asked.
    EXPECT_EQ(chunkSize(), 5);
    // Negative, one past the end and far out of range must all get the empty answers rather than
    // reaching the table.
    for (int outside : {-1, 2, 1000}) {
        EXPECT_STREQ(getDeviceName(outside), "");
        EXPECT_EQ(getCoresCount(outside), 0);
        EXPECT_EQ(getDeviceMemory(outside), 0);
        EXPECT_EQ(getComputeCapability(outside), 0.0f);
    }
}

TEST_F(HostDriver, ChunkSizeFollowsTheChosenDevice) {
    emulation::SetDevices({Card("tesla", 1, 3, 30, 1300000, 1u << 30), Card("fermi", 2, 0, 16, 1400000, 1u << 30)});
    EXPECT_EQ(getSelectedDeviceID(), 1);  // 16 * 32 * 1.4 GHz beats 30 * 8 * 1.3 GHz
    EXPECT_EQ(chunkSize(), 10);
}

// ---- The buffer calls -------------------------------------------------------

class BufferCall : public HostDriver, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BufferCall, EncryptEqualsOpenSslAndDecryptRoundTrips) {
    const std::size_t size = GetParam();
    ASSERT_EQ(AES_Init(), 0);
    // The size seeds the key, so each instance encrypts under a different key.
    const Key key = RandomKey(static_cast<std::uint32_t>(size));
    const Bytes plain = RandomBytes(size, 3);
    // Guard bytes after the buffers show writes past size.
    Bytes cipher(size + 16, 0xCC), back(size + 16, 0xCC);
    // 256 is the key length these calls accept; 128 and 512 are refused in the argument test
    // below.
    ASSERT_EQ(aes_encrypt_gpu(plain.data(), cipher.data(), static_cast<int>(size), key.data(), 256), 0);
    // The device result must match a host ECB encryption with OpenSSL byte for byte.
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + static_cast<long>(size)), OpenSslEcb(key, plain, true));
    // The 16 guard bytes past size must keep their 0xCC fill.
    EXPECT_EQ(Bytes(cipher.end() - 16, cipher.end()), Bytes(16, 0xCC));
    ASSERT_EQ(aes_decrypt_gpu(cipher.data(), back.data(), static_cast<int>(size), key.data(), 256), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(size)), plain);
    EXPECT_EQ(Bytes(back.end() - 16, back.end()), Bytes(16, 0xCC));
}

// 2 blocks share one thread block; 4096 bytes fill one and launch an idle second.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferCall, ::testing::Values(16, 32, 4096, 4112, 1024 * 1024 + 16));

TEST_F(HostDriver, SizeNotWholeBlocksStaysInsideTheCallersBuffers) {
    ASSERT_EQ(AES_Init(), 0);
    const Key key = RandomKey(5);
    Bytes plain = RandomBytes(20, 4);
    Bytes cipher(20 + 16, 0xCC);
    ASSERT_EQ(aes_encrypt_gpu(plain.data(), cipher.data(), 20, key.data(), 256), 0);
    Bytes padded = plain;
    // The expectation pads the 20 bytes with zeros to two whole 16-byte blocks and keeps the first
    // 20 bytes of that ciphertext, so the partial last block is encrypted as if zero-filled.
    padded.resize(32, 0);
    const Bytes expected = OpenSslEcb(key, padded, true);
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 20), Bytes(expected.begin(), expected.begin() + 20));
    // Nothing past byte 20 may be written, even though the device works on 32.
    EXPECT_EQ(Bytes(cipher.begin() + 20, cipher.end()), Bytes(16, 0xCC));
}

TEST_F(HostDriver, ChunkThreadsWorkOnTheDeviceInitChose) {
    // Both cards are 8.6, and the second is faster, so AES_Init picks index 1.
    emulation::SetDevices({Card("slow", 8, 6, 10, 1000000, 1u << 30), Card("fast", 8, 6, 60, 2000000, 1u << 30)});
    ASSERT_EQ(AES_Init(), 0);
    int deviceOfThread = -1;
    int code = -1;
    // A new thread starts with no current device in the emulation (its thread_local value is -1),
    // so the buffer call itself must make the chosen device current on that thread.
    std::thread worker([&] {
        const Key key = RandomKey(1);
        Bytes in(64, 1), out(64);
        code = aes_encrypt_gpu(in.data(), out.data(), 64, key.data(), 256);
        deviceOfThread = emulation::CurrentDevice();
    });
    worker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(deviceOfThread, 1);
}

// The runtime keeps a failed call's status pending per thread; a failed query
// must not turn up as the failure of the next buffer call.
TEST_F(HostDriver, AFailedQueryDoesNotFailTheNextBufferCall) {
    ASSERT_EQ(AES_Init(), 0);
    const Key key = RandomKey(8);
    const Bytes plain = RandomBytes(64, 8);
    Bytes out(64);
    // Index 3 is out of range for the default one-device table, so the emulated properties call
    // fails and leaves cudaErrorInvalidDevice pending on this thread.
    EXPECT_STREQ(getDeviceName(3), "");
    // The status left pending by the query must not come back as this call's failure.
    EXPECT_EQ(aes_encrypt_gpu(plain.data(), out.data(), 64, key.data(), 256), 0);
    // An empty table makes AES_Init fail and leave its own pending status; Reset then restores the
    // default device for a second AES_Init, which succeeds.
    emulation::SetDevices({});
    EXPECT_EQ(AES_Init(), TRELVIX_NO_COMPATIBLE_DEVICE);
    emulation::Reset();
    ASSERT_EQ(AES_Init(), 0);
    EXPECT_EQ(aes_encrypt_gpu(plain.data(), out.data(), 64, key.data(), 256), 0);
    // The output must be real ciphertext, not just a success code.
    EXPECT_EQ(out, OpenSslEcb(key, plain, true));
}

// No AES_Init runs first, so these calls must fail on their arguments alone.
TEST_F(HostDriver, BadArgumentsAreRefusedBeforeAnyDeviceWork) {
    const Key key = RandomKey(1);
    Bytes in(32), out(32);
    EXPECT_EQ(aes_encrypt_gpu(in.data(), out.data(), 32, key.data(), 128), TRELVIX_BAD_ARG_ERROR);
    EXPECT_EQ(aes_encrypt_gpu(in.data(), out.data(), 32, key.data(), 512), TRELVIX_BAD_ARG_ERROR);
    EXPECT_EQ(aes_decrypt_gpu(in.data(), out.data(), -16, key.data(), 256), TRELVIX_BAD_ARG_ERROR);
    EXPECT_EQ(aes_encrypt_gpu(in.data(), out.data(), 32, nullptr, 256), TRELVIX_BAD_ARG_ERROR);
    EXPECT_EQ(aes_decrypt_gpu(nullptr, out.data(), 32, key.data(), 256), TRELVIX_BAD_ARG_ERROR);
    EXPECT_EQ(aes_encrypt_gpu(in.data(), nullptr, 32, key.data(), 256), TRELVIX_BAD_ARG_ERROR);
    // A size of 0 with both buffers null is accepted and returns success.
    EXPECT_EQ(aes_encrypt_gpu(nullptr, nullptr, 0, key.data(), 256), 0);
}

// ---- Failures of the runtime: the code, the diagnostic, nothing left behind --

struct FaultCase {
    const char* name;
    emulation::Faults faults;
    bool decrypt;
    int expected;
    const char* diagnostic;  // expected on standard error; "" for none
};

// Fails the n-th cudaMalloc, counted from 0 after SetFaults; the helpers below build their Faults
// the same way for one kind of call each.
emulation::Faults MallocAt(int n) {
    emulation::Faults f;
    f.mallocFailsAt = n;
    return f;
}
emulation::Faults MemcpyAt(int n) {
    emulation::Faults f;
    f.memcpyFailsAt = n;
    return f;
}
emulation::Faults Launch() {
    emulation::Faults f;
    f.launchFails = true;
    return f;
}
emulation::Faults Synchronize() {
    emulation::Faults f;
    f.synchronizeFails = true;
    return f;
}
emulation::Faults Free() {
    emulation::Faults f;
    f.freeFails = true;
    return f;
}
// Leaves error pending after the third host-to-device copy (index 2), while that copy itself
// succeeds, so the buffer call can only find it through cudaGetLastError.
emulation::Faults Pending(cudaError_t error) {
    emulation::Faults f;
    f.pendingAfterUploadAt = 2;
    f.pendingError = error;
    return f;
}

// Prefix of the line written to standard error for a failed runtime call; the status text follows
// it.
const char* const kSafeCall = "cudaSafeCall() Runtime API error : ";
// The whole line expected when the launch is refused; its last part is cudaGetErrorString's text
// for cudaErrorLaunchFailure.
const char* const kKernelCall = "cutilCheckMsg() CUTIL CUDA error : kernelCall failed : unspecified launch failure.";

class RuntimeFault : public HostDriver, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RuntimeFault, EndsWithItsCodeAndReleasesEverything) {
    const auto& c = GetParam();
    ASSERT_EQ(AES_Init(), 0);
    const Key key = RandomKey(2);
    const Bytes plain = RandomBytes(4096, 2);
    Bytes out(4096);
    // SetFaults also zeroes the call counters, so the At indices count from the buffer call below
    // and not from anything earlier in the test.
    emulation::SetFaults(c.faults);
    ::testing::internal::CaptureStderr();
    const int code = c.decrypt ? aes_decrypt_gpu(plain.data(), out.data(), 4096, key.data(), 256)
                               : aes_encrypt_gpu(plain.data(), out.data(), 4096, key.data(), 256);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.expected);
    // Every buffer allocated before the failure must be freed on the way out, including in the
    // Release case, where cudaFree frees and then reports failure.
    EXPECT_EQ(emulation::LiveAllocations(), 0);
    if (*c.diagnostic) {
        EXPECT_THAT(diagnostics, HasSubstr(c.diagnostic));
        // The diagnostic must also carry its source location, the file name aes.cpp followed by a
        // line in parentheses.
        EXPECT_THAT(diagnostics, HasSubstr("aes.cpp("));
    } else {
        // The pending-error and release cases must return their code but print nothing.
        EXPECT_EQ(diagnostics, "");
    }

    // Nothing stays pending for the next call on this thread.
    emulation::SetFaults({});
    // With faults cleared, a full call must succeed; any status the failed call left pending would
    // surface here.
    EXPECT_EQ(aes_encrypt_gpu(plain.data(), out.data(), 4096, key.data(), 256), 0);
    EXPECT_EQ(out, OpenSslEcb(key, plain, true));
}

// Encryption allocates 7 device buffers (data in, out, 3 tables, key) and makes
// 6 copies (data, key, 3 tables, result); decryption one buffer and one copy more.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeFault,
    ::testing::Values(FaultCase{"EncryptInputBuffer", MallocAt(0), false, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"EncryptOutputBuffer", MallocAt(1), false, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"EncryptTable", MallocAt(3), false, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"EncryptKeyBuffer", MallocAt(5), false, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"DecryptInverseSboxBuffer", MallocAt(5), true, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"DecryptKeyBuffer", MallocAt(6), true, TRELVIX_MEM_ALLOC_ERR, kSafeCall},
                      FaultCase{"UploadOfData", MemcpyAt(0), false, TRELVIX_MEMCPY_ERROR, kSafeCall},
                      FaultCase{"UploadOfKey", MemcpyAt(1), true, TRELVIX_MEMCPY_ERROR, kSafeCall},
                      FaultCase{"UploadOfInverseSbox", MemcpyAt(5), true, TRELVIX_MEMCPY_ERROR, kSafeCall},
                      FaultCase{"EncryptCopyBack", MemcpyAt(5), false, TRELVIX_MEMCPY_ERROR, kSafeCall},
                      FaultCase{"DecryptCopyBack", MemcpyAt(6), true, TRELVIX_MEMCPY_ERROR, kSafeCall},
                      FaultCase{"Launch", Launch(), false, TRELVIX_KERNEL_EXECUTION_ERROR, kKernelCall},
                      FaultCase{"KernelExecution", Synchronize(), true, TRELVIX_KERNEL_EXECUTION_ERROR, kSafeCall},
                      FaultCase{"PendingAllocationError", Pending(cudaErrorMemoryAllocation), false,
                                TRELVIX_MEM_ALLOC_ERR, ""},
                      FaultCase{"PendingCopyDirectionError", Pending(cudaErrorInvalidMemcpyDirection), true,
                                TRELVIX_MEMCPY_ERROR, ""},
                      FaultCase{"PendingOtherError", Pending(cudaErrorLaunchFailure), false, TRELVIX_ERROR, ""},
                      FaultCase{"Release", Free(), false, TRELVIX_ERROR, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelvix::test
