#pragma once
// The combined codec "LZip_AES256": the zlib stream of the chunk, then AES-256.

#include <memory>
#include <string>

#include "codecs/uAES256Encryptor.h"
#include "codecs/uLZipCompressor.h"

namespace brevant {

class TLZipAES256Processor : public IChunkProcerssor, public IPasswordProtected {
public:
    explicit TLZipAES256Processor(TCipherServices services = {});
    std::string GetName() override { return LZipAES256ProcessorName; }
    void SetPassword(const std::string& Password) override;
    std::shared_ptr<IChunkProcerssor> WithPassword(const std::string& Password) const override;
    void Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;
    void Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) override;
    // Replaces the GPU binding of the cipher step (see TAES256Encryptor); set before use.
    void SetGPUCipher(std::shared_ptr<IGPUCipher> gpu);

private:
    TCipherServices FServices;
    // Private instances, not the registered ones: their password is ours alone.
    std::unique_ptr<TLZipChunkProcessor> Compressor;
    std::unique_ptr<TAES256Encryptor> Encryptor;
};

}  // namespace brevant
