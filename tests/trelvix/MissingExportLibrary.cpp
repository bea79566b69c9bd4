// Every export but aes_decrypt_gpu, each answering as a working library would.

#define TRELVIX_API_HERE extern "C" __attribute__((visibility("default")))

// Fixed answers and no work: AES_Init and aes_encrypt_gpu report success and leave every buffer
// untouched, and the queries describe one device at index 0.
TRELVIX_API_HERE int AES_Init() { return 0; }
TRELVIX_API_HERE int aes_encrypt_gpu(const unsigned char*, unsigned char*, int, const unsigned char*, int) { return 0; }
TRELVIX_API_HERE int getSelectedDeviceID() { return 0; }
TRELVIX_API_HERE int getDeviceCount() { return 1; }
// A string literal, so the returned pointer stays valid for the whole run.
TRELVIX_API_HERE const char* getDeviceName(int) { return "Half a library"; }
TRELVIX_API_HERE float getComputeCapability(int) { return 7.5f; }
TRELVIX_API_HERE int getCoresCount(int) { return 64; }
TRELVIX_API_HERE int getDeviceMemory(int) { return 1024; }
TRELVIX_API_HERE int chunkSize() { return 5; }
