#pragma once
// The send's source step: the file opened and measured once, and the reader
// that reads one chunk of it ahead of the slot that will send it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "base/uTimeCounter.h"
#include "transfer/uChunkThread.h"

namespace brevant {

// What identifies the source's content: another program may write to a file
// we hold open.
struct TSourceStamp {
    std::int64_t Size = -1;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TSourceStamp&) const = default;
};

TSourceStamp StampOf(const TFileStream& file);

// The file a send reads, as it was when opened. Owned by the coordinator;
// the readers share the file.
struct TSendSource {
    std::shared_ptr<TFileStream> File;
    TSourceStamp Stamp;
    std::int64_t Size = 0;  // measured once: the service charges for and the descriptor describes it
    std::string ShownName;  // the name without folder, as the user knows it
};

// Opens the file to send for reading (a file in use asks the user; No ends
// the send silently) and measures it.
TSendSource OpenSendSource(const std::string& fileName);

// Raises the changed-file error when the source no longer is as it was opened.
void CheckSourceUnchanged(const TSendSource& source);

// "The file ... changed while it was being sent, ..."
EUserError SourceChanged(const std::string& shownName);

// Chunk buffers on their way back from the chunk threads to the reader: a
// chunk thread has no use for its source bytes once they are encoded.
class TChunkRooms {
public:
    void Give(std::vector<std::uint8_t> Room);
    // A returned buffer, or an empty one when none is waiting.
    std::vector<std::uint8_t> Take();
    // Called on every Give until reset; empty stops the calls.
    void SetOnGive(std::function<void()> OnGive);

private:
    std::mutex FLock;
    std::vector<std::vector<std::uint8_t>> FFree;
    std::function<void()> FOnGive;
};

// Reads one chunk of the source ahead of the slot that will send it.
class TChunkReader : public TChunkThread {
public:
    std::shared_ptr<TFileStream> Source;
    std::int64_t Offset = 0;
    std::int64_t Size = 0;
    TMemoryStream Chunk;
    std::shared_ptr<ITimeCounter> TimeCounter;  // may be none
    // What the source looked like when opened; the read that ends at its end
    // finds it unchanged or fails with SourceChanged.
    std::int64_t SourceSize = 0;
    std::int64_t SourceModifiedNs = 0;
    std::string SourceName;  // as the user knows it

    std::int64_t CountedProgress() const override { return 0; }

protected:
    void Execute() override;
    void ReleaseResources() override;
};

}  // namespace brevant
