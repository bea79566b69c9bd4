#include "codecs/uLZipAES256Processor.h"

namespace brevant {

TLZipAES256Processor::TLZipAES256Processor(TCipherServices services)
    : FServices(services),
      Compressor(std::make_unique<TLZipChunkProcessor>(services.TimeCounter)),
      Encryptor(std::make_unique<TAES256Encryptor>(std::move(services))) {}

void TLZipAES256Processor::SetPassword(const std::string& Password) { Encryptor->SetPassword(Password); }

std::shared_ptr<IChunkProcerssor> TLZipAES256Processor::WithPassword(const std::string& Password) const {
    auto keyed = std::make_shared<TLZipAES256Processor>(FServices);
    keyed->SetPassword(Password);
    return keyed;
}

void TLZipAES256Processor::SetGPUCipher(std::shared_ptr<IGPUCipher> gpu) { Encryptor->SetGPUCipher(std::move(gpu)); }

void TLZipAES256Processor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    // The zlib stream is encrypted where the compressor left it, in the
    // output's memory: the plain codec's one pass over the chunk and no copy.
    Compressor->EncodeSealed(InStream, OutStream, Size, EncryptedChunkSize(0),
                             [this](std::uint8_t* data, std::size_t size, std::size_t room) {
                                 return Encryptor->EncryptInRoom(data, size, room);
                             });
}

void TLZipAES256Processor::Decode(TStream& InStream, TStream& OutStream, std::int64_t) {
    // Decrypted into the kept staging room and inflated from there, as the
    // plain codec inflates from the fetched chunk.
    TChunkInput compressed = Encryptor->DecryptToRoom(InStream, [](std::size_t n) { return StagingRoom(n); });
    Compressor->DecodeBytes(compressed.Data, compressed.Size, OutStream);
}

}  // namespace brevant
