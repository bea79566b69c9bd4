#pragma once
// The library's exports: plain C functions with undecorated names. Result
// codes: 0 success, negative failure (see the table below).

#if defined(_WIN32)
#if defined(TRELVIX_BUILDING)
#define TRELVIX_API __declspec(dllexport)
#else
#define TRELVIX_API __declspec(dllimport)
#endif
#define TRELVIX_CALL __cdecl
#else
#define TRELVIX_API __attribute__((visibility("default")))
#define TRELVIX_CALL
#endif

enum TrelvixResult {
    TRELVIX_SUCCESS = 0,
    TRELVIX_ERROR = -1,                   // the runtime still reported an error after releasing everything
    TRELVIX_KERNEL_EXECUTION_ERROR = -3,  // the launch or the wait for the kernel failed
    TRELVIX_MEM_ALLOC_ERR = -12,
    TRELVIX_MEMCPY_ERROR = -13,
    TRELVIX_BAD_ARG_ERROR = -26,
    TRELVIX_DRIVER_NOT_COMPATIBLE = -98,
    TRELVIX_NO_COMPATIBLE_DEVICE = -100,
    TRELVIX_HOST_MEM_ALLOC_ERR = -120,
};

#ifdef __cplusplus
extern "C" {
#endif

TRELVIX_API int TRELVIX_CALL AES_Init(void);
// size bytes of input, a multiple of 16, are encrypted (decrypted) block by
// block into output; key holds keySize / 8 bytes and keySize must be 256.
TRELVIX_API int TRELVIX_CALL aes_encrypt_gpu(const unsigned char* input, unsigned char* output, int size,
                                             const unsigned char* key, int keySize);
TRELVIX_API int TRELVIX_CALL aes_decrypt_gpu(const unsigned char* input, unsigned char* output, int size,
                                             const unsigned char* key, int keySize);
TRELVIX_API int TRELVIX_CALL getSelectedDeviceID(void);
TRELVIX_API int TRELVIX_CALL getDeviceCount(void);
// Valid until this thread's next call; empty for an unknown device.
TRELVIX_API const char* TRELVIX_CALL getDeviceName(int device);
TRELVIX_API float TRELVIX_CALL getComputeCapability(int device);
TRELVIX_API int TRELVIX_CALL getCoresCount(int device);
TRELVIX_API int TRELVIX_CALL getDeviceMemory(int device);
TRELVIX_API int TRELVIX_CALL chunkSize(void);

#ifdef __cplusplus
}
#endif
