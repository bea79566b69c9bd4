/*
 * Tests the checks behind installer updates. These cover an Ed25519 signature over raw bytes under
 * a base64 public key, the strict text format of an update manifest and its round trip, and
 * verification of a manifest against its signature. They also cover SHA-256 of an already open
 * file descriptor and strict base64 decoding of the key. Keys are fresh test::TSigningKey pairs,
 * so the "other key" cases use an independent pair. Every rejection is expected as
 * EInstallerSignatureError.
 */
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SigningKey.h"
#include "TestSupport.h"
#include "support/uInstallerSignature.h"

namespace brevant {
namespace {

// Copies the text's bytes into a vector, the form the verifier takes.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(InstallerSignatureTest, AcceptsOnlyTheSignedFileUnderItsKey) {
    test::TSigningKey key;
    test::TSigningKey otherKey;
    const std::string installer = "#!/bin/sh\necho installing\n";
    auto good = key.Sign(installer);
    auto flipped = good;
    // Flipping one bit of byte 10 of a valid signature must make it fail.
    flipped[10] ^= 0x01;

    struct TCase {
        const char* Name;
        std::string Data;
        std::vector<std::uint8_t> Signature;
        std::string Key;
        bool Valid;
    };
    // The cases show that the key must decode to exactly 32 bytes (31 and 33 fail) and that a
    // trailing line break is tolerated. They also show that the signature must be the raw 64
    // bytes: 63 bytes, an empty signature and its base64 text are all refused.
    const TCase cases[] = {
        {"signed", installer, good, key.PublicKeyBase64(), true},
        {"key with line break", installer, good, key.PublicKeyBase64() + "\n", true},
        {"tampered file", installer + " ", good, key.PublicKeyBase64(), false},
        {"damaged signature", installer, flipped, key.PublicKeyBase64(), false},
        {"other key", installer, good, otherKey.PublicKeyBase64(), false},
        {"no key", installer, good, "", false},
        {"key not base64", installer, good, "not*base64*at*all*here*no*no*no*no", false},
        {"key too short", installer, good, test::Base64(std::vector<std::uint8_t>(31, 1)), false},
        {"key too long", installer, good, test::Base64(std::vector<std::uint8_t>(33, 1)), false},
        {"empty signature", installer, {}, key.PublicKeyBase64(), false},
        {"signature cut short", installer, std::vector<std::uint8_t>(good.begin(), good.begin() + 63),
         key.PublicKeyBase64(), false},
        {"signature in base64 instead of raw", installer, Bytes(test::Base64(good)), key.PublicKeyBase64(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Valid)
            EXPECT_NO_THROW(VerifyEd25519(Bytes(c.Data), c.Signature, c.Key));
        else
            EXPECT_THROW(VerifyEd25519(Bytes(c.Data), c.Signature, c.Key), EInstallerSignatureError);
    }
}

TEST(InstallerSignatureTest, ReadsOnlyAWellFormedManifest) {
    const std::string sha(64, 'a');
    const std::string head = "Brevant update manifest 1\n";
    // Builds the manifest in its fixed order (header, version, size, sha256), each line ending in
    // a single LF.
    auto manifest = [&](const std::string& version, const std::string& size, const std::string& hash) {
        return head + "version=" + version + "\nsize=" + size + "\nsha256=" + hash + "\n";
    };
    struct TCase {
        const char* Name;
        std::string Text;
        bool Valid;
    };
    // The cases show the rules. The version has four dot-separated decimals from 0 to 65535 with
    // no leading zero or blank, and the size is a plain decimal from 1 to MaxInstallerBytes. The
    // hash is 64 lower-case hex digits. Only LF ends are allowed, with exactly these lines in this
    // order, a final LF, header version 1, and text below MaxManifestBytes.
    const TCase cases[] = {
        {"well formed", manifest("1.0.0.2", "123", sha), true},
        {"largest numbers", manifest("65535.0.65535.9", std::to_string(MaxInstallerBytes), sha), true},
        {"three numbers", manifest("1.0.2", "123", sha), false},
        {"five numbers", manifest("1.0.0.2.7", "123", sha), false},
        {"a number beyond 65535", manifest("1.0.0.65536", "123", sha), false},
        {"a leading zero", manifest("1.0.0.02", "123", sha), false},
        {"a letter", manifest("1.0.x.2", "123", sha), false},
        {"an empty number", manifest("1..0.2", "123", sha), false},
        {"blanks", manifest("1.0.0.2 ", "123", sha), false},
        {"size zero", manifest("1.0.0.2", "0", sha), false},
        {"size beyond the cap", manifest("1.0.0.2", std::to_string(MaxInstallerBytes + 1), sha), false},
        {"signed size", manifest("1.0.0.2", "+5", sha), false},
        {"huge size", manifest("1.0.0.2", "99999999999999999999", sha), false},
        {"upper-case hash", manifest("1.0.0.2", "1", std::string(64, 'A')), false},
        {"short hash", manifest("1.0.0.2", "1", std::string(63, 'a')), false},
        {"CR LF", head.substr(0, head.size() - 1) + "\r\nversion=1.0.0.2\r\nsize=1\r\nsha256=" + sha + "\r\n", false},
        {"no final line end", manifest("1.0.0.2", "1", sha).substr(0, manifest("1.0.0.2", "1", sha).size() - 1), false},
        {"a line more", manifest("1.0.0.2", "1", sha) + "file=x\n", false},
        {"lines swapped", head + "size=1\nversion=1.0.0.2\nsha256=" + sha + "\n", false},
        {"another header", "Brevant update manifest 2\nversion=1.0.0.2\nsize=1\nsha256=" + sha + "\n", false},
        {"too large", manifest("1.0.0.2", "1", sha) + std::string(MaxManifestBytes, '\n'), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Valid)
            EXPECT_EQ(FormatUpdateManifest(ParseUpdateManifest(c.Text)), c.Text);
        else
            EXPECT_THROW(ParseUpdateManifest(c.Text), EInstallerSignatureError);
    }
}

TEST(InstallerSignatureTest, AManifestCountsOnlyWithItsSignature) {
    test::TSigningKey key;
    test::TSigningKey otherKey;
    const std::string installer = "#!/bin/sh\necho 1.0.0.2\n";
    const std::string manifest = test::UpdateManifestFor("1.0.0.2", installer);
    auto signature = key.Sign(manifest);
    TUpdateManifest read = VerifyUpdateManifest(manifest, signature, key.PublicKeyBase64());
    EXPECT_EQ(read.Version, "1.0.0.2");
    // The values read back match the installer the manifest was built for: its length and its hex
    // digest.
    EXPECT_EQ(read.Size, static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(read.Sha256, test::Sha256Hex(installer));

    // A newer version written into a signed manifest, another signer, the
    // installer's own signature in place of the manifest's.
    std::string raised = manifest;
    raised.replace(raised.find("1.0.0.2"), 7, "9.0.0.2");
    EXPECT_THROW(VerifyUpdateManifest(raised, signature, key.PublicKeyBase64()), EInstallerSignatureError);
    EXPECT_THROW(VerifyUpdateManifest(manifest, otherKey.Sign(manifest), key.PublicKeyBase64()),
                 EInstallerSignatureError);
    // A genuine signature over other content, here the installer, is refused for the manifest.
    EXPECT_THROW(VerifyUpdateManifest(manifest, key.Sign(installer), key.PublicKeyBase64()), EInstallerSignatureError);
    // Signed, but not a manifest.
    const std::string other = "version=9.0.0.0\n";
    // The signature is valid, but the text fails the manifest format, so it is still refused.
    EXPECT_THROW(VerifyUpdateManifest(other, key.Sign(other), key.PublicKeyBase64()), EInstallerSignatureError);
}

TEST(InstallerSignatureTest, HashesTheWholeOpenFile) {
    test::TTempDir dir;
    // The content is 3 << 20 = 3145728 bytes of 'x' plus "tail", 3145732 bytes in all.
    const std::string content = std::string(3 << 20, 'x') + "tail";
    test::WriteWholeFile(dir.File("f"), content);
    int fd = open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The file offset is moved to 100 first. The full-content digest and size expected below show
    // that hashing starts from the beginning whatever the offset.
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    std::int64_t size = 0;
    EXPECT_EQ(Sha256OfDescriptor(fd, &size), test::Sha256Hex(content));
    EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
    // What happens to the name afterwards does not change what was read.
    std::filesystem::remove(dir.File("f"));
    EXPECT_EQ(Sha256OfDescriptor(fd, &size), test::Sha256Hex(content));
    close(fd);
    // Checks the test's own hashing helper against a fixed digest.
    EXPECT_EQ(test::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(InstallerSignatureTest, DecodesStrictBase64) {
    std::vector<std::uint8_t> raw(32);
    // Distinct bytes 3, 10, 17, ... so that a decoder that shifts or drops bytes is caught.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(DecodeUpdatePublicKey(test::Base64(raw)), raw);
    // Surrounding blanks and a CR LF end are accepted.
    EXPECT_EQ(DecodeUpdatePublicKey("  " + test::Base64(raw) + "\r\n"), raw);
    std::string text = test::Base64(raw);
    // 32 bytes encode to 44 characters. The three bad forms are 43 characters with the first
    // dropped, the same 43 with a leading "=", and an "=" put in place of character 20.
    for (std::string bad : {text.substr(1), "=" + text.substr(1), text.substr(0, 20) + "=" + text.substr(21)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DecodeUpdatePublicKey(bad), EInstallerSignatureError);
    }
}

}  // namespace
}  // namespace brevant
