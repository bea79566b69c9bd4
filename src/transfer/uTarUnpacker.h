#pragma once
// A received tar of several files and folders unpacked into a folder of its
// own. The tar comes from a stranger: it is read twice with libarchive, first
// to check every entry (names, kinds, links, count, sizes) before anything is
// written, then to write them with libarchive's secure extraction, all inside
// the new folder.

#include <cstdint>
#include <functional>
#include <string>

namespace brevant {

// More entries than this make a tar refused: each one costs a file on the
// disk, and a tar of small headers holds millions.
inline constexpr std::int64_t DefaultMaxTarEntries = 500000;

struct TTarUnpackOptions {
    // The name the sender gave the tar ("Holiday.tar"); empty means the tar
    // file's own name. The new folder is named after it, without ".tar".
    std::string SentName;
    std::int64_t MaxEntries = DefaultMaxTarEntries;
    // Asked between pieces; true ends the unpack with EAbort (the tar is
    // kept, the folder removed). May be empty.
    std::function<bool()> Stopped;
    // Bytes of the tar read so far and its size. May be empty.
    std::function<void(std::int64_t done, std::int64_t total)> OnProgress;
};

struct TTarUnpackResult {
    std::string Folder;        // the new folder, full path
    std::int64_t Entries = 0;  // files, folders and links written
    bool TarRemoved = false;   // false when the tar could not be deleted afterwards
};

// A member's path in a received tar as it is written under the new folder:
// '/'-separated, empty and "." parts dropped, every part cleaned by
// SafeReceivedPart, the rules of a single received name (leading dots,
// controls, invisible and format characters, slashes and their look-alikes,
// bytes that are not UTF-8 all become '_'). Empty for the tar's own top.
// Raises EUserError for an absolute path or a ".." part.
std::string CleanTarMemberPath(const std::string& path);

// Unpacks on the calling thread; one unpacker per tar, no shared state.
class TTarUnpacker {
public:
    explicit TTarUnpacker(TTarUnpackOptions options = {});

    // Unpacks the tar at tarPath into a new folder beside it, named after the
    // tar ("Holiday", or "Holiday (1)" when that name is taken). A tar whose
    // members all lie in one folder of that name (as the sender writes a
    // folder) is unpacked without the extra level. The tar is deleted once
    // everything is in place.
    //
    // Refused (EUserError naming the tar, the cause and that the tar is kept;
    // nothing written, or the new folder removed again): an absolute path, a
    // ".." part, a link that points out of its folder or an absolute one, a
    // hard link to something not in the tar, a device, pipe or socket, more
    // than MaxEntries entries, members that together are larger than the tar,
    // a damaged tar, or a failure to write. Set-id, sticky and others' write
    // bits are dropped; owners are not restored.
    TTarUnpackResult Unpack(const std::string& tarPath);

private:
    TTarUnpackOptions FOptions;
};

}  // namespace brevant
