// The tar of several files and folders: its length is known before the first
// byte and is exactly what is then read; what it holds, what it leaves out, and
// how a file that changes or cannot be read fails.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "TarTestSupport.h"
#include "TestSupport.h"
#include "transfer/uTarSource.h"
#include "transfer/uTarUnpacker.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;

// One mebibyte, 1048576 bytes; 4 * 1024 * MiB below is computed as std::int64_t because MiB is, so
// the 4 GiB size does not overflow int.
constexpr std::int64_t MiB = 1 << 20;

// Reads the stream as the upload reads its source: chunk after chunk, each
// at its own position, in whole pieces. Returns the bytes read; keeps them
// in *bytes when given.
std::int64_t ReadLikeTheUpload(TTarSource& source, std::int64_t chunkSize, std::string* bytes = nullptr) {
    // The length is taken once, before any byte is read, and the loop stops exactly there, so a
    // stream whose bytes run short or long of what it announced shows up as a failed read or as
    // the extra byte below.
    const std::int64_t size = source.GetSize();
    std::vector<std::uint8_t> chunk;
    std::int64_t position = 0;
    while (position < size) {
        // The last piece is the remainder: a 10240-byte tar read in 7777-byte pieces gives 7777,
        // then 2463.
        const std::int64_t n = std::min(chunkSize, size - position);
        chunk.resize(static_cast<std::size_t>(n));
        // Each position set is exactly where the previous read ended, the only move a forward-only
        // source accepts (see MovesOnlyForwardAndCannotBeWritten).
        source.SetPosition(position);
        source.ReadBuffer(chunk.data(), chunk.size());
        if (bytes) bytes->append(chunk.begin(), chunk.end());
        position += n;
    }
    // Nothing follows the announced end.
    std::uint8_t extra = 0;
    // A read at the announced end must return 0 bytes, proving the stream holds nothing past
    // GetSize.
    EXPECT_EQ(source.Read(&extra, 1), 0u);
    return position;
}

// One tar entry as read back: Kind is 'd' for a folder, 'f' for a regular file, 'x' for anything
// else and '?' before it is set; Modified is in whole seconds.
struct TTarEntryView {
    char Kind = '?';
    std::int64_t Size = 0;
    std::uint32_t Permissions = 0;
    std::int64_t Modified = 0;
    std::string Content;
};

// The tar's entries as libarchive reads them back.
std::map<std::string, TTarEntryView> ReadTarBytes(const std::string& bytes) {
    std::map<std::string, TTarEntryView> entries;
    TTarNameLocale names;
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* e = nullptr;
    int r;
    // Entries read with a warning are kept too; the loop ends on end of archive or on an error,
    // and the check after it requires the end.
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        TTarEntryView view;
        view.Kind = archive_entry_filetype(e) == AE_IFDIR ? 'd' : archive_entry_filetype(e) == AE_IFREG ? 'f' : 'x';
        view.Size = archive_entry_size(e);
        view.Permissions = archive_entry_perm(e);
        view.Modified = archive_entry_mtime(e);
        // Folders and empty files have size 0 and skip the data read; for the rest exactly Size
        // bytes must come back.
        std::string content(static_cast<std::size_t>(view.Size), '\0');
        if (view.Size > 0) {
            EXPECT_EQ(archive_read_data(a, content.data(), content.size()), view.Size);
        }
        view.Content = content;
        // The UTF-8 name is preferred, then the raw one, so a name that cannot be converted still
        // gets a key.
        const char* name = archive_entry_pathname_utf8(e);
        if (!name) name = archive_entry_pathname(e);
        std::string key = name ? name : "(no name)";
        // Folders end in '/' in a tar.
        if (view.Kind == 'd' && key.size() > 1 && key.back() == '/') key.pop_back();
        // Two entries with one name would overwrite each other here, making the count check
        // against Members() fail.
        entries[key] = view;
    }
    EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    return entries;
}

// --- the length --------------------------------------------------------------------

struct TTreeCase {
    // Test name suffix given to INSTANTIATE_TEST_SUITE_P.
    const char* what;
    // Makes the tree under root; returns the paths to send.
    std::function<std::vector<std::string>(const std::string& root)> make;
    // Also read back every entry and compare with the files (small trees).
    bool checkContent = true;
};

std::string LongName(std::size_t bytes, char c) { return std::string(bytes, c); }

const TTreeCase TreeCases[] = {
    {"EmptyFolder",
     [](const std::string& root) {
         MakeFolder(root + "/Holiday");
         return std::vector<std::string>{root + "/Holiday"};
     }},
    {"EmptyFilesAndFolders",
     [](const std::string& root) {
         MakeFolder(root + "/Holiday/a/b/c");
         MakeFolder(root + "/Holiday/empty");
         WriteSample(root + "/Holiday/zero", 0);
         WriteSample(root + "/Holiday/a/zero", 0);
         WriteSample(root + "/Holiday/a/b/c/zero", 0);
         return std::vector<std::string>{root + "/Holiday"};
     }},
    {"NonAsciiNames",
     [](const std::string& root) {
         const std::string top = root +
                                 "/Gr\xC3\xBC\xC3\x9F"
                                 "e";
         MakeFolder(top + "/\xE6\x97\xA5\xE6\x9C\xAC");
         WriteSample(top + "/\xC3\x98rsted.txt", 1000);
         WriteSample(top + "/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.png", 3000, 2);
         WriteSample(top + "/caf\xC3\xA9 " + LongName(60, 'x') + "\xE2\x82\xAC.txt", 10, 3);
         return std::vector<std::string>{top};
     }},
    {"NameNotUtf8",
     [](const std::string& root) {
         MakeFolder(root + "/Legacy");
         WriteSample(root + "/Legacy/caf\xE9.txt", 700);
         return std::vector<std::string>{root + "/Legacy"};
     }},
    {"LongNamesAndPaths",
     [](const std::string& root) {
         std::string deep = root + "/Deep";
         MakeFolder(deep);
         // Names of 255, 99, 100 and 101 bytes sit at and around the 100-byte name field of a
         // ustar header.
         WriteSample(deep + "/" + LongName(255, 'n'), 100);
         WriteSample(deep + "/" + LongName(99, 'a'), 1);
         WriteSample(deep + "/" + LongName(100, 'b'), 2);
         WriteSample(deep + "/" + LongName(101, 'c'), 3);
         // Past ustar's 155-byte prefix and 100-byte name, and past 1000 bytes in all.
         for (int level = 0; level < 8; ++level) {
             deep += "/" + LongName(120, static_cast<char>('d' + level));
             MakeFolder(deep);
         }
         WriteSample(deep + "/" + LongName(200, 'z'), 513);
         return std::vector<std::string>{root + "/Deep"};
     }},
    {"ManySmallFiles",
     [](const std::string& root) {
         // 3000 files over 37 folders by i % 37; each folder is made the first time its remainder
         // comes up (i < 37), and sizes run from 0 to 1399.
         for (int i = 0; i < 3000; ++i) {
             const std::string folder = root + "/Many/" + std::to_string(i % 37);
             if (i < 37) MakeFolder(folder);
             WriteSample(folder + "/f" + std::to_string(i), i % 1400, static_cast<unsigned>(i));
         }
         return std::vector<std::string>{root + "/Many"};
     },
     /*checkContent=*/false},
    {"SizesAroundBlocks",
     [](const std::string& root) {
         MakeFolder(root + "/Blocks");
         // Sizes just under, at and over 512-byte blocks, the 10240-byte record of 20 blocks, and
         // 64 KiB.
         for (std::int64_t size : {1, 511, 512, 513, 1023, 1024, 1025, 10239, 10240, 10241, 65535, 65536, 65537})
             WriteSample(root + "/Blocks/s" + std::to_string(size), size, static_cast<unsigned>(size));
         WriteSample(root + "/Blocks/piece", MiB + 1);
         return std::vector<std::string>{root + "/Blocks"};
     }},
    {"SeveralPathsWithTheSameName",
     [](const std::string& root) {
         MakeFolder(root + "/one/Photos");
         MakeFolder(root + "/two/Photos");
         WriteSample(root + "/one/report.pdf", 2000);
         WriteSample(root + "/two/report.pdf", 3000, 2);
         WriteSample(root + "/one/Photos/a.jpg", 4000, 3);
         WriteSample(root + "/two/Photos/b.jpg", 5000, 4);
         // Same last names from two folders, so the tar has to number the second of each.
         return std::vector<std::string>{root + "/one/report.pdf", root + "/two/report.pdf", root + "/one/Photos",
                                         root + "/two/Photos"};
     }},
    {"MemberOf4GiBAndMore",
     [](const std::string& root) {
         MakeFolder(root + "/Big");
         WriteSample(root + "/Big/head.txt", 100);
         // Sparse: the disk holds next to nothing, the tar reads every byte.
         const std::string big = root + "/Big/disk.img";
         WriteSample(big, 0);
         // Grown to 4 GiB plus 4097 bytes, over 2^32 and not a whole number of 512-byte blocks
         // (4097 = 8 * 512 + 1).
         fs::resize_file(big, 4 * 1024 * MiB + 4097);
         return std::vector<std::string>{root + "/Big"};
     },
     /*checkContent=*/false},
};

class TarSourceLength : public ::testing::TestWithParam<TTreeCase> {};

TEST_P(TarSourceLength, IsKnownBeforeTheFirstByteAndIsWhatIsRead) {
    TTempDir dir;
    const auto paths = GetParam().make(dir.Path().string());
    TTarSource source(paths);
    const std::int64_t announced = source.GetSize();
    // The whole tar is whole 512-byte blocks.
    EXPECT_EQ(announced % 512, 0);
    std::string bytes;
    // The upload's chunk size, and an odd piece that splits headers and blocks.
    EXPECT_EQ(ReadLikeTheUpload(source, 5 * MiB, GetParam().checkContent ? &bytes : nullptr), announced);
    // A second source over the same paths must announce the same length before reading.
    TTarSource again(paths);
    EXPECT_EQ(again.GetSize(), announced);
    if (GetParam().checkContent) {
        std::string odd;
        // A 7777-byte piece is no multiple of 512, so pieces end inside headers and data blocks;
        // the bytes must still equal the 5 MiB read.
        EXPECT_EQ(ReadLikeTheUpload(again, 7777, &odd), announced);
        EXPECT_EQ(odd, bytes);
    }
    // Large trees are checked for length only.
    if (!GetParam().checkContent) return;

    // Every member is in the tar with its bytes, mode and time.
    const auto entries = ReadTarBytes(bytes);
    // Exactly one entry per member: nothing extra, nothing lost.
    ASSERT_EQ(entries.size(), source.Members().size());
    for (const auto& member : source.Members()) {
        auto it = entries.find(member.Name);
        ASSERT_NE(it, entries.end()) << member.Name;
        struct stat st {};
        ASSERT_EQ(::stat(member.SourcePath.c_str(), &st), 0);
        EXPECT_EQ(it->second.Kind, S_ISDIR(st.st_mode) ? 'd' : 'f') << member.Name;
        // Only the nine permission bits are compared.
        EXPECT_EQ(it->second.Permissions, st.st_mode & 0777) << member.Name;
        EXPECT_EQ(it->second.Modified, st.st_mtim.tv_sec) << member.Name;
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(it->second.Content, ReadWholeFile(member.SourcePath)) << member.Name;
        }
    }
}

// Each instance is named after its case's what field.
INSTANTIATE_TEST_SUITE_P(Trees, TarSourceLength, ::testing::ValuesIn(TreeCases),
                         [](const auto& info) { return std::string(info.param.what); });

// --- names and what is left out ------------------------------------------------------

TEST(TarSourceName, FolderFileOrCount) {
    struct {
        std::vector<std::string> paths;
        std::string name;
    } cases[] = {
        {{"/home/u/Holiday"}, "Holiday.tar"},
        {{"/home/u/Holiday/"}, "Holiday.tar"},
        {{"/home/u/report.pdf"}, "report.pdf.tar"},
        {{"/a/x.txt", "/b/y"}, "2 files.tar"},
        {{"/a/x.txt", "/b/y", "/c/Photos"}, "3 files.tar"},
        {{"/"}, "folder.tar"},
        {{"/home/u/Holiday/."}, "Holiday.tar"},
        {{"/home/u/Holiday/sub/.."}, "Holiday.tar"},
        {{"."}, fs::current_path().filename().string() + ".tar"},
    };
    // Cases show one folder or file named after its last part plus ".tar" (a trailing "/", "." or
    // ".." resolved first), several paths as a count, and "/" as "folder.tar".
    for (const auto& c : cases) EXPECT_EQ(TarStreamName(c.paths), c.name) << c.paths.front();
}

TEST(TarSourceMembers, SameNamesAreNumberedAndTheFolderIsWalkedInOrder) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeFolder(root + "/one/Photos/z");
    MakeFolder(root + "/two/Photos");
    WriteSample(root + "/one/report.pdf", 10);
    WriteSample(root + "/two/report.pdf", 10);
    WriteSample(root + "/one/Photos/b.jpg", 10);
    WriteSample(root + "/one/Photos/a.jpg", 10);
    // Members follow the paths' order; a folder's contents come sorted, a.jpg before b.jpg though
    // b.jpg was written first; a repeat name gets " (1)", before the extension for a file.
    TTarSource source({root + "/one/report.pdf", root + "/two/report.pdf", root + "/one/Photos", root + "/two/Photos"});
    std::vector<std::string> names;
    for (const auto& m : source.Members()) names.push_back(m.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "report (1).pdf", "Photos", "Photos/a.jpg", "Photos/b.jpg",
                                               "Photos/z", "Photos (1)"}));
    // Four regular files: two reports and two pictures; folders are not counted.
    EXPECT_EQ(source.FileCount(), 4);
    EXPECT_EQ(source.Name(), "4 files.tar");
}

TEST(TarSourceMembers, LinksAndSpecialFilesInsideAFolderAreNeitherFollowedNorStored) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeFolder(root + "/Outside/Secret");
    WriteSample(root + "/Outside/secret.txt", 100);
    WriteSample(root + "/Outside/Secret/key", 100);
    MakeFolder(root + "/Send");
    WriteSample(root + "/Send/kept.txt", 10);
    // A link to a file outside, one to a folder outside, a relative link inside, a dangling link
    // and a named pipe: none may become a member.
    fs::create_symlink(root + "/Outside/secret.txt", root + "/Send/to-file");
    fs::create_symlink(root + "/Outside/Secret", root + "/Send/to-folder");
    fs::create_symlink("kept.txt", root + "/Send/inside");
    fs::create_symlink(root + "/nowhere", root + "/Send/dangling");
    ASSERT_EQ(::mkfifo((root + "/Send/pipe").c_str(), 0600), 0);

    TTarSource source({root + "/Send"});
    std::vector<std::string> names;
    for (const auto& m : source.Members()) names.push_back(m.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Send", "Send/kept.txt"}));
    std::vector<std::string> skipped = source.Skipped();
    // Sorted so the check does not depend on the order Skipped lists them in; each is given by its
    // full path.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{root + "/Send/dangling", root + "/Send/inside", root + "/Send/pipe",
                                                 root + "/Send/to-file", root + "/Send/to-folder"}));
    std::string bytes;
    ReadLikeTheUpload(source, 5 * MiB, &bytes);
    // Only the folder and kept.txt reach the tar bytes.
    EXPECT_EQ(ReadTarBytes(bytes).size(), 2u);
}

TEST(TarSourceMembers, APathTheUserNamedIsFollowedEvenWhenALink) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeFolder(root + "/Real");
    WriteSample(root + "/Real/a.txt", 10);
    // The link itself is what the user named, so it is followed, and members take the link's name,
    // not the target's.
    fs::create_symlink(root + "/Real", root + "/Shortcut");
    TTarSource source({root + "/Shortcut"});
    ASSERT_EQ(source.Members().size(), 2u);
    EXPECT_EQ(source.Members()[1].Name, "Shortcut/a.txt");
    EXPECT_EQ(source.Name(), "Shortcut.tar");
}

TEST(TarSourceMembers, SetIdAndStickyBitsAreNotSent) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeFolder(root + "/Modes");
    const std::pair<const char*, mode_t> files[] = {{"plain", 0644},    {"private", 0600}, {"run", 0755},
                                                    {"readonly", 0444}, {"setuid", 04755}, {"sticky", 01777}};
    for (const auto& [name, mode] : files) {
        WriteSample(root + "/Modes/" + name, 3);
        ASSERT_EQ(::chmod((root + "/Modes/" + name).c_str(), mode), 0);
    }
    TTarSource source({root + "/Modes"});
    std::string bytes;
    ReadLikeTheUpload(source, 5 * MiB, &bytes);
    const auto entries = ReadTarBytes(bytes);
    for (const auto& [name, mode] : files) EXPECT_EQ(entries.at(std::string("Modes/") + name).Permissions, mode & 0777);
}

TEST(TarSourceMembers, NamesBeyondAsciiGoAsUtf8WhateverTheLocale) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    const std::string name = "\xC3\x98rsted \xE6\x97\xA5\xE6\x9C\xAC.txt";
    MakeFolder(root + "/Names");
    WriteSample(root + "/Names/" + name, 10);
    // Copied into a string because the pointer setlocale returns may change on the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The "C" locale, in which names beyond ASCII have no charset of their own.
    std::setlocale(LC_ALL, "C");
    TTarSource source({root + "/Names"});
    std::string bytes;
    ReadLikeTheUpload(source, 5 * MiB, &bytes);
    // Restored once the bytes are read, before the checks.
    std::setlocale(LC_ALL, saved.c_str());
    // A pax record other tar programs read as UTF-8, not one marked binary.
    EXPECT_NE(bytes.find("path=Names/" + name + "\n"), std::string::npos);
    EXPECT_EQ(bytes.find("hdrcharset"), std::string::npos);
}

TEST(TarSourceStream, MovesOnlyForwardAndCannotBeWritten) {
    TTempDir dir;
    WriteSample(dir.File("a"), 5000);
    TTarSource source({dir.File("a")});
    std::vector<std::uint8_t> buffer(1000);
    source.ReadBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(source.Position(), 1000);
    // Setting the current position is allowed; moving back or ahead throws EReadError, and Write
    // and SetSize throw EWriteError.
    EXPECT_NO_THROW(source.SetPosition(1000));
    EXPECT_THROW(source.SetPosition(0), EReadError);
    EXPECT_THROW(source.SetPosition(2000), EReadError);
    EXPECT_THROW(source.Write(buffer.data(), 1), EWriteError);
    EXPECT_THROW(source.SetSize(10), EWriteError);
}

// --- a file that changes or cannot be read -----------------------------------------------

struct TChangeCase {
    const char* what;
    std::function<void(const std::string& file)> change;
};

const TChangeCase ChangeCases[] = {
    {"Grown", [](const std::string& f) { std::ofstream(f, std::ios::app) << "more"; }},
    {"Shrunk", [](const std::string& f) { fs::resize_file(f, 1000); }},
    {"RewrittenInPlace",
     [](const std::string& f) {
         WriteSample(f, 3 * MiB, 9);
         // Same size as before, new bytes and a new time.
         SetModified(f, 2000000000);
     }},
    {"Deleted", [](const std::string& f) { fs::remove(f); }},
    {"Replaced",
     [](const std::string& f) {
         // Same size as before, but written under another name first and then renamed onto the
         // original.
         WriteSample(f + ".new", 3 * MiB, 9);
         // As an editor saves: a new file renamed onto the name.
         fs::rename(f + ".new", f);
     }},
};

class TarSourceChange : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(TarSourceChange, FailsNamingTheFile) {
    // Each change is tried once before any byte is read and once after the first 4096 bytes.
    for (bool whileRead : {false, true}) {
        TTempDir dir;
        const std::string root = dir.Path().string();
        MakeFolder(root + "/Holiday");
        WriteSample(root + "/Holiday/a.txt", 100);
        WriteSample(root + "/Holiday/b.bin", 3 * MiB);
        SetModified(root + "/Holiday/b.bin", 1500000000);
        TTarSource source({root + "/Holiday"});
        // Room for the whole announced tar.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(source.GetSize()));
        std::size_t done = 0;
        if (whileRead) {
            // Into the changed file's first piece: the change shows at its end.
            done = source.Read(buffer.data(), 4096);
            ASSERT_EQ(done, 4096u);
        }
        GetParam().change(root + "/Holiday/b.bin");
        try {
            while (done < buffer.size()) {
                const std::size_t n = source.Read(buffer.data() + done, buffer.size() - done);
                // A stream that ends early without an error breaks out here and reaches
                // ADD_FAILURE.
                if (n == 0) break;
                done += n;
            }
            ADD_FAILURE() << "no error " << (whileRead ? "while read" : "before read");
        } catch (const EUserError& e) {
            // The file is named by its name in the tar, not by its path on disk.
            EXPECT_NE(std::string(e.what()).find("\"Holiday/b.bin\" changed while it was being sent"),
                      std::string::npos)
                << e.what();
        }
        // Failed once, it stays failed.
        EXPECT_THROW(source.Read(buffer.data(), 1), EStreamError);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, TarSourceChange, ::testing::ValuesIn(ChangeCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(TarSourceUnreadable, FailsWhenTheListIsMadeNamingTheFileOrFolder) {
    // Mode 0000 makes a file or folder unreadable; a folder at 0644 can be listed but not entered,
    // so the file inside cannot be opened.
    struct {
        const char* what;
        std::string path;  // made unreadable, relative to the folder sent
        mode_t mode;
    } cases[] = {
        {"File", "Holiday/b/secret.txt", 0000},
        {"Folder", "Holiday/locked", 0000},
        {"FolderWithoutSearch", "Holiday/listed", 0644},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string root = dir.Path().string();
        // The ordinary user reaches the folder.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        MakeFolder(root + "/Holiday/b");
        MakeFolder(root + "/Holiday/locked");
        MakeFolder(root + "/Holiday/listed");
        WriteSample(root + "/Holiday/a.txt", 10);
        WriteSample(root + "/Holiday/b/secret.txt", 10);
        WriteSample(root + "/Holiday/listed/in.txt", 10);
        WriteSample(root + "/Holiday/locked/in.txt", 10);
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        // Everything is reset to 0755 or 0644, so only the chosen path is locked.
        for (const auto& p : fs::recursive_directory_iterator(root))
            ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);
        ASSERT_EQ(::chmod((root + "/" + c.path).c_str(), c.mode), 0);
        // The constructor alone must fail: the error comes while the list is made, before any
        // byte.
        const std::string message = AsOrdinaryUser([&]() -> std::string {
            try {
                TTarSource source({root + "/Holiday"});
                return "no error";
            } catch (const EUserError& e) {
                return e.what();
            }
        });
        // With mode 0000 the locked path itself is named; with the search-less folder it is in.txt
        // inside it.
        const std::string named = c.mode == 0000 ? root + "/" + c.path : root + "/" + c.path + "/in.txt";
        EXPECT_NE(message.find("Cannot read \"" + named + "\""), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find("Nothing was sent"), std::string::npos) << c.what << ": " << message;
        ::chmod((root + "/" + c.path).c_str(), 0755);
    }
}

TEST(TarSourceUnreadable, APathThatIsNoFileOrFolderIsRefused) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    // A named pipe and a path that does not exist are both refused in the constructor.
    EXPECT_THROW(TTarSource({dir.File("pipe")}), EUserError);
    EXPECT_THROW(TTarSource({dir.File("missing")}), EUserError);
}

// --- the round trip ------------------------------------------------------------------

// A folder with what a round trip must keep: empty folders and files, other
// names, modes and times.
void MakeHoliday(const std::string& top) {
    MakeFolder(top + "/Photos/2024/empty");
    MakeFolder(top +
               "/Gr\xC3\xBC\xC3\x9F"
               "e");
    WriteSample(top + "/notes.txt", 1234);
    WriteSample(top + "/empty.txt", 0);
    WriteSample(top + "/run.sh", 513, 2);
    WriteSample(top + "/Photos/2024/a.jpg", 200000, 3);
    WriteSample(top + "/Photos/b.jpg", 512, 4);
    WriteSample(top +
                    "/Gr\xC3\xBC\xC3\x9F"
                    "e/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt",
                77, 5);
    // A 184-byte name, longer than a ustar header's 100-byte name field.
    WriteSample(top + "/" + std::string(180, 'L') + ".txt", 1025, 6);
    ::chmod((top + "/run.sh").c_str(), 0755);
    ::chmod((top + "/notes.txt").c_str(), 0600);
    ::chmod((top + "/Photos/b.jpg").c_str(), 0444);
    ::chmod((top + "/Photos/2024").c_str(), 0750);
    // Each entry gets a time 3601 seconds after the previous one, so no two share a time.
    std::int64_t t = 1600000000;
    std::vector<std::string> all;
    for (const auto& p : fs::recursive_directory_iterator(top)) all.push_back(p.path().string());
    // Deepest first: setting a child's time does not touch it, but making one did.
    std::sort(all.rbegin(), all.rend());
    for (const auto& p : all) SetModified(p, t += 3601);
    // The top folder's time is set last and is checked after unpacking.
    SetModified(top, 1500000000);
}

// Returns the path so a call can make the file and name it at once.
std::string WriteTar(TTarSource& source, const std::string& path) {
    std::string bytes;
    ReadLikeTheUpload(source, 5 * MiB, &bytes);
    WriteWholeFile(path, bytes);
    return path;
}

TEST(TarSourceRoundTrip, OpensWithGnuTarAndGivesTheSameTree) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeHoliday(root + "/in/Holiday");
    TTarSource source({root + "/in/Holiday"});
    const std::string tar = WriteTar(source, root + "/Holiday.tar");
    MakeFolder(root + "/out");
    // GNU tar unpacks in a UTF-8 locale into out, which must then match in, the Holiday folder
    // included.
    ASSERT_EQ(RunCommand("cd '" + root + "/out' && LC_ALL=C.UTF-8 tar -xf '" + tar + "'"), 0);
    const std::string differences = TreeDifferences(ReadTree(root + "/in"), ReadTree(root + "/out"));
    EXPECT_EQ(differences, "");
}

// The process's locale decides how libarchive converts names unless the
// units set their own: the "C" locale of a command-line program and the
// UTF-8 one of a desktop program both keep every name.
class TarSourceRoundTripLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        FSaved = std::setlocale(LC_ALL, nullptr);
        // A locale that is not installed skips the test; TearDown still restores the saved one.
        if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "no locale " << GetParam();
    }
    void TearDown() override { std::setlocale(LC_ALL, FSaved.c_str()); }

private:
    std::string FSaved;
};

TEST_P(TarSourceRoundTripLocale, UnpacksIntoAFolderNamedAfterItWithTheSameTree) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeHoliday(root + "/in/Holiday");
    MakeFolder(root + "/Downloads");
    TTarSource source({root + "/in/Holiday"});
    const std::string tar = WriteTar(source, root + "/Downloads/Holiday.tar");
    // The tar is unpacked into a folder named after it without ".tar", beside it, and the tar is
    // removed.
    const auto result = TTarUnpacker().Unpack(tar);
    EXPECT_EQ(result.Folder, root + "/Downloads/Holiday");
    EXPECT_TRUE(result.TarRemoved);
    EXPECT_FALSE(fs::exists(tar));
    EXPECT_EQ(TreeDifferences(ReadTree(root + "/in/Holiday"), ReadTree(result.Folder)), "");
    struct stat st {};
    ASSERT_EQ(::stat(result.Folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
}

INSTANTIATE_TEST_SUITE_P(Locales, TarSourceRoundTripLocale, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& info) { return std::string(info.param[1] == 0 ? "C" : "Utf8"); });

TEST(TarSourceRoundTrip, SeveralPathsUnpackIntoOneFolder) {
    TTempDir dir;
    const std::string root = dir.Path().string();
    MakeHoliday(root + "/in/Holiday");
    WriteSample(root + "/in/report.pdf", 70000, 7);
    MakeFolder(root + "/Downloads");
    TTarSource source({root + "/in/Holiday", root + "/in/report.pdf"});
    // The stream's name is "2 files.tar", so it unpacks into "2 files".
    const std::string tar = WriteTar(source, root + "/Downloads/" + source.Name());
    const auto result = TTarUnpacker().Unpack(tar);
    EXPECT_EQ(result.Folder, root + "/Downloads/2 files");
    // Everything under in, the folder and the file side by side, must be in the one unpacked
    // folder; folder times are left out.
    EXPECT_EQ(TreeDifferences(ReadTree(root + "/in", /*withFolderTimes=*/false),
                              ReadTree(result.Folder, /*withFolderTimes=*/false)),
              "");
}

}  // namespace
}  // namespace brevant::test
