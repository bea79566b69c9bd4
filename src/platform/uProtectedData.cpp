/*
 * Turns a secret into a prefixed text form that only the same user can turn back, and back again.
 * On Windows the bytes are protected by the system's per-user data protection; elsewhere they are
 * sealed with AES-256-GCM under a random 32-byte key kept at ProtectedKeyFilePath, which
 * LoadOrCreateKey makes on the first ProtectString. Both forms are ProtectedPrefix plus base64,
 * and UnprotectString hands any text without the prefix back as it stands, so plain values still
 * load.
 */
#include "platform/uProtectedData.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/uExceptions.h"
#include "platform/uUserFolders.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace brevant {

namespace {

const char* Base64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::vector<std::uint8_t>& data) {
    std::string out;
    std::size_t i = 0;
    // Whole three-byte groups become four characters; a trailing one or two bytes are padded: the
    // two bytes 0x68 0x69 give "aGk=", the one byte 0x00 gives "AA==".
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += Base64Chars[(v >> 18) & 63];
        out += Base64Chars[(v >> 12) & 63];
        out += Base64Chars[(v >> 6) & 63];
        out += Base64Chars[v & 63];
    }
    if (i < data.size()) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < data.size()) v |= data[i + 1] << 8;
        out += Base64Chars[(v >> 18) & 63];
        out += Base64Chars[(v >> 12) & 63];
        out += (i + 1 < data.size()) ? Base64Chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    // Only whole four-character groups are accepted, so an empty text decodes to no bytes and
    // succeeds.
    if (text.size() % 4 != 0) return false;
    std::uint32_t v = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c == '=') {
            // '=' is accepted only in the last two places, and no data character may follow it.
            if (i + 2 < text.size()) return false;
            ++padding;
            d = 0;
        } else {
            if (padding) return false;
            const char* p = std::char_traits<char>::find(Base64Chars, 64, c);
            if (!p) return false;
            d = static_cast<int>(p - Base64Chars);
        }
        v = (v << 6) | d;
        bits += 6;
        if (bits == 24) {
            out.push_back(static_cast<std::uint8_t>(v >> 16));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            bits = 0;
        }
    }
    if (padding > 2) return false;
    // Pad characters were decoded as zero bits; dropping one output byte per '=' leaves the real
    // length, so "aGk=" yields 3 bytes trimmed to 2.
    out.resize(out.size() - padding);
    return true;
}

}  // namespace

#ifdef _WIN32

std::string ProtectedKeyFilePath() { return {}; }

std::string ProtectString(const std::string& plain) {
    if (plain.empty()) return {};
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Brevant", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw EInOutError("Unable to protect the password");
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return std::string(ProtectedPrefix) + Base64Encode(bytes);
}

bool UnprotectString(const std::string& stored, std::string& plain) {
    plain.clear();
    std::string prefix = ProtectedPrefix;
    if (stored.compare(0, prefix.size(), prefix) != 0) {
        plain = stored;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(stored.substr(prefix.size()), bytes)) return false;
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    plain.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    // The decrypted copy made by the system is wiped before its buffer is freed.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

#else

namespace {

constexpr std::size_t KeySize = 32;
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;
// Fed to GCM as associated data, so a blob sealed under another associated text fails the tag
// check even with the same key.
const char* AssociatedData = "Brevant protected value";

bool ReadKey(const std::string& path, std::vector<std::uint8_t>& key) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // One byte more than the key is asked for so that a longer file is told apart: only exactly 32
    // bytes from the one read call count as a key.
    key.assign(KeySize + 1, 0);
    ssize_t n = read(fd, key.data(), key.size());
    close(fd);
    if (n != static_cast<ssize_t>(KeySize)) {
        key.clear();
        return false;
    }
    key.resize(KeySize);
    return true;
}

// The user's key, created on first use. Two processes creating it at once
// agree on one: each writes a private file and links it to the final name,
// and the one that loses reads the winner's.
std::vector<std::uint8_t> LoadOrCreateKey(bool create) {
    std::string path = ProtectedKeyFilePath();
    std::vector<std::uint8_t> key;
    // With create false a missing or unreadable key gives an empty vector, which UnprotectString
    // takes as failure.
    if (ReadKey(path, key) || !create) return key;
    if (path.empty()) throw EInOutError("There is no home folder to keep the password key in");

    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // Only the last folder, and only when it is made here, gets mode 0700.
        chmod(folder.c_str(), 0700);
    }
    key.assign(KeySize, 0);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw EInOutError("Unable to create the key");
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw EInOutError("Unable to write to " + path);
    fchmod(fd, 0600);
    // The key is flushed to disk before the file gets its final name.
    bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    close(fd);
    // link, unlike rename, fails with EEXIST when the name is taken, so a key another process put
    // there first is never replaced.
    int linked = written ? link(name.data(), path.c_str()) : -1;
    int linkError = errno;
    unlink(name.data());
    if (linked == 0) return key;
    // The loser reads the winner's key. A key file that exists but is not 32 bytes also gets
    // EEXIST here, fails ReadKey again, and raises.
    if (written && linkError == EEXIST && ReadKey(path, key)) return key;
    throw EInOutError("Unable to write to " + path);
}

}  // namespace

std::string ProtectedKeyFilePath() {
    const char* overridden = std::getenv(KeyFileVariable);
    if (overridden && *overridden) return overridden;
    // One folder for everything when it is named, as for the settings.
    const std::string brevantHome = BrevantHome();
    if (!brevantHome.empty()) return brevantHome + "/key";
    const std::string dataHome = XdgDataHome();
    return dataHome.empty() ? std::string() : dataHome + "/brevant/key";
}

std::string ProtectString(const std::string& plain) {
    if (plain.empty()) return {};
    std::vector<std::uint8_t> key = LoadOrCreateKey(true);
    // Layout: 12-byte nonce, ciphertext as long as the text, 16-byte tag; a 5-byte text gives 33
    // bytes and 44 base64 characters.
    std::vector<std::uint8_t> blob(NonceSize + plain.size() + TagSize);
    if (RAND_bytes(blob.data(), NonceSize) != 1) throw EInOutError("Unable to protect the value");

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int aadLen = static_cast<int>(std::char_traits<char>::length(AssociatedData));
    // The IV length is set before the key and nonce, and the associated data goes in with a null
    // output before the text. GCM writes no bytes in Final, so the tag lands right after the
    // ciphertext.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AssociatedData), aadLen) == 1 &&
        EVP_EncryptUpdate(ctx, blob.data() + NonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, blob.data() + NonceSize + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TagSize, blob.data() + NonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // The key copy is wiped on success and failure alike, before the error is raised.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) throw EInOutError("Unable to protect the value");
    return std::string(ProtectedPrefix) + Base64Encode(blob);
}

bool UnprotectString(const std::string& stored, std::string& plain) {
    plain.clear();
    std::string prefix = ProtectedPrefix;
    if (stored.compare(0, prefix.size(), prefix) != 0) {
        plain = stored;
        return true;
    }
    std::vector<std::uint8_t> blob;
    // Fewer than 28 bytes cannot hold a nonce and a tag; exactly 28 is an empty text.
    if (!Base64Decode(stored.substr(prefix.size()), blob) || blob.size() < NonceSize + TagSize) return false;
    // Decrypting never creates a key: with no key file the value cannot be read and false is
    // returned.
    std::vector<std::uint8_t> key = LoadOrCreateKey(false);
    if (key.empty()) return false;

    std::size_t textSize = blob.size() - NonceSize - TagSize;
    std::string text(textSize, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int aadLen = static_cast<int>(std::char_traits<char>::length(AssociatedData));
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(AssociatedData), aadLen) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(text.data()), &len, blob.data() + NonceSize,
                          static_cast<int>(textSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TagSize, blob.data() + NonceSize + textSize) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(text.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // Text decrypted before the tag check failed is wiped rather than returned.
        OPENSSL_cleanse(text.data(), text.size());
        return false;
    }
    plain = std::move(text);
    return true;
}

#endif

}  // namespace brevant
