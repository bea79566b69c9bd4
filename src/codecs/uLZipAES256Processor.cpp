#include "codecs/uLZipAES256Processor.h"

namespace brevant {

TLZipAES256Processor::TLZipAES256Processor(TCipherServices services)
    : Compressor(std::make_unique<TLZipChunkProcessor>(services.TimeCounter)),
      Encryptor(std::make_unique<TAES256Encryptor>(std::move(services))) {}

void TLZipAES256Processor::SetPassword(const std::string& Password) { Encryptor->SetPassword(Password); }

void TLZipAES256Processor::SetGPUCipher(std::shared_ptr<IGPUCipher> gpu) { Encryptor->SetGPUCipher(std::move(gpu)); }

void TLZipAES256Processor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    auto* outMemory = dynamic_cast<TMemoryStream*>(&OutStream);
    if (!outMemory || outMemory == &InStream) {
        TMemoryStream compressed;
        Compressor->Encode(InStream, compressed, Size);
        compressed.SetPosition(0);
        Encryptor->Encode(compressed, OutStream, compressed.GetSize());
        return;
    }
    // The zlib stream goes straight into the output's memory and is encrypted
    // there: the plain codec's one pass over the chunk, and no second copy.
    const std::int64_t start = OutStream.Position();
    const std::int64_t oldSize = OutStream.GetSize();
    Compressor->Encode(InStream, OutStream, Size);
    try {
        Encryptor->EncryptInPlace(*outMemory, start);
    } catch (...) {
        OutStream.SetSize(oldSize);
        OutStream.SetPosition(start);
        throw;
    }
}

void TLZipAES256Processor::Decode(TStream& InStream, TStream& OutStream, std::int64_t) {
    // Decrypted into the kept staging room and inflated from there, as the
    // plain codec inflates from the fetched chunk.
    TChunkInput compressed = Encryptor->DecryptToRoom(InStream, [](std::size_t n) { return StagingRoom(n); });
    Compressor->DecodeBytes(compressed.Data, compressed.Size, OutStream);
}

}  // namespace brevant
