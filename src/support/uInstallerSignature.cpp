#include "support/uInstallerSignature.h"

#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/evp.h>

namespace brevant {

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::uint8_t> ReadFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EInstallerSignatureError(std::string("The ") + what + " cannot be read: " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::uint8_t> DecodeUpdatePublicKey(const std::string& base64) {
    std::string text = Trimmed(base64);
    if (text.empty()) throw EInstallerSignatureError("No update key is configured (UpdatePublicKey)");
    if (text.size() % 4 != 0) throw EInstallerSignatureError("The update key is not valid base64");
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding only at the end, at most two.
            if (text.size() - i > 2) throw EInstallerSignatureError("The update key is not valid base64");
            ++padding;
            bits <<= 6;
        } else {
            int v = Base64Value(c);
            if (v < 0 || padding > 0) throw EInstallerSignatureError("The update key is not valid base64");
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    out.resize(out.size() - padding);
    if (out.size() != Ed25519PublicKeySize)
        throw EInstallerSignatureError("The update key is not a 32-byte Ed25519 key");
    return out;
}

void VerifyEd25519(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature,
                   const std::string& publicKeyBase64) {
    auto key = DecodeUpdatePublicKey(publicKeyBase64);
    if (signature.size() != Ed25519SignatureSize)
        throw EInstallerSignatureError("The installer's signature is malformed");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) throw EInstallerSignatureError("The update key is not a valid Ed25519 key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw EInstallerSignatureError("The installer's signature cannot be checked");
    int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
    if (ok != 1) throw EInstallerSignatureError("The installer's signature does not match the update key");
}

void VerifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                              const std::string& publicKeyBase64) {
    // The key first: without one nothing can be trusted, whatever was downloaded.
    DecodeUpdatePublicKey(publicKeyBase64);
    auto signature = ReadFile(signaturePath, "installer's signature");
    auto data = ReadFile(installerPath, "installer");
    VerifyEd25519(data, signature, publicKeyBase64);
}

}  // namespace brevant
