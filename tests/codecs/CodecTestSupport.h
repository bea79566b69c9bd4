#pragma once
// Helpers shared by the codec tests: data of a given shape, whole-chunk codec
// calls, a logger that keeps its lines, and single-block AES from OpenSSL.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SampleData.h"
#include "base/uLogger.h"
#include "base/uTimeCounter.h"
#include "codecs/uAES256Encryptor.h"
#include "codecs/uChunkProcessor.h"

namespace brevant::test {

Bytes Encode(IChunkProcerssor& codec, const Bytes& plain);
Bytes Decode(IChunkProcerssor& codec, const Bytes& stored);

Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);
std::string ToHex(const TAESKey& key);

// One AES-256 block by OpenSSL, to build expected chunks by hand.
std::array<std::uint8_t, 16> AESBlock(const TAESKey& key, const std::uint8_t* block, bool encrypt = true);

// zlib's own one-shot compression at a level.
Bytes ZlibCompress(const Bytes& plain, int level);

class TCapturingLoggerService : public ILoggerService {
public:
    std::shared_ptr<ILogger> CreateLogger(const std::string& name) override;
    std::string GetContent() override;
    std::vector<std::string> Lines();
    void Add(const std::string& line);

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

class TRecordingTimeCounter : public ITimeCounter {
public:
    void Start(std::uint32_t groupID, TTimePart& part) override;
    void Stop(const TTimePart& part) override;
    void ResetAll() override {}
    std::uint32_t GetTime(std::uint32_t) override { return 0; }
    std::vector<std::string> Events();

private:
    std::mutex FLock;
    std::vector<std::string> FEvents;
};

}  // namespace brevant::test
