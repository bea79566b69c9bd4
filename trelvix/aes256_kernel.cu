// The two device kernels: one thread per 16-byte block, thread blocks of up
// to 256 threads sharing tables and key schedule. The per-thread work lives
// in aes256_kernel.h, shared with the host build.

#include "aes256_kernel.h"

using namespace trelvix;

// Names and parameter lists are part of the library's registered device code.
__global__ void AES_256(unsigned char* ginput, unsigned char* goutput, unsigned char* key, unsigned char* gpu_aes_logt,
                        unsigned char* gpu_aes_ilogt, unsigned char* gpu_aes_sbox, int totalThreads) {
    __shared__ EncryptShared sh;
    aes256_encrypt_before_barrier(sh, blockIdx.x, blockDim.x, threadIdx.x, key, gpu_aes_logt, gpu_aes_ilogt,
                                  gpu_aes_sbox, totalThreads);
    // Idle threads wait here too: a barrier that part of the block skips is undefined.
    __syncthreads();
    aes256_encrypt_after_barrier(sh, blockIdx.x, blockDim.x, threadIdx.x, ginput, goutput, totalThreads);
}

__global__ void inv_AES_256(unsigned char* ginput, unsigned char* goutput, unsigned char* key,
                            unsigned char* gpu_aes_logt, unsigned char* gpu_aes_ilogt, unsigned char* gpu_aes_sbox,
                            unsigned char* gpu_aes_isbox, int totalThreads) {
    __shared__ DecryptShared sh;
    aes256_decrypt_before_barrier(sh, blockIdx.x, blockDim.x, threadIdx.x, key, gpu_aes_logt, gpu_aes_ilogt,
                                  gpu_aes_sbox, gpu_aes_isbox, totalThreads);
    __syncthreads();
    aes256_decrypt_after_barrier(sh, blockIdx.x, blockDim.x, threadIdx.x, ginput, goutput, totalThreads);
}

namespace trelvix {

void LaunchAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput, unsigned char* key,
                  unsigned char* logt, unsigned char* ilogt, unsigned char* sbox, int totalThreads) {
    AES_256<<<blocks, threads>>>(ginput, goutput, key, logt, ilogt, sbox, totalThreads);
}

void LaunchInvAES256(unsigned blocks, unsigned threads, unsigned char* ginput, unsigned char* goutput,
                     unsigned char* key, unsigned char* logt, unsigned char* ilogt, unsigned char* sbox,
                     unsigned char* isbox, int totalThreads) {
    inv_AES_256<<<blocks, threads>>>(ginput, goutput, key, logt, ilogt, sbox, isbox, totalThreads);
}

}  // namespace trelvix
