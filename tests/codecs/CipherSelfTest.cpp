// The processor-versus-GPU comparison of the debug console, on the processor
// path alone: its log lines, the CRCs of a correct round trip, and failures.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/uStreams.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "codecs/uCipherTest.h"
#include "utils/uUtils.h"

namespace brevant {
namespace {

// CrcText pads with leading zeros to eight upper-case hex digits, so 0x1F gives 0000001F.
TEST(CipherSelfTest, CrcTextIsEightUpperCaseDigits) {
    const struct {
        std::uint32_t Crc;
        const char* Text;
    } cases[] = {{0, "00000000"}, {0xABCDEF01u, "ABCDEF01"}, {0x1Fu, "0000001F"}, {0xFFFFFFFFu, "FFFFFFFF"}};
    for (const auto& c : cases) EXPECT_EQ(CrcText(c.Crc), c.Text);
}

// Each size runs the self-test twice: with no binding, and with a binding whose library path does
// not exist. Both must take only the processor path, so the log has five lines and there is a
// single CPU bar.
TEST(CipherSelfTest, ProcessorRoundTripLines) {
    test::TTempDir dir;
    const struct {
        std::size_t Size;
        const char* EncryptedSize;
    } cases[] = {{0, "16"}, {15, "16"}, {16, "32"}, {70001, "70016"}};
    // The expected encrypted size is the next multiple of 16 strictly above the plain size: 15
    // gives 16, 16 gives 32 and 70001 gives 70016.
    for (const auto& c : cases) {
        std::string data(c.Size, '\0');
        // A fixed byte pattern, so the source CRC is the same on every run.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
        const std::string path = dir.File("f" + std::to_string(c.Size));
        test::WriteWholeFile(path, data);
        TMemoryStream source(std::vector<std::uint8_t>(data.begin(), data.end()));
        const std::string sourceCrc = CrcText(StreamCRC32(source));

        TCUDA missing("/nonexistent/libTrelvix.so");
        for (TCUDA* cuda : {static_cast<TCUDA*>(nullptr), &missing}) {
            const TCipherTestResult result = RunCipherTest(path, cuda);
            ASSERT_EQ(result.Log.size(), 5u) << c.Size;
            EXPECT_EQ(result.Log[0], "File: " + path);
            EXPECT_EQ(result.Log[1], "Size: " + std::to_string(c.Size));
            EXPECT_EQ(result.Log[2], "Source data CRC = " + sourceCrc);
            EXPECT_EQ(result.Log[4], "CPU decrypted data CRC = " + sourceCrc + ", Size = " + std::to_string(c.Size));
            ASSERT_EQ(result.Bars.size(), 1u);
            EXPECT_EQ(result.Bars[0].Name, "CPU");
            EXPECT_GE(result.Bars[0].Seconds, 0.0);

            // The encrypted line carries the stored chunk of the fixed passphrase's key.
            std::vector<std::uint8_t> stored(EncryptedChunkSize(c.Size));
            // The expected CRC is computed outside the self-test, by encrypting the same bytes
            // with the key of CipherTestPassphrase.
            EncryptChunk(KeyFromPassword(CipherTestPassphrase), source.Memory(), c.Size, stored.data());
            TMemoryStream storedStream(stored);
            EXPECT_EQ(result.Log[3],
                      "CPU encrypted data CRC = " + CrcText(StreamCRC32(storedStream)) + ", Size = " + c.EncryptedSize);
        }
    }
}

// A file that cannot be read ends the self-test with an exception instead of log lines; only
// std::exception is checked as the base.
TEST(CipherSelfTest, UnreadableFileRaises) {
    test::TTempDir dir;
    EXPECT_THROW(RunCipherTest(dir.File("missing.bin"), nullptr), std::exception);
}

}  // namespace
}  // namespace brevant
