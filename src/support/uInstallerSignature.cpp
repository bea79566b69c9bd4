/*
 * Checks that an update is the one signed with the deployment's Ed25519 key. VerifyUpdateManifest
 * verifies the signature over the raw manifest bytes before ParseUpdateManifest reads them, so no
 * unsigned text is ever interpreted. DecodeUpdatePublicKey accepts only strict base64 of a 32-byte
 * key. Sha256OfDescriptor hashes a file in the same lower-case hex form as the manifest's sha256
 * line, and FormatUpdateManifest writes the layout the parser accepts.
 */
#include "support/uInstallerSignature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace brevant {

namespace {

int Base64Value(char c) {
    // Only the standard alphabet is accepted. The URL-safe '-' and '_' return -1 and are refused.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Only blanks and line breaks around the key are removed. Any inside it still fail as non-base64
// characters.
std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::uint8_t> DecodeUpdatePublicKey(const std::string& base64) {
    std::string text = Trimmed(base64);
    if (text.empty()) throw EInstallerSignatureError("No update key is configured (UpdatePublicKey)");
    // Strict base64 comes in groups of four characters, so unpadded input is refused.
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
            // Once padding has begun, any further data character is refused, so "ab=c" fails.
            if (v < 0 || padding > 0) throw EInstallerSignatureError("The update key is not valid base64");
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
        }
        // Four 6-bit values fill 24 bits, which yields three bytes. A '=' contributes zero bits
        // that are trimmed afterwards.
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // A 32-byte key is 44 characters with one '=': 11 groups give 33 bytes, and trimming 1 leaves
    // 32.
    out.resize(out.size() - padding);
    if (out.size() != Ed25519PublicKeySize)
        throw EInstallerSignatureError("The update key is not a 32-byte Ed25519 key");
    return out;
}

void VerifyEd25519(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature,
                   const std::string& publicKeyBase64) {
    // The key is decoded first, so a missing or malformed key is reported before a bad signature.
    auto key = DecodeUpdatePublicKey(publicKeyBase64);
    if (signature.size() != Ed25519SignatureSize) throw EInstallerSignatureError("The update's signature is malformed");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) throw EInstallerSignatureError("The update key is not a valid Ed25519 key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest is null and the data goes to one
    // EVP_DigestVerify call rather than update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw EInstallerSignatureError("The update's signature cannot be checked");
    int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
    // Any result other than 1 is a refusal, both for a mismatch (0) and for an internal error
    // (negative).
    if (ok != 1) throw EInstallerSignatureError("The update's signature does not match the update key");
}

TUpdateManifest VerifyUpdateManifest(const std::string& manifest, const std::vector<std::uint8_t>& signature,
                                     const std::string& publicKeyBase64) {
    // The signature covers the exact bytes of the text, including the final LF.
    VerifyEd25519(std::vector<std::uint8_t>(manifest.begin(), manifest.end()), signature, publicKeyBase64);
    return ParseUpdateManifest(manifest);
}

std::string Sha256OfDescriptor(int fd, std::int64_t* size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw EInstallerSignatureError("The installer's checksum cannot be computed");
    // The file is read in 1 MiB chunks, so files of any size hash in bounded memory.
    std::vector<unsigned char> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        // The offset is the count already hashed, so the descriptor's own position never moves.
        ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        // A read interrupted by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(std::string("The installer cannot be read: ") + std::strerror(errno));
        // A zero return means end of file. Bytes appended during the loop are hashed as long as
        // they arrive before it.
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        total += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256 the length is 32, which gives 64 hex digits below.
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    if (size) *size = total;
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

TUpdateManifest ParseUpdateManifest(const std::string& text) {
    auto refuse = [](const std::string& why) -> EInstallerSignatureError {
        return EInstallerSignatureError("The update's manifest is malformed: " + why);
    };
    // The size check comes before any splitting, so oversized input is refused without building
    // lines.
    if (text.size() > MaxManifestBytes) throw refuse("it is too large");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // Every line, the last included, must end with LF, so a missing final newline is refused.
        if (end == std::string::npos) throw refuse("its last line has no line end");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Exactly four lines are required. A trailing empty line such as "\n\n" would make a fifth and
    // is refused.
    if (lines.size() != 4 || lines[0] != UpdateManifestHeader) throw refuse("it is not an update manifest");
    auto value = [&](std::size_t index, const char* name) {
        const std::string prefix = std::string(name) + "=";
        if (lines[index].rfind(prefix, 0) != 0) throw refuse(std::string("no ") + name);
        return lines[index].substr(prefix.size());
    };
    auto digitsOnly = [](const std::string& s, std::size_t maxLength) {
        // Leading zeros are refused, so "01" fails while "0" passes. Each number therefore has one
        // spelling, which keeps signed versions unambiguous.
        if (s.empty() || s.size() > maxLength || (s.size() > 1 && s[0] == '0')) return false;
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };

    TUpdateManifest manifest;
    manifest.Version = value(1, "version");
    std::size_t pieces = 0;
    for (std::size_t from = 0;; ++pieces) {
        auto dot = manifest.Version.find('.', from);
        std::string piece = manifest.Version.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        // Pieces are at most five digits and at most 65535. Empty pieces from "1..0.2" or a
        // trailing dot fail digitsOnly.
        if (!digitsOnly(piece, 5) || std::stol(piece) > 65535) throw refuse("the version is not four numbers");
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    if (pieces != 3) throw refuse("the version is not four numbers");

    const std::string size = value(2, "size");
    // At most 18 digits cannot overflow the int64_t that stoll returns.
    if (!digitsOnly(size, 18)) throw refuse("the size is not a number");
    manifest.Size = std::stoll(size);
    if (manifest.Size < 1 || manifest.Size > MaxInstallerBytes)
        throw refuse("the installer's size is not between 1 and " + std::to_string(MaxInstallerBytes) + " bytes");

    manifest.Sha256 = value(3, "sha256");
    // Upper-case hex is refused so that the text matches the lower-case output of
    // Sha256OfDescriptor exactly.
    if (manifest.Sha256.size() != 64 || !std::all_of(manifest.Sha256.begin(), manifest.Sha256.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        throw refuse("the SHA-256 is not 64 lower-case hex digits");
    return manifest;
}

std::string FormatUpdateManifest(const TUpdateManifest& manifest) {
    // Every line ends in LF, so the output passes ParseUpdateManifest whenever the values are
    // valid.
    return std::string(UpdateManifestHeader) + "\nversion=" + manifest.Version +
           "\nsize=" + std::to_string(manifest.Size) + "\nsha256=" + manifest.Sha256 + "\n";
}

}  // namespace brevant
