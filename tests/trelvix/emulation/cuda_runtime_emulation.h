#pragma once
// The CUDA runtime calls the host driver makes, answered on the processor:
// "device" memory is host memory, a kernel launch runs the kernel's per-thread
// steps block by block. Tests steer the devices and inject faults.

#include <cstddef>
#include <string>
#include <vector>

#define CUDART_VERSION 13000

enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719,
};

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

enum cudaDeviceAttr {
    cudaDevAttrClockRate = 13,
};

struct cudaDeviceProp {
    char name[256];
    std::size_t totalGlobalMem;
    int major;
    int minor;
    int multiProcessorCount;
};

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaMalloc(void** pointer, std::size_t bytes);
cudaError_t cudaMemset(void* pointer, int value, std::size_t bytes);
cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaFree(void* pointer);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
const char* cudaGetErrorString(cudaError_t status);

namespace trelvix::emulation {

struct Device {
    std::string name;
    std::size_t totalGlobalMem = 0;
    int clockRate = 0;
    int major = 0;
    int minor = 0;
    int multiProcessorCount = 0;
};

// Faults for the next calls; each "At" counts calls of its kind from 0 since
// the last SetFaults, -1 never fails.
struct Faults {
    int mallocFailsAt = -1;
    int memcpyFailsAt = -1;
    bool launchFails = false;
    bool synchronizeFails = false;
    bool freeFails = false;
    // Left pending after the n-th host-to-device copy, as an asynchronous fault would be.
    int pendingAfterUploadAt = -1;
    cudaError_t pendingError = cudaErrorMemoryAllocation;
};

// One emulated device ("Trelvix host emulation", 7.5) with a current driver.
void Reset();
void SetDevices(const std::vector<Device>& devices);
// 0: no driver; the device count then fails with "insufficient driver".
void SetDriverVersion(int version);
void SetFaults(const Faults& faults);
// Emulated device buffers not yet freed.
int LiveAllocations();
// Devices made current by cudaSetDevice on this thread; -1 before any.
int CurrentDevice();

}  // namespace trelvix::emulation
