#pragma once
// Authenticity of a downloaded installer: a detached Ed25519 signature of the
// whole file, checked against the deployment's UpdatePublicKey (base64 of the
// raw 32-byte key).

#include <cstdint>
#include <string>
#include <vector>

#include "base/uExceptions.h"

namespace brevant {

// The installer is not the one the update key signed, or cannot be checked.
BREVANT_EXCEPTION(EInstallerSignatureError, Exception);

inline constexpr std::size_t Ed25519PublicKeySize = 32;
inline constexpr std::size_t Ed25519SignatureSize = 64;

// Strict base64 (blanks and line breaks around it allowed); raises
// EInstallerSignatureError for anything that is not a 32-byte key.
std::vector<std::uint8_t> DecodeUpdatePublicKey(const std::string& base64);

// Raises EInstallerSignatureError when there is no key, the signature is not
// 64 bytes, or it does not verify over the whole of `data`.
void VerifyEd25519(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature,
                   const std::string& publicKeyBase64);

// The same for the file at installerPath and the signature file beside it.
void VerifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                              const std::string& publicKeyBase64);

}  // namespace brevant
