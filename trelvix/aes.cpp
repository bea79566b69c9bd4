// The host driver of the two kernels: every call allocates, uploads, runs,
// copies back and releases everything it used, whatever way it ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "aes256_kernel.h"
#include "aes_tables.h"
#include "runtime.h"
#include "trelvix.h"

namespace trelvix {

namespace {

// Device memory owned by one call.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() {
        if (FPointer) cudaFree(FPointer);
    }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    bool Allocate(std::size_t bytes, const char* file, int line) {
        void* pointer = nullptr;
        if (!SafeCall(cudaMalloc(&pointer, bytes), file, line)) return false;
        FPointer = static_cast<unsigned char*>(pointer);
        return FPointer != nullptr;
    }
    unsigned char* Get() const { return FPointer; }

private:
    unsigned char* FPointer = nullptr;
};

#define TRELVIX_ALLOCATE(buffer, bytes) (buffer).Allocate((bytes), __FILE__, __LINE__)

// The pending error at a checkpoint: allocation and copy failures get their
// own codes; anything else is left for the final check after the release.
int PendingErrorCode() {
    switch (cudaGetLastError()) {
        case cudaSuccess: return TRELVIX_SUCCESS;
        case cudaErrorMemoryAllocation: return TRELVIX_MEM_ALLOC_ERR;
        case cudaErrorInvalidMemcpyDirection: return TRELVIX_MEMCPY_ERROR;
        default: return TRELVIX_ERROR;
    }
}

struct HostTables {
    std::unique_ptr<std::uint8_t[]> log, antilog, sbox, isbox;

    bool Allocate() {
        log.reset(new (std::nothrow) std::uint8_t[256]);
        antilog.reset(new (std::nothrow) std::uint8_t[256]);
        sbox.reset(new (std::nothrow) std::uint8_t[256]);
        isbox.reset(new (std::nothrow) std::uint8_t[256]);
        if (!log || !antilog || !sbox || !isbox) return false;
        BuildAesTables(log.get(), antilog.get(), sbox.get(), isbox.get());
        return true;
    }
};

bool Upload(const DeviceBuffer& to, const void* from, std::size_t bytes, const char* file, int line) {
    return SafeCall(cudaMemcpy(to.Get(), from, bytes, cudaMemcpyHostToDevice), file, line);
}

#define TRELVIX_UPLOAD(to, from, bytes) Upload((to), (from), (bytes), __FILE__, __LINE__)

// Everything between the argument check and the release; the buffers are
// released by their owners when this returns.
int RunCipher(bool decrypt, const unsigned char* input, unsigned char* output, int size, const unsigned char* key) {
    const std::size_t bytes = static_cast<std::size_t>(size);
    const std::size_t padded = (bytes + 15) / 16 * 16;
    const int blockCount = static_cast<int>(padded / 16);

    // The chunk threads are not the thread that chose the device. Should the
    // choice fail, the thread stays where it is and the error is not left pending.
    if (SelectedDevice() >= 0 && cudaSetDevice(SelectedDevice()) != cudaSuccess) cudaGetLastError();

    DeviceBuffer dIn, dOut, dLog, dAntilog, dSbox, dIsbox, dKey;
    if (!TRELVIX_ALLOCATE(dIn, padded) || !TRELVIX_ALLOCATE(dOut, padded)) return TRELVIX_MEM_ALLOC_ERR;
    // Only size bytes of the caller's buffer are read; the zeroed rest pads the last block.
    cudaMemset(dIn.Get(), 0, padded);
    cudaMemset(dOut.Get(), 0, padded);

    HostTables tables;
    if (!tables.Allocate()) return TRELVIX_HOST_MEM_ALLOC_ERR;
    if (!TRELVIX_ALLOCATE(dLog, 256) || !TRELVIX_ALLOCATE(dAntilog, 256) || !TRELVIX_ALLOCATE(dSbox, 256) ||
        (decrypt && !TRELVIX_ALLOCATE(dIsbox, 256)) || !TRELVIX_ALLOCATE(dKey, kKeyBytes))
        return TRELVIX_MEM_ALLOC_ERR;

    if (!TRELVIX_UPLOAD(dIn, input, bytes) || !TRELVIX_UPLOAD(dKey, key, kKeyBytes) ||
        !TRELVIX_UPLOAD(dLog, tables.log.get(), 256) || !TRELVIX_UPLOAD(dAntilog, tables.antilog.get(), 256) ||
        !TRELVIX_UPLOAD(dSbox, tables.sbox.get(), 256) || (decrypt && !TRELVIX_UPLOAD(dIsbox, tables.isbox.get(), 256)))
        return TRELVIX_MEMCPY_ERROR;

    int code = PendingErrorCode();
    if (code != TRELVIX_SUCCESS) return code;

    const unsigned blocks = static_cast<unsigned>(blockCount / kThreadsPerBlock + 1);
    if (decrypt)
        LaunchInvAES256(blocks, kThreadsPerBlock, dIn.Get(), dOut.Get(), dKey.Get(), dLog.Get(), dAntilog.Get(),
                        dSbox.Get(), dIsbox.Get(), blockCount);
    else
        LaunchAES256(blocks, kThreadsPerBlock, dIn.Get(), dOut.Get(), dKey.Get(), dLog.Get(), dAntilog.Get(),
                     dSbox.Get(), blockCount);
    if (!TRELVIX_CHECK_MSG("kernelCall failed")) return TRELVIX_KERNEL_EXECUTION_ERROR;
    if (!TRELVIX_SAFE_CALL(cudaDeviceSynchronize())) return TRELVIX_KERNEL_EXECUTION_ERROR;

    // Only size bytes of the caller's buffer are written.
    if (!TRELVIX_SAFE_CALL(cudaMemcpy(output, dOut.Get(), bytes, cudaMemcpyDeviceToHost))) return TRELVIX_MEMCPY_ERROR;
    return PendingErrorCode();
}

int Cipher(bool decrypt, const unsigned char* input, unsigned char* output, int size, const unsigned char* key,
           int keySize) {
    if (size < 0 || keySize != 8 * kKeyBytes || key == nullptr || (size > 0 && (input == nullptr || output == nullptr)))
        return TRELVIX_BAD_ARG_ERROR;
    if (size == 0) return TRELVIX_SUCCESS;
    int code = RunCipher(decrypt, input, output, size, key);
    // A failure of the release shows only here.
    if (cudaGetLastError() != cudaSuccess && code == TRELVIX_SUCCESS) code = TRELVIX_ERROR;
    return code;
}

}  // namespace

}  // namespace trelvix

extern "C" {

int TRELVIX_CALL aes_encrypt_gpu(const unsigned char* input, unsigned char* output, int size, const unsigned char* key,
                                 int keySize) {
    return trelvix::Cipher(false, input, output, size, key, keySize);
}

int TRELVIX_CALL aes_decrypt_gpu(const unsigned char* input, unsigned char* output, int size, const unsigned char* key,
                                 int keySize) {
    return trelvix::Cipher(true, input, output, size, key, keySize);
}

}  // extern "C"
