#pragma once
// Chunk codecs: the interface every codec implements, the password interface of
// the encrypting ones, and the process-wide registry that resolves codec names.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uStreams.h"

namespace brevant {

// Codec names as they appear in the transfer descriptor.
inline constexpr const char* LZipProcessorName = "LZip (default)";
inline constexpr const char* AES256ProcessorName = "AES256";
inline constexpr const char* LZipAES256ProcessorName = "LZip_AES256";

// One instance serves every chunk thread of a transfer: Encode and Decode keep
// all their state in the call and may run on several threads at once.
class IChunkProcerssor {
public:
    virtual ~IChunkProcerssor() = default;
    virtual std::string GetName() = 0;
    virtual void Encode(TStream& InStream, TStream& OutStream, std::int64_t Size) = 0;
    virtual void Decode(TStream& InStream, TStream& OutStream, std::int64_t Size) = 0;
};

// Provided by the codecs that need a password; ask for it with AsPasswordProtected.
class IPasswordProtected {
public:
    virtual ~IPasswordProtected() = default;
    // Keys this instance. Not on the registry's shared instances, which every
    // transfer reads: a transfer takes a keyed instance of its own.
    virtual void SetPassword(const std::string& Password) = 0;
    // A new instance of the codec, made with the same services, keyed with
    // Password; this one stays as it is.
    virtual std::shared_ptr<IChunkProcerssor> WithPassword(const std::string& Password) const = 0;
};

// The codec's password interface, or nullptr when it takes no password.
std::shared_ptr<IPasswordProtected> AsPasswordProtected(const std::shared_ptr<IChunkProcerssor>& processor);

// The bytes a codec works on. A memory stream is read in place (no copy);
// any other stream is read into Owned. Either way the stream's position moves
// past the bytes taken.
struct TChunkInput {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::vector<std::uint8_t> Owned;
};

// Takes count bytes from the position (count < 0: everything from the position
// on). Raises EReadError when the stream holds fewer than count bytes.
TChunkInput ReadChunkInput(TStream& stream, std::int64_t count);

class TChunkProcessors {
public:
    // IsDefault puts the codec first (the previous default moves to second place);
    // otherwise it goes last.
    void Reg(std::shared_ptr<IChunkProcerssor> ChunkProcessor, bool IsDefault);
    // The first codec, or nullptr when none is registered.
    std::shared_ptr<IChunkProcerssor> GetDefaultProcessor();
    // Exact, case-sensitive name match; an empty name means the default codec.
    // nullptr when no codec has that name.
    std::shared_ptr<IChunkProcerssor> GetProcessor(const std::string& Name);
    std::size_t Count();

private:
    std::mutex FLock;
    std::vector<std::shared_ptr<IChunkProcerssor>> FList;
};

}  // namespace brevant
