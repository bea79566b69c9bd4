/*
 * Fetches a pickup's info file with a size bound, parses it, finds its chunk processor and checks
 * that the chunks tile the file the service announced. CheckChunkLayout sorts chunk indices by
 * offset and walks them in that order. Each chunk's size is the next chunk's offset minus its own,
 * or the file size minus its own for the last. It rejects duplicate names, gaps, overlaps and
 * sizes the sender would not cut. Every failure is raised as EDamagedTransfer, so a bad descriptor
 * is refused before anything is written.
 */
#include "transfer/uPickupDescriptor.h"

#include <algorithm>
#include <set>

#include <fmt/printf.h>

#include "base/uStreams.h"
#include "codecs/uChunkProcessor.h"
#include "transfer/uTransferErrors.h"
#include "utils/uAppSettings.h"

namespace brevant {

namespace {

// Gives every layout complaint the same prefix and the same exception type.
EDamagedTransfer DamagedDescriptor(const std::string& why) {
    return EDamagedTransfer("The transfer's info file is damaged: " + why);
}

}  // namespace

std::vector<std::int64_t> CheckChunkLayout(const TQzoInfoFile& descriptor, std::int64_t serviceFileSize) {
    const std::int64_t fileSize = descriptor.FileSize;
    if (fileSize != serviceFileSize)
        throw DamagedDescriptor(
            fmt::sprintf("it describes a file of %d bytes, the service one of %d bytes", fileSize, serviceFileSize));
    // Only reached when both sizes agree, so a negative size is refused even when the service
    // announces the same number.
    if (fileSize < 0) throw DamagedDescriptor("the file size is negative");
    const std::int64_t count = descriptor.ChunksCount();
    // The chunk size is checked only when chunks exist; a descriptor that lists no chunks may
    // carry any chunk size.
    if (count > 0 && (descriptor.ChunkSize < 1 || descriptor.ChunkSize > MaxChunkSize))
        throw DamagedDescriptor(fmt::sprintf("its chunk size %d is not possible", descriptor.ChunkSize));
    std::set<std::string> names;
    std::vector<std::int64_t> order;
    for (std::int64_t k = 0; k < count; ++k) {
        const TQzoChunk& chunk = descriptor.Chunk(k);
        if (!names.insert(chunk.Name).second)
            throw DamagedDescriptor(fmt::sprintf("chunk \"%s\" is listed twice", chunk.Name));
        // Offsets must lie in [0, fileSize), so a zero-byte file can pass only with no chunks.
        if (chunk.Offset < 0 || chunk.Offset >= fileSize)
            throw DamagedDescriptor(fmt::sprintf("chunk \"%s\" does not fit in the file", chunk.Name));
        order.push_back(k);
    }
    // Chunks with equal offsets keep descriptor order; the earlier one then gets size 0, which is
    // refused as an overlap.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return descriptor.Chunk(a).Offset < descriptor.Chunk(b).Offset;
    });
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(count));
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TQzoChunk& chunk = descriptor.Chunk(order[i]);
        // With ChunkSize 100 and fileSize 250, offsets 0, 100 and 200 give sizes 100, 100 and 50.
        // Offsets 0 and 150 give a first size of 150, which is refused as a gap at bytes 100 to
        // 149.
        if (chunk.Offset > covered)
            throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d (before chunk \"%s\")", covered,
                                                 chunk.Offset - 1, chunk.Name));
        const bool last = i + 1 == order.size();
        const std::int64_t end = last ? fileSize : descriptor.Chunk(order[i + 1]).Offset;
        const std::int64_t size = end - chunk.Offset;
        // The sender cuts every chunk but the last at exactly the chunk size.
        if (size > descriptor.ChunkSize)
            throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d (after chunk \"%s\")",
                                                 chunk.Offset + descriptor.ChunkSize, end - 1, chunk.Name));
        // With ChunkSize 100, offsets 0 and 50 give a first size of 50, which is refused as an
        // overlap.
        if (!last && size < descriptor.ChunkSize)
            throw DamagedDescriptor(
                fmt::sprintf("chunk \"%s\" overlaps chunk \"%s\"", chunk.Name, descriptor.Chunk(order[i + 1]).Name));
        // Sizes are stored at the chunk's descriptor index, not at its sorted position.
        sizes[static_cast<std::size_t>(order[i])] = size;
        covered = end;
    }
    // Only fails when no chunks are listed for a non-empty file: any chunk list that reaches this
    // point ends with covered set to the file size.
    if (covered != fileSize)
        throw DamagedDescriptor(fmt::sprintf("no chunk holds bytes %d to %d", covered, fileSize - 1));
    return sizes;
}

TPickupDescriptor FetchPickupDescriptor(IFtpConnection& connection, IInfoFileStorage& storage, TChunkProcessors& codecs,
                                        std::int64_t serviceFileSize) {
    TPickupDescriptor result;
    TMemoryStream content;
    // The bound is enforced by throwing from the progress callback once either reported number
    // passes MaxInfoFileBytes.
    connection.Get(InfoFileName, content, [](std::int64_t total, std::int64_t done) {
        if (total > MaxInfoFileBytes || done > MaxInfoFileBytes)
            throw EDamagedTransfer(std::string("The transfer's info file is damaged: ") + InfoFileName +
                                   " is too large");
    });
    // The raw text is kept beside the parsed form.
    result.Bytes = content.AsString();
    if (!storage.TryParse(result.Bytes, result.Descriptor))
        throw EDamagedTransfer(std::string("Can't parse info file: ") + InfoFileName);
    result.Codec = codecs.GetProcessor(result.Descriptor.Processor);
    // GetProcessor yields an empty pointer for a processor name it does not know.
    if (!result.Codec)
        throw EDamagedTransfer(fmt::sprintf("Can't understand chunk processor \"%s\"", result.Descriptor.Processor));
    result.ChunkSizes = CheckChunkLayout(result.Descriptor, serviceFileSize);
    return result;
}

}  // namespace brevant
