// A GPU library with two devices, the second one selected; it never ciphers.

#define TRELVIX_API_HERE extern "C" __attribute__((visibility("default")))

namespace {
// Indexed by device id; Valid keeps getDeviceName inside the two entries, and any other id gets an
// empty string.
const char* const Names[] = {"Alpha 100", "Beta 2000"};
bool Valid(int id) { return id == 0 || id == 1; }
}  // namespace

TRELVIX_API_HERE int AES_Init() { return 0; }
// Encryption and decryption both return -1 for any input, so every cipher call through this
// library fails.
TRELVIX_API_HERE int aes_encrypt_gpu(const unsigned char*, unsigned char*, int, const unsigned char*, int) {
    return -1;
}
TRELVIX_API_HERE int aes_decrypt_gpu(const unsigned char*, unsigned char*, int, const unsigned char*, int) {
    return -1;
}
// The second device, id 1, is reported as selected.
TRELVIX_API_HERE int getSelectedDeviceID() { return 1; }
TRELVIX_API_HERE int getDeviceCount() { return 2; }
TRELVIX_API_HERE const char* getDeviceName(int id) { return Valid(id) ? Names[id] : ""; }
// Only id 0 gets the first device's figures; every other id, out-of-range ones included, gets the
// second device's.
TRELVIX_API_HERE float getComputeCapability(int id) { return id == 0 ? 3.0f : 8.6f; }
TRELVIX_API_HERE int getCoresCount(int id) { return id == 0 ? 96 : 2560; }
TRELVIX_API_HERE int getDeviceMemory(int id) { return id == 0 ? 1024 : 8192; }
TRELVIX_API_HERE int chunkSize() { return 5; }
