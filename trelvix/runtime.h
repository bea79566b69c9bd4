#pragma once
// The CUDA runtime as the host driver sees it, and its two diagnostic checks.
// The test build swaps the runtime for a processor emulation of the same calls.

#include <cstdio>

#if defined(TRELVIX_HOST_EMULATION)
#include "cuda_runtime_emulation.h"
#else
#include <cuda_runtime.h>
#endif

namespace trelvix {

// The device AES_Init chose; -1 until it ran.
int SelectedDevice();
void SetSelectedDevice(int device);

inline bool SafeCall(cudaError_t status, const char* file, int line) {
    if (status == cudaSuccess) return true;
    std::fprintf(stderr, "%s(%i) : cudaSafeCall() Runtime API error : %s.\n", file, line, cudaGetErrorString(status));
    return false;
}

inline bool CheckMsg(const char* message, const char* file, int line) {
    const cudaError_t status = cudaGetLastError();
    if (status == cudaSuccess) return true;
    std::fprintf(stderr, "%s(%i) : cutilCheckMsg() CUTIL CUDA error : %s : %s.\n", file, line, message,
                 cudaGetErrorString(status));
    return false;
}

}  // namespace trelvix

#define TRELVIX_SAFE_CALL(call) ::trelvix::SafeCall((call), __FILE__, __LINE__)
#define TRELVIX_CHECK_MSG(message) ::trelvix::CheckMsg((message), __FILE__, __LINE__)
