/*
 * Stands in for the release signing in tests. It makes a fresh Ed25519 key pair with OpenSSL,
 * gives its public half in Base64, signs arbitrary bytes and builds the text manifest that ties a
 * version to an installer's size and SHA-256. Tests sign that manifest rather than the installer,
 * so the manifest's hash is what links an installer to its signature.
 */
#include "SigningKey.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace brevant::test {

TSigningKey::TSigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    // On failure the context is freed as well. FKey stays null, and because the constructor
    // throws, the destructor never runs.
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    FKey = key;
}

TSigningKey::~TSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(FKey)); }

std::string TSigningKey::PublicKeyBase64() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(FKey), raw.data(), &length);
    raw.resize(length);
    return Base64(raw);
}

std::vector<std::uint8_t> TSigningKey::Sign(const std::vector<std::uint8_t>& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    // Ed25519 signs in one shot, so no digest is named and the whole message goes to a single
    // EVP_DigestSign call, giving a 64-byte signature.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(FKey)) == 1 &&
              EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("Ed25519 signing failed");
    signature.resize(length);
    return signature;
}

std::vector<std::uint8_t> TSigningKey::Sign(const std::string& data) const {
    return Sign(std::vector<std::uint8_t>(data.begin(), data.end()));
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each started group of three bytes, plus one for the terminator
    // EVP_EncodeBlock writes. For 32 bytes that is 44 characters, and the resize then drops the
    // extra byte.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble goes first, so a byte 0xa5 becomes "a5" and a 32-byte digest becomes 64
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string UpdateManifestFor(const std::string& version, const std::string& installer) {
    return "Brevant update manifest 1\nversion=" + version + "\nsize=" + std::to_string(installer.size()) +
           "\nsha256=" + Sha256Hex(installer) + "\n";
}

}  // namespace brevant::test
