/*
 * Implements the codec registry and the chunk input helper. Reg, GetDefaultProcessor, GetProcessor
 * and Count share one list under one mutex, and the list's first entry is the default.
 * ReadChunkInput either points into a memory stream's buffer or copies from any other stream.
 */
#include "codecs/uChunkProcessor.h"

namespace brevant {

std::shared_ptr<IPasswordProtected> AsPasswordProtected(const std::shared_ptr<IChunkProcerssor>& processor) {
    return std::dynamic_pointer_cast<IPasswordProtected>(processor);
}

// Available bytes are clamped at 0 when the position lies past the end. With size 100 at position
// 40, count -1 takes 60 bytes and count 70 raises EReadError.
TChunkInput ReadChunkInput(TStream& stream, std::int64_t count) {
    TChunkInput input;
    std::int64_t position = stream.Position();
    std::int64_t available = stream.GetSize() - position;
    if (available < 0) available = 0;
    if (count < 0) count = available;
    if (count > available) throw EReadError("Stream read error");
    input.Size = static_cast<std::size_t>(count);
    // Data points into the stream's own buffer, so it stays valid only while that stream is
    // neither resized nor freed.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        input.Data = memory->Memory() + position;
        stream.Seek(count, TSeekOrigin::soCurrent);
    } else {
        input.Owned.resize(input.Size);
        if (input.Size) stream.ReadBuffer(input.Owned.data(), input.Size);
        input.Data = input.Owned.data();
    }
    return input;
}

void TChunkProcessors::Reg(std::shared_ptr<IChunkProcerssor> ChunkProcessor, bool IsDefault) {
    // A null codec is ignored.
    if (!ChunkProcessor) return;
    std::lock_guard lock(FLock);
    if (IsDefault)
        FList.insert(FList.begin(), std::move(ChunkProcessor));
    else
        FList.push_back(std::move(ChunkProcessor));
}

std::shared_ptr<IChunkProcerssor> TChunkProcessors::GetDefaultProcessor() {
    std::lock_guard lock(FLock);
    return FList.empty() ? nullptr : FList.front();
}

std::shared_ptr<IChunkProcerssor> TChunkProcessors::GetProcessor(const std::string& Name) {
    if (Name.empty()) return GetDefaultProcessor();
    std::vector<std::shared_ptr<IChunkProcerssor>> list;
    {
        std::lock_guard lock(FLock);
        list = FList;
    }
    // GetName runs outside the lock: a codec is free to do anything there.
    for (auto& processor : list)
        if (processor->GetName() == Name) return processor;
    return nullptr;
}

std::size_t TChunkProcessors::Count() {
    std::lock_guard lock(FLock);
    return FList.size();
}

}  // namespace brevant
