// The unpacker of a received tar: hostile tars built here are refused with
// nothing written outside the new folder (nothing at all, mostly), the tar
// kept; ordinary ones land in a folder named after them.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "TarTestSupport.h"
#include "TestSupport.h"
#include "base/uExceptions.h"
#include "transfer/uTarUnpacker.h"

namespace brevant::test {
namespace {

namespace fs = std::filesystem;

// One entry of a tar made here, as a stranger might make it.
struct TSpec {
    char Kind = 'f';  // f file, d folder, l symbolic link, h hard link, c character device, b block device, p pipe
    std::string Name;
    // For kind 'f', the bytes written after the header; with SparseSize set, the bytes of the one
    // data region at offset 0. WriteTarFile writes no data for any other kind.
    std::string Content = "";
    std::string Link = "";  // a link's target
    // Passed to archive_entry_set_perm as given, so setuid bits and 0000 reach the tar unchanged;
    // the helpers below fix 0777 for symlinks and 0644 for hard links.
    mode_t Mode = 0644;
    // A sparse file of this size holding Content at its start; 0 for none.
    std::int64_t SparseSize = 0;
};

// Aggregate initialisation in member order (Kind, Name, Content, Link, Mode); SparseSize stays 0,
// so the file is written whole.
TSpec File(std::string name, std::string content = "data", mode_t mode = 0644) {
    return {'f', std::move(name), std::move(content), "", mode};
}
// A folder carries neither content nor target; only its name and mode reach the header.
TSpec Folder(std::string name, mode_t mode = 0755) { return {'d', std::move(name), "", "", mode}; }
// The mode is fixed at 0777, so a link's permissions never vary between cases.
TSpec Symlink(std::string name, std::string target) { return {'l', std::move(name), "", std::move(target), 0777}; }
// The target goes into Link; WriteTarFile turns it into a regular-file header that names that
// target as its hard link.
TSpec Hardlink(std::string name, std::string target) { return {'h', std::move(name), "", std::move(target), 0644}; }

// Writes specs in order as one tar at path, building, writing and freeing one entry object per
// spec; every member gets the same time 1600000000, so trees read back compare equal on times.
void WriteTarFile(const std::string& path, const std::vector<TSpec>& specs) {
    archive* a = archive_write_new();
    // pax-restricted writes plain ustar headers and adds pax extended headers only where ustar
    // cannot hold a value, such as a long name or a sparse map.
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& s : specs) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, s.Name.c_str());
        archive_entry_set_perm(e, s.Mode);
        archive_entry_set_mtime(e, 1600000000, 0);
        std::int64_t size = 0;
        switch (s.Kind) {
            case 'f':
                archive_entry_set_filetype(e, AE_IFREG);
                // The header size is the logical size: with SparseSize 1<<30 and 4096 bytes of
                // content it claims 1073741824 bytes while only 4096 follow.
                size = s.SparseSize > 0 ? s.SparseSize : static_cast<std::int64_t>(s.Content.size());
                if (s.SparseSize > 0) {
                    // The map must fit the size, or libarchive drops it and writes every byte.
                    archive_entry_set_size(e, size);
                    // One data region from offset 0, as long as the content; the rest of the
                    // logical size is a hole.
                    archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(s.Content.size()));
                    // A dropped map would leave the count at 0 and the member not sparse at all.
                    ASSERT_EQ(archive_entry_sparse_count(e), 1);
                }
                break;
            case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
            case 'l':
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_copy_symlink(e, s.Link.c_str());
                break;
            case 'h':
                // A hard link is a regular-file header carrying a link name and size 0; no data
                // follows it, since the write below is only for kind 'f'.
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_copy_hardlink(e, s.Link.c_str());
                break;
            case 'c':
                archive_entry_set_filetype(e, AE_IFCHR);
                // A device member needs device numbers in its header; makedev packs major and
                // minor into one dev_t.
                archive_entry_set_rdev(e, makedev(1, 3));
                break;
            case 'b':
                archive_entry_set_filetype(e, AE_IFBLK);
                archive_entry_set_rdev(e, makedev(8, 0));
                break;
            case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        // Set for every kind after the switch: 0 for folders, links, devices and pipes, and the
        // same value once more for sparse files.
        archive_entry_set_size(e, size);
        // ARCHIVE_OK is 0 and ARCHIVE_WARN is -20, so a header written with a warning passes,
        // while ARCHIVE_FAILED (-25) or ARCHIVE_FATAL (-30) stops here with libarchive's own
        // message.
        ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
        // Only plain files carry data; for a sparse file these bytes fill its single region, so
        // what is written matches the map.
        if (!s.Content.empty() && s.Kind == 'f') {
            ASSERT_EQ(archive_write_data(a, s.Content.data(), s.Content.size()),
                      static_cast<la_ssize_t>(s.Content.size()));
        }
        archive_entry_free(e);
    }
    // Closing writes the end-of-archive blocks and comes before archive_write_free.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// A download folder with a neighbour folder beside it that nothing may reach.
class TarUnpackerTest : public ::testing::Test {
protected:
    // Root holds Downloads, where each tar is written and unpacked, and Outside with a 100-byte
    // secret beside it; refusal tests snapshot all of Root, so a file planted or changed in either
    // folder shows as a difference.
    void SetUp() override {
        Root = Dir.Path().string();
        Downloads = Root + "/Downloads";
        Outside = Root + "/Outside";
        MakeFolder(Downloads);
        MakeFolder(Outside);
        WriteSample(Outside + "/secret", 100);
    }

    // Everything under the test's folder but the tar itself.
    std::map<std::string, TTreeEntry> Everything() {
        // Read with folder times, so even a folder touched and left empty differs from the
        // snapshot.
        auto tree = ReadTree(Root);
        // The tar is left out because its presence is checked apart with fs::exists; TarName must
        // already be set, which Tar() does.
        tree.erase("Downloads/" + TarName);
        return tree;
    }

    // Records the name first, so Everything() knows which file to leave out, then writes the tar
    // into Downloads; the default name leads to a new folder named Holiday.
    std::string Tar(const std::vector<TSpec>& specs, const std::string& name = "Holiday.tar") {
        TarName = name;
        const std::string path = Downloads + "/" + name;
        WriteTarFile(path, specs);
        return path;
    }

    TTempDir Dir;
    // Root is Dir's path; the other three are filled in by SetUp and Tar().
    std::string Root, Downloads, Outside, TarName;
};

// --- refused ------------------------------------------------------------------------

struct TRefusedCase {
    // Becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P.
    const char* what;
    // Given the folder beside the downloads ("Outside"), the tar's entries.
    std::function<std::vector<TSpec>(const std::string& outside)> entries;
    // A part of the refusal message this case must produce, looked for with find rather than
    // compared whole.
    std::string cause;
};

// Each case must be refused as a whole, before any member is written, with its own cause in the
// message.
const TRefusedCase RefusedCases[] = {
    {"AbsolutePath",
     [](const std::string& o) {
         // The harmless first member shows the check comes before writing: had a.txt been written,
         // the tree comparison would fail. o is absolute, since Root is the temporary folder's
         // full path.
         return std::vector<TSpec>{File("a.txt"), File(o + "/planted")};
     },
     "it holds an absolute path"},
    {"DotDot", [](const std::string&) { return std::vector<TSpec>{File("../Outside/planted")}; },
     "leads out of its folder"},
    {"DotDotInside",
     [](const std::string&) {
         // Each part alone is plain, but the .. parts outnumber the folders before them by one:
         // Holiday, a, back, back, back leaves the path one level above the tar's top, ending in
         // Outside/planted.
         return std::vector<TSpec>{Folder("Holiday"), File("Holiday/a/../../../Outside/planted")};
     },
     "leads out of its folder"},
    {"SymlinkOutThenAFileThroughIt",
     [](const std::string& o) {
         // Neither name alone leaves the folder; only the file written through the absolute link
         // would land in Outside.
         return std::vector<TSpec>{Symlink("link", o), File("link/planted")};
     },
     "a link that points out of its folder"},
    {"RelativeSymlinkOutThenAFileThroughIt",
     [](const std::string&) {
         // From a/, the first .. is the tar's top and the second climbs above it, so the link
         // points out although its name lies inside.
         return std::vector<TSpec>{Folder("a"), Symlink("a/link", "../../Outside"), File("a/link/planted")};
     },
     "a link that points out of its folder"},
    {"SymlinkToAFileOutside", [](const std::string& o) { return std::vector<TSpec>{Symlink("secret", o + "/secret")}; },
     "a link that points out of its folder"},
    {"HardlinkOutside", [](const std::string& o) { return std::vector<TSpec>{Hardlink("secret", o + "/secret")}; },
     "a hard link to something that is not in it"},
    {"HardlinkClimbing", [](const std::string&) { return std::vector<TSpec>{Hardlink("secret", "../Outside/secret")}; },
     "a hard link to something that is not in it"},
    {"HardlinkToNothingInTheTar", [](const std::string&) { return std::vector<TSpec>{Hardlink("h", "passwd")}; },
     "a hard link to something that is not in it"},
    {"CharacterDevice",
     [](const std::string&) {
         // A harmless file comes first here too, so writing anything before the refusal would show
         // in the tree.
         return std::vector<TSpec>{File("a"), TSpec{'c', "null", "", "", 0666}};
     },
     "a device, pipe or socket"},
    {"BlockDevice",
     [](const std::string&) {
         return std::vector<TSpec>{TSpec{'b', "disk", "", "", 0660}};
     },
     "a device, pipe or socket"},
    {"Pipe",
     [](const std::string&) {
         return std::vector<TSpec>{TSpec{'p', "fifo", "", "", 0600}};
     },
     "a device, pipe or socket"},
    {"SparseMemberLargerThanTheTar",
     [](const std::string&) {
         TSpec big = File("big.img", std::string(4096, 'x'));
         // 1<<30 is 1073741824 bytes, while the tar on disk holds only about 4 KiB of headers and
         // data: the claim alone must be refused.
         big.SparseSize = 1LL << 30;
         return std::vector<TSpec>{big};
     },
     "larger than the tar itself"},
};

class TarUnpackerRefuses : public TarUnpackerTest, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(TarUnpackerRefuses, KeepingTheTarAndWritingNothing) {
    // Entries are built from this test's own Outside path, which only exists after SetUp.
    const std::string tar = Tar(GetParam().entries(Outside));
    // Taken after the tar is written and without it, so only what Unpack adds or changes can
    // differ.
    const auto before = Everything();
    try {
        TTarUnpacker().Unpack(tar);
        ADD_FAILURE() << "unpacked";
    } catch (const EUserError& e) {
        const std::string text = e.what();
        // rfind from position 0 is a starts-with test: the message must open with the tar's name.
        EXPECT_EQ(text.rfind("Cannot unpack \"Holiday.tar\": ", 0), 0u) << text;
        EXPECT_NE(text.find(GetParam().cause), std::string::npos) << text;
        EXPECT_NE(text.find("It is kept as it arrived, in \"" + tar + "\""), std::string::npos) << text;
    }
    EXPECT_TRUE(fs::exists(tar));
    EXPECT_EQ(TreeDifferences(before, Everything()), "");
    // Checked apart because a name taken from the filesystem's top would land outside Root, where
    // the snapshot does not look.
    EXPECT_FALSE(fs::exists("/planted"));
}

INSTANTIATE_TEST_SUITE_P(Hostile, TarUnpackerRefuses, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TarUnpackerTest, AMemberLargerThanTheTruncatedTarIsRefused) {
    const std::string tar = Tar({File("a.txt", std::string(100000, 'a'))});
    // The header still claims 100000 bytes, but only 4096 bytes of file remain: 512 for the header
    // and 3584 of data.
    fs::resize_file(tar, 4096);
    const auto before = Everything();
    // Only the type of the error is checked here, not its words.
    EXPECT_THROW(TTarUnpacker().Unpack(tar), EUserError);
    EXPECT_TRUE(fs::exists(tar));
    EXPECT_EQ(TreeDifferences(before, Everything()), "");
}

TEST_F(TarUnpackerTest, NotATarIsRefused) {
    // Tar() is not used, so the name is set by hand; WriteSample fills the file with 20000 bytes
    // that form no tar.
    TarName = "Holiday.tar";
    const std::string tar = Downloads + "/" + TarName;
    WriteSample(tar, 20000);
    try {
        TTarUnpacker().Unpack(tar);
        ADD_FAILURE() << "unpacked";
    } catch (const EUserError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged or not a tar"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(tar));
    // Downloads still holds only the tar: a count of 1 means no folder was made.
    EXPECT_EQ(ReadTree(Downloads).size(), 1u);
}

TEST_F(TarUnpackerTest, AMillionEntriesAreRefusedBeforeAnyIsWritten) {
    TarName = "Holiday.tar";
    const std::string tar = Downloads + "/" + TarName;
    {
        archive* a = archive_write_new();
        // ustar with one reused entry: only the pathname changes and the size stays 0, so each
        // member is a bare 512-byte header and the tar reaches about 512 MB.
        archive_write_set_format_ustar(a);
        ASSERT_EQ(archive_write_open_filename(a, tar.c_str()), ARCHIVE_OK);
        archive_entry* e = archive_entry_new();
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
        for (int i = 0; i < 1000000; ++i) {
            archive_entry_copy_pathname(e, ("f" + std::to_string(i)).c_str());
            ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        }
        archive_entry_free(e);
        ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
        archive_write_free(a);
    }
    try {
        TTarUnpacker().Unpack(tar);
        ADD_FAILURE() << "unpacked";
    } catch (const EUserError& e) {
        // The limit is read from DefaultMaxTarEntries, so the test holds for any limit below a
        // million.
        EXPECT_NE(std::string(e.what()).find("more than " + std::to_string(DefaultMaxTarEntries) + " files"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fs::exists(tar));
    // Only the tar: the refusal came before any member was written.
    EXPECT_EQ(ReadTree(Downloads).size(), 1u);
    fs::remove(tar);
}

TEST_F(TarUnpackerTest, AWriteThroughALinkInsideFailsAndRemovesTheFolder) {
    // The link stays inside, so the check lets it through; writing through it
    // is what the secure extraction refuses.
    // A folder that keeps even its owner out is removed as well.
    const std::string tar = Tar({Folder("locked", 0000), File("locked/in.txt"), Folder("sub"), Symlink("d", "sub"),
                                 File("a.txt"), File("d/x.txt")});
    // After the failure the new folder, the locked one inside it included, must be gone and Root
    // as it was here.
    const auto before = Everything();
    try {
        TTarUnpacker().Unpack(tar);
        ADD_FAILURE() << "unpacked";
    } catch (const EUserError& e) {
        // The cause is a write failure, not a refusal by the check on names and targets.
        EXPECT_NE(std::string(e.what()).find("writing failed"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(tar));
    EXPECT_EQ(TreeDifferences(before, Everything()), "");
}

TEST_F(TarUnpackerTest, ACancelKeepsTheTarAndRemovesTheFolder) {
    // The 300000-byte member keeps the unpacker busy long enough to ask Stopped several times.
    const std::string tar = Tar({Folder("Holiday"), File("Holiday/a", std::string(300000, 'a')), File("Holiday/b")});
    const auto before = Everything();
    int calls = 0;
    TTarUnpackOptions options;
    // Calls 1 to 3 return false and the fourth returns true, so the stop comes after unpacking has
    // begun.
    options.Stopped = [&] { return ++calls > 3; };
    // A cancel ends with EAbort, not the EUserError of a refusal.
    EXPECT_THROW(TTarUnpacker(options).Unpack(tar), EAbort);
    EXPECT_TRUE(fs::exists(tar));
    EXPECT_EQ(TreeDifferences(before, Everything()), "");
}

// --- unpacked -------------------------------------------------------------------------

TEST_F(TarUnpackerTest, NamesAreCleanedAndTheFolderIsNumberedWhenTaken) {
    MakeFolder(Downloads + "/Holiday");
    // Holiday and Holiday (1) are taken, so the new folder must be Holiday (2).
    MakeFolder(Downloads + "/Holiday (1)");
    // Each name holds something the cleaning changes: leading dots, and multi-byte sequences that
    // the expected names show as one underscore each.
    const std::string tar = Tar({Folder("Holiday"), File("Holiday/.profile", "p"),
                                 File("Holiday/a\xE2\x80\xAE"
                                      "fdp.exe",
                                      "x"),
                                 File("Holiday/..hidden/x", "h"),
                                 File("Holiday/sl\xE2\x88\x95"
                                      "ash",
                                      "s")});
    // The top folder Holiday matches the tar's name, so its members land directly in the new
    // folder.
    const auto result = TTarUnpacker().Unpack(tar);
    EXPECT_EQ(result.Folder, Downloads + "/Holiday (2)");
    std::vector<std::string> names;
    for (const auto& [path, entry] : ReadTree(result.Folder)) names.push_back(path);
    // ReadTree's map orders paths by bytes, so the underscores come first; the leading dots of
    // .profile and ..hidden each became one underscore.
    EXPECT_EQ(names, (std::vector<std::string>{"__hidden", "__hidden/x", "_profile", "a_fdp.exe", "sl_ash"}));
    // The folder that was there before is left as it was: empty.
    EXPECT_TRUE(ReadTree(Downloads + "/Holiday").empty());
}

TEST_F(TarUnpackerTest, LinksInsideAreKeptAndModesMadeSafe) {
    const std::string tar =
        Tar({Folder("Holiday"), File("Holiday/v2.txt", "two"), Symlink("Holiday/latest", "v2.txt"),
             Hardlink("Holiday/same.txt", "Holiday/v2.txt"), File("Holiday/setuid", "s", 04755),
             File("Holiday/shared", "w", 0666), File("Holiday/group", "g", 0664), File("Holiday/ro", "r", 0444)});
    const auto result = TTarUnpacker().Unpack(tar);
    const auto tree = ReadTree(result.Folder);
    // Kept as a link, its target unchanged and still relative.
    EXPECT_EQ(tree.at("latest").Kind, 'l');
    EXPECT_EQ(tree.at("latest").Content, "v2.txt");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((result.Folder + "/v2.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((result.Folder + "/same.txt").c_str(), &b), 0);
    // Equal inode numbers show same.txt is a second name of v2.txt, not a copy.
    EXPECT_EQ(a.st_ino, b.st_ino);
    // 04755 loses its setuid bit and becomes 0755.
    EXPECT_EQ(tree.at("setuid").Mode, 0755u);
    // 0666 loses write for others and becomes 0664; the next two modes stay as they were.
    EXPECT_EQ(tree.at("shared").Mode, 0664u);
    EXPECT_EQ(tree.at("group").Mode, 0664u);
    EXPECT_EQ(tree.at("ro").Mode, 0444u);
    // Eight members are given, the top folder named after the tar among them, and 7 are counted.
    EXPECT_EQ(result.Entries, 7);
}

TEST_F(TarUnpackerTest, TheTopFolderIsDroppedOnlyWhenItIsNamedAfterTheTar) {
    // One case per way the top folder may or may not match the name; sentName, when not empty, is
    // given in the options in place of the file's own name.
    struct {
        const char* what;
        std::vector<TSpec> entries;
        std::string tarName, sentName;
        std::vector<std::string> expected;  // under the new folder
        // The name of the new folder inside the case's temporary folder.
        std::string folder;
    } cases[] = {
        {"NamedAfterIt", {Folder("Holiday"), File("Holiday/a")}, "Holiday.tar", "", {"a"}, "Holiday"},
        {"WithoutItsFolderEntry",
         {File("Holiday/a"), File("Holiday/b/c")},
         "Holiday.tar",
         "",
         {"a", "b", "b/c"},
         "Holiday"},
        {"AnotherName", {Folder("2019"), File("2019/a")}, "photos.tar", "", {"2019", "2019/a"}, "photos"},
        {"AFileOfThatName", {File("Holiday")}, "Holiday.tar", "", {"Holiday"}, "Holiday"},
        {"SeveralAtTheTop", {File("a"), Folder("Holiday")}, "Holiday.tar", "", {"Holiday", "a"}, "Holiday"},
        {"RenamedOnArrival",
         {Folder("Holiday"), File("Holiday/a")},
         "Holiday (1).tar",
         "Holiday.tar",
         {"a"},
         "Holiday"},
        // The tar itself holds the name.
        {"NotEndingInTar", {File("a")}, "bundle", "", {"a"}, "bundle (1)"},
    };
    // Each case gets its own temporary folder, so one case's folder never pushes another's to a
    // numbered name.
    for (const auto& c : cases) {
        TTempDir dir;
        const std::string tar = dir.File(c.tarName);
        WriteTarFile(tar, c.entries);
        TTarUnpackOptions options;
        // An empty SentName leaves the file's name in charge; in RenamedOnArrival the given name
        // wins, and Holiday (1).tar unpacks as Holiday with its top folder dropped.
        options.SentName = c.sentName;
        const auto result = TTarUnpacker(options).Unpack(tar);
        EXPECT_EQ(result.Folder, dir.File(c.folder)) << c.what;
        std::vector<std::string> names;
        for (const auto& [path, entry] : ReadTree(result.Folder)) names.push_back(path);
        EXPECT_EQ(names, c.expected) << c.what;
    }
}

// Progress counts bytes of the tar itself: total is always its size on disk, done never falls, and
// the last report equals the size.
TEST_F(TarUnpackerTest, ProgressEndsAtTheTarsSize) {
    const std::string tar = Tar({Folder("Holiday"), File("Holiday/a", std::string(300000, 'a'))});
    const auto size = static_cast<std::int64_t>(fs::file_size(tar));
    // -1 lies below any done, so the first report never counts as a fall.
    std::int64_t last = -1;
    bool growing = true;
    TTarUnpackOptions options;
    options.OnProgress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, size);
        if (done < last) growing = false;
        last = done;
    };
    TTarUnpacker(options).Unpack(tar);
    EXPECT_TRUE(growing);
    EXPECT_EQ(last, size);
}

// --- names -----------------------------------------------------------------------------

TEST(CleanTarMemberPath, CleansEveryPartAndRefusesWhatLeadsOut) {
    // Refused cases must throw EUserError; the others give the cleaned path. Empty and . parts go,
    // a trailing slash goes, each leading dot of a part becomes _, trailing dots stay, control
    // characters and a backslash become _, and any .. part is refused even where a folder before
    // it would cancel it.
    struct {
        std::string given;
        std::string expected;  // empty with refused
        bool refused = false;
    } cases[] = {
        {"a/b/c.txt", "a/b/c.txt"},
        {"./a//b/./c", "a/b/c"},
        {"a/", "a"},
        {".", ""},
        {"./", ""},
        {".profile", "_profile"},
        {"...x", "___x"},
        {"a/.git/config", "a/_git/config"},
        {"x.y.", "x.y."},
        {"tab\there", "tab_here"},
        {"nl\nhere", "nl_here"},
        {"del\x7f", "del_"},
        {"c1\xC2\x85", "c1_"},
        {"bidi\xE2\x80\xAE"
         "fdp.exe",
         "bidi_fdp.exe"},
        {"zero\xE2\x80\x8Bwidth", "zero_width"},
        {"bom\xEF\xBB\xBF", "bom_"},
        {"soft\xC2\xADhyphen", "soft_hyphen"},
        {"tag\xF3\xA0\x80\x81", "tag_"},
        {"back\\slash", "back_slash"},
        {"div\xE2\x88\x95slash", "div_slash"},
        {"frac\xE2\x81\x84slash", "frac_slash"},
        {"full\xEF\xBC\x8Fwidth", "full_width"},
        {"latin1 caf\xE9", "latin1 caf_"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F"
         "e/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"replacement \xEF\xBF\xBD kept", "replacement \xEF\xBF\xBD kept"},
        {"/etc/passwd", "", true},
        {"//x", "", true},
        {"..", "", true},
        {"../x", "", true},
        {"a/../b", "", true},
        {"a/..", "", true},
    };
    for (const auto& c : cases) {
        if (c.refused) {
            EXPECT_THROW(CleanTarMemberPath(c.given), EUserError) << c.given;
        } else {
            EXPECT_EQ(CleanTarMemberPath(c.given), c.expected) << c.given;
        }
    }
}

}  // namespace
}  // namespace brevant::test
