/*
 * Self-test that encrypts and decrypts one file with the GPU library when it is usable, then with
 * the CPU routines. Both runs are keyed from the fixed test passphrase. It logs the CRC and size
 * of each result and records the time of each run, so the two runs can be compared line by line.
 */
#include "codecs/uCipherTest.h"

#include <chrono>
#include <cstdio>

#include "base/uStreams.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uCUDA.h"
#include "utils/uUtils.h"

namespace brevant {

namespace {

using TClock = std::chrono::steady_clock;

// Rewinds first so the checksum covers the stream from its start.
std::uint32_t CrcOf(TMemoryStream& stream) {
    stream.SetPosition(0);
    return StreamCRC32(stream);
}

std::string DataLine(const char* what, TMemoryStream& stream) {
    return std::string(what) + " data CRC = " + CrcText(CrcOf(stream)) + ", Size = " + std::to_string(stream.GetSize());
}

double SecondsSince(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

}  // namespace

std::string CrcText(std::uint32_t crc) {
    char text[9];
    // Eight hex digits plus the terminating null fit the 9-byte buffer.
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

TCipherTestResult RunCipherTest(const std::string& path, TCUDA* cuda) {
    TCipherTestResult result;
    RunCipherTest(path, cuda, result);
    return result;
}

void RunCipherTest(const std::string& path, TCUDA* cuda, TCipherTestResult& result) {
    TMemoryStream source, encrypted, decrypted;
    const TAESKey key = KeyFromPassword(CipherTestPassphrase);

    {
        auto file = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
        const std::int64_t size = file->GetSize();
        source.SetSize(size);
        if (size > 0) file->ReadBuffer(source.Memory(), static_cast<std::size_t>(size));
    }
    result.Log.push_back("File: " + path);
    result.Log.push_back("Size: " + std::to_string(source.GetSize()));
    result.Log.push_back("Source data CRC = " + CrcText(CrcOf(source)));

    // Each timing covers encryption and decryption together; a GPU failure throws with the
    // library's LastError text.
    if (cuda && cuda->CanBeUsed()) {
        const auto start = TClock::now();
        source.SetPosition(0);
        if (!cuda->Encrypt256(source, encrypted, key.data())) throw Exception(cuda->LastError());
        encrypted.SetPosition(0);
        if (!cuda->Decrypt256(encrypted, decrypted, key.data())) throw Exception(cuda->LastError());
        result.Bars.push_back({"GPU", SecondsSince(start)});
        result.Log.push_back(DataLine("GPU encrypted", encrypted));
        result.Log.push_back(DataLine("GPU decrypted", decrypted));
    }

    // Drops the GPU output so the CPU lines show only the CPU result.
    encrypted.Clear();
    decrypted.Clear();
    const auto start = TClock::now();
    const auto n = static_cast<std::size_t>(source.GetSize());
    encrypted.SetSize(static_cast<std::int64_t>(EncryptedChunkSize(n)));
    EncryptChunk(key, source.Memory(), n, encrypted.Memory());
    // The plaintext is never longer than the source, so n bytes of room suffice; the size is then
    // trimmed to what DecryptChunk returns.
    decrypted.SetSize(static_cast<std::int64_t>(n));
    const std::size_t plain = DecryptChunk(key, encrypted.Memory(), encrypted.Bytes().size(), decrypted.Memory());
    decrypted.SetSize(static_cast<std::int64_t>(plain));
    result.Bars.push_back({"CPU", SecondsSince(start)});
    result.Log.push_back(DataLine("CPU encrypted", encrypted));
    result.Log.push_back(DataLine("CPU decrypted", decrypted));
}

}  // namespace brevant
