#pragma once
// Authenticity of an update: a manifest that names the installer's version,
// size and SHA-256, with a detached Ed25519 signature of the manifest's bytes
// under the deployment's UpdatePublicKey (base64 of the raw 32-byte key). The
// signature binds the version to the installer, so that an older signed
// installer cannot pass for a newer one.

#include <cstdint>
#include <string>
#include <vector>

#include "base/uExceptions.h"

namespace brevant {

// The update is not the one the update key signed, or cannot be checked.
BREVANT_EXCEPTION(EInstallerSignatureError, Exception);

inline constexpr std::size_t Ed25519PublicKeySize = 32;
inline constexpr std::size_t Ed25519SignatureSize = 64;

// The largest installer the program takes, and the largest manifest.
inline constexpr std::int64_t MaxInstallerBytes = 256ll << 20;
inline constexpr std::size_t MaxManifestBytes = 512;

// The manifest's first line; a signature made for anything else never reads as one.
inline constexpr const char* UpdateManifestHeader = "Brevant update manifest 1";

// What a manifest says, as it says it:
//   Brevant update manifest 1
//   version=1.0.0.2
//   size=12345678
//   sha256=<64 lower-case hex digits>
// each line ended by LF, nothing else.
struct TUpdateManifest {
    std::string Version;  // four decimal numbers 0 to 65535, joined by dots
    std::int64_t Size = 0;
    std::string Sha256;  // lower-case hex
};

// Strict: the lines above, in this order, and nothing more; a size from 1 to
// MaxInstallerBytes. Raises EInstallerSignatureError.
TUpdateManifest ParseUpdateManifest(const std::string& text);
// The manifest's text for these values (the release script writes the same).
std::string FormatUpdateManifest(const TUpdateManifest& manifest);

// Strict base64 (blanks and line breaks around it allowed); raises
// EInstallerSignatureError for anything that is not a 32-byte key.
std::vector<std::uint8_t> DecodeUpdatePublicKey(const std::string& base64);

// Raises EInstallerSignatureError when there is no key, the signature is not
// 64 bytes, or it does not verify over the whole of `data`.
void VerifyEd25519(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature,
                   const std::string& publicKeyBase64);

// Checks the signature over the manifest's bytes, then parses it.
TUpdateManifest VerifyUpdateManifest(const std::string& manifest, const std::vector<std::uint8_t>& signature,
                                     const std::string& publicKeyBase64);

// Lower-case hex SHA-256 of everything readable from fd, read from its start
// with pread (the descriptor's position is left alone); the bytes read are
// counted into *size. Raises EInOutError when the file cannot be read.
std::string Sha256OfDescriptor(int fd, std::int64_t* size);

}  // namespace brevant
