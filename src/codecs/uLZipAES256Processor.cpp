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

void TLZipAES256Processor::Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    TMemoryStream compressed;
    Compressor->Encode(InStream, compressed, Size);
    compressed.SetPosition(0);
    Encryptor->Encode(compressed, OutStream, compressed.GetSize());
}

void TLZipAES256Processor::Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) {
    TMemoryStream compressed;
    Encryptor->Decode(InStream, compressed, Size);
    compressed.SetPosition(0);
    Compressor->Decode(compressed, OutStream, compressed.GetSize());
}

}  // namespace brevant
