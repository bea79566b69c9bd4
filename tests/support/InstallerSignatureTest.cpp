#include <gtest/gtest.h>

#include "SigningKey.h"
#include "TestSupport.h"
#include "support/uInstallerSignature.h"

namespace brevant {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(InstallerSignatureTest, AcceptsOnlyTheSignedFileUnderItsKey) {
    test::TSigningKey key;
    test::TSigningKey otherKey;
    const std::string installer = "#!/bin/sh\necho installing\n";
    auto good = key.Sign(installer);
    auto flipped = good;
    flipped[10] ^= 0x01;

    struct TCase {
        const char* Name;
        std::string Data;
        std::vector<std::uint8_t> Signature;
        std::string Key;
        bool Valid;
    };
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

TEST(InstallerSignatureTest, ChecksFilesAndRefusesAMissingSignature) {
    test::TTempDir dir;
    test::TSigningKey key;
    const std::string installer = std::string(100000, 'x') + "tail";
    test::WriteWholeFile(dir.File("BV_Start.exe"), installer);
    auto signature = key.Sign(installer);
    test::WriteWholeFile(dir.File("BV_Start.exe.sig"), std::string(signature.begin(), signature.end()));

    EXPECT_NO_THROW(
        VerifyInstallerSignature(dir.File("BV_Start.exe"), dir.File("BV_Start.exe.sig"), key.PublicKeyBase64()));
    EXPECT_THROW(VerifyInstallerSignature(dir.File("BV_Start.exe"), dir.File("missing.sig"), key.PublicKeyBase64()),
                 EInstallerSignatureError);
    EXPECT_THROW(VerifyInstallerSignature(dir.File("missing.exe"), dir.File("BV_Start.exe.sig"), key.PublicKeyBase64()),
                 EInstallerSignatureError);
}

TEST(InstallerSignatureTest, DecodesStrictBase64) {
    std::vector<std::uint8_t> raw(32);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(DecodeUpdatePublicKey(test::Base64(raw)), raw);
    EXPECT_EQ(DecodeUpdatePublicKey("  " + test::Base64(raw) + "\r\n"), raw);
    std::string text = test::Base64(raw);
    for (std::string bad : {text.substr(1), "=" + text.substr(1), text.substr(0, 20) + "=" + text.substr(21)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DecodeUpdatePublicKey(bad), EInstallerSignatureError);
    }
}

}  // namespace
}  // namespace brevant
