#pragma once
// An Ed25519 key pair made for one test, to sign updates as the release
// script does.

#include <cstdint>
#include <string>
#include <vector>

namespace brevant::test {

class TSigningKey {
public:
    TSigningKey();
    ~TSigningKey();
    TSigningKey(const TSigningKey&) = delete;
    TSigningKey& operator=(const TSigningKey&) = delete;

    // Base64 of the raw 32-byte public key, as Deployment.ini holds it.
    std::string PublicKeyBase64() const;
    std::vector<std::uint8_t> Sign(const std::vector<std::uint8_t>& data) const;
    std::vector<std::uint8_t> Sign(const std::string& data) const;

private:
    void* FKey = nullptr;
};

std::string Base64(const std::vector<std::uint8_t>& bytes);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

// The update manifest the release script writes for this installer.
std::string UpdateManifestFor(const std::string& version, const std::string& installer);

}  // namespace brevant::test
