// Both programs installed into a temporary prefix and run from there, as a
// user of the package runs them: what the install holds, --version and
// --help, a command-line round trip against the reference service, that
// nothing is written outside the user's folders, and that the desktop entry
// and the AppStream metainfo validate.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ReferenceService.h"
#include "TestSupport.h"

extern char** environ;

namespace brevant::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The outcome of one child run. ExitCode stays -1 when the program could not be started.
struct TRun {
    int ExitCode = -1;  // 128 + signal when a signal ended it
    std::string Out;
    std::string Err;
};

struct TRunOptions {
    std::map<std::string, std::string> Env;  // the whole environment of the child
    std::string Stdin;
    bool StdoutToFull = false;  // standard output is /dev/full
};

// Starts a program with exactly the given environment, stdin read from a file, and stdout and
// stderr written to files in a private temporary folder, then waits for it. Because output goes to
// files rather than pipes, waiting cannot stall on a full pipe, and the files are read only after
// the child ends.
TRun RunProgram(const std::vector<std::string>& args, const TRunOptions& options) {
    TTempDir io;
    WriteWholeFile(io.File("in"), options.Stdin);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, io.File("in").c_str(), O_RDONLY, 0);
    // With StdoutToFull, every write to the child's standard output fails with ENOSPC.
    posix_spawn_file_actions_addopen(&actions, 1, options.StdoutToFull ? "/dev/full" : io.File("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, io.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The string copies must outlive posix_spawn, because argv and envp point into their buffers
    // and the call takes non-const char pointers.
    std::vector<std::string> argStore = args, envStore;
    for (const auto& [name, value] : options.Env) envStore.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program itself.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    TRun result;
    // On a start failure, ExitCode stays -1 and Err holds the reason from strerror.
    if (rc != 0) {
        result.Err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
        return result;
    }
    int status = 0;
    // Waits again when a signal interrupts waitpid.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a child killed by SIGSEGV (signal 11) reports 139.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = ReadWholeFile(io.File("out"));
    result.Err = ReadWholeFile(io.File("err"));
    return result;
}

// Every path under root with its size and modification time: a tree that
// nobody wrote to compares equal.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Each value is size, modification time down to nanoseconds, and mode, so a rewrite or a
    // permission change shows up. Walk errors go to ec instead of being thrown.
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        // lstat describes a symlink itself rather than its target. Entries that cannot be read are
        // left out.
        if (lstat(it->path().c_str(), &st) != 0) continue;
        tree[it->path().lexically_relative(root).string()] =
            std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_mode);
    }
    return tree;
}

// Only non-directory entries, keyed by their path relative to root.
std::set<std::string> Files(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& [path, facts] : Snapshot(root))
        if (!fs::is_directory(root / path)) files.insert(path);
    return files;
}

// The section names of a 64-bit little-endian ELF file; empty for anything
// else. A stripped file has no ".symtab" (the GPU library's embedded device
// code holds that word too, so the bytes alone do not tell).
std::set<std::string> ElfSections(const std::string& bytes) {
    // Reads size bytes little-endian starting at at. Bytes past the end count as zero, so a
    // truncated header never indexes out of range.
    auto number = [&bytes](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i)
            value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return value;
    };
    std::set<std::string> names;
    // Requires the 64-byte header, the ELF magic, class 2 (64-bit) and data encoding 1
    // (little-endian).
    if (bytes.size() < 64 ||
        bytes.compare(0, 4,
                      "\x7f"
                      "ELF") != 0 ||
        bytes[4] != 2 || bytes[5] != 1)
        return names;
    // These are the ELF header fields e_shoff, e_shentsize, e_shnum and e_shstrndx.
    const std::uint64_t offset = number(0x28, 8), entrySize = number(0x3A, 2), count = number(0x3C, 2),
                        namesIndex = number(0x3E, 2);
    // Rejects section headers smaller than 64 bytes, a name-table index out of range, or a table
    // past the end. For example, 30 entries of 64 bytes at offset 1000 need at least 2920 bytes.
    if (entrySize < 64 || namesIndex >= count || offset + count * entrySize > bytes.size()) return names;
    // sh_offset of the section that holds the section names.
    const std::uint64_t strings = number(offset + namesIndex * entrySize + 0x18, 8);
    for (std::uint64_t i = 0; i < count; ++i) {
        // sh_name is an offset into that name table. The name is read up to its NUL, and names
        // that start past the end are skipped.
        const std::uint64_t name = strings + number(offset + i * entrySize, 4);
        if (name < bytes.size()) names.insert(std::string(bytes.c_str() + name));
    }
    return names;
}

class InstallTest : public ::testing::Test {
protected:
    // Installs once per suite with cmake --install --strip into a temporary prefix, with only PATH
    // set. Every test then runs against that one tree.
    static void SetUpTestSuite() {
        Prefix = new TTempDir();
        const TRun install =
            RunProgram({BREVANT_CMAKE, "--install", BREVANT_BUILD_DIR, "--prefix", Prefix->Path().string(), "--strip"},
                       {{{"PATH", "/usr/bin:/bin"}}, "", false});
        InstallOutput = install.Out + install.Err;
        Installed = install.ExitCode == 0;
        // A system-wide install belongs to root: nothing may be written there.
        if (Installed) {
            // Removes every write bit from each non-symlink entry and then from the prefix itself.
            // Symlinks are skipped because permissions follows them to targets already handled.
            for (auto& entry : fs::recursive_directory_iterator(Prefix->Path()))
                if (!fs::is_symlink(entry.path()))
                    fs::permissions(entry.path(),
                                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                    fs::perm_options::remove);
            fs::permissions(Prefix->Path(), fs::perms::owner_write, fs::perm_options::remove);
            // Taken after the permission change, so later snapshots compare against the read-only
            // modes.
            PrefixBefore = new std::map<std::string, std::string>(Snapshot(Prefix->Path()));
        }
    }
    // Gives the owner write access back first, so that TTempDir's remove_all can delete the tree
    // when Prefix is deleted.
    static void TearDownTestSuite() {
        if (Prefix) {
            for (auto& entry : fs::recursive_directory_iterator(Prefix->Path()))
                if (!fs::is_symlink(entry.path()))
                    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
            fs::permissions(Prefix->Path(), fs::perms::owner_write, fs::perm_options::add);
        }
        delete Prefix;
        delete PrefixBefore;
        Prefix = nullptr;
        PrefixBefore = nullptr;
    }
    // Each test stops at once, showing the install's output, if the install failed.
    void SetUp() override { ASSERT_TRUE(Installed) << InstallOutput; }
    void TearDown() override {
        // Whatever a test ran, the installed tree is as it was installed.
        if (PrefixBefore) {
            // Any change of size, time or mode in the installed tree fails the test.
            EXPECT_EQ(Snapshot(Prefix->Path()), *PrefixBefore);
        }
    }

    static std::string Installed_(const std::string& relative) { return (Prefix->Path() / relative).string(); }
    static std::string Cli() { return Installed_("bin/brevant-cli"); }
    static std::string Desktop() { return Installed_("bin/Brevant"); }

    // A user with an empty home: no XDG variables, no BREVANT_HOME.
    TRunOptions User(const std::string& stdinText = "") const {
        // A fresh Home folder per test. QT_QPA_PLATFORM=offscreen lets the desktop program run
        // without a display.
        TRunOptions options;
        options.Env = {{"HOME", Home.Path().string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"LANG", "C.UTF-8"},
                       {"QT_QPA_PLATFORM", "offscreen"}};
        options.Stdin = stdinText;
        return options;
    }

    // Allocated in SetUpTestSuite and freed in TearDownTestSuite, shared by every test of the
    // suite.
    static TTempDir* Prefix;
    static std::map<std::string, std::string>* PrefixBefore;
    static bool Installed;
    static std::string InstallOutput;
    TTempDir Home;
};

TTempDir* InstallTest::Prefix = nullptr;
std::map<std::string, std::string>* InstallTest::PrefixBefore = nullptr;
bool InstallTest::Installed = false;
std::string InstallTest::InstallOutput;

TEST_F(InstallTest, InstallHoldsWhatAUserRunsAndReads) {
    const std::set<std::string> files = Files(Prefix->Path());
    const char* expected[] = {
        "bin/brevant-cli",
        "share/man/man1/brevant-cli.1.gz",
        "share/bash-completion/completions/brevant-cli",
        "share/zsh/vendor-completions/_brevant-cli",
        "share/fish/vendor_completions.d/brevant-cli.fish",
        "share/doc/brevant/copyright",
        "share/doc/brevant/changelog.gz",
#ifdef BREVANT_HAS_UI
        "bin/Brevant",
        "share/man/man1/Brevant.1.gz",
        "share/applications/brevant.desktop",
        "share/metainfo/org.brevant.brevant.metainfo.xml",
        "share/icons/hicolor/scalable/apps/brevant.svg",
        "share/icons/hicolor/48x48/apps/brevant.png",
        "share/icons/hicolor/256x256/apps/brevant.png",
#endif
#ifdef BREVANT_HAS_TRELVIX
        BREVANT_PRIVATE_LIBDIR "/libTrelvix.so.1",
        BREVANT_PRIVATE_LIBDIR "/libTrelvix.so",
#endif
    };
    // Each expected path must be present as a file, not a directory.
    for (const char* file : expected) EXPECT_TRUE(files.count(file)) << file;
    // Nothing of the build's own: no tests, no static libraries, no headers.
    for (const auto& file : files) {
        // No installed path may contain "test" anywhere.
        EXPECT_THAT(file, Not(HasSubstr("test"))) << file;
        EXPECT_FALSE(file.ends_with(".a") || file.ends_with(".h")) << file;
    }

    // Stripped, and the GPU library found through the programs' RUNPATH
    // relative to themselves, wherever the prefix is.
    std::vector<std::string> programs = {Cli()};
#ifdef BREVANT_HAS_UI
    programs.push_back(Desktop());
#endif
    for (const auto& program : programs) {
        const std::string bytes = ReadWholeFile(program);
        const auto sections = ElfSections(bytes);
        // Finding .dynstr shows the header was parsed, so a missing .symtab means stripped rather
        // than unreadable.
        EXPECT_TRUE(sections.count(".dynstr")) << program << " is no ELF file";
        EXPECT_FALSE(sections.count(".symtab")) << program << " is not stripped";
        EXPECT_FALSE(sections.count(".debug_info")) << program;
        // The RUNPATH is looked up as plain text in the program's bytes.
        EXPECT_NE(bytes.find("$ORIGIN/../" BREVANT_PRIVATE_LIBDIR), std::string::npos) << program;
    }
#ifdef BREVANT_HAS_TRELVIX
    // The versioned name must be a symlink. ReadWholeFile follows it to the real library.
    EXPECT_TRUE(fs::is_symlink(Installed_(BREVANT_PRIVATE_LIBDIR "/libTrelvix.so.1")));
    const std::string library = ReadWholeFile(Installed_(BREVANT_PRIVATE_LIBDIR "/libTrelvix.so.1"));
    EXPECT_NE(library.find("libTrelvix.so.1"), std::string::npos) << "no versioned SONAME";
    EXPECT_TRUE(ElfSections(library).count(".dynstr"));
    EXPECT_FALSE(ElfSections(library).count(".symtab")) << "libTrelvix is not stripped";
#endif
}

TEST_F(InstallTest, VersionHelpAndOptionsOfBothPrograms) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::string out, err;
    };
    // out must be a prefix of standard output and err a substring of standard error. An empty err
    // matches anything.
    std::vector<Case> cases = {
        {Cli(), {"--version"}, 0, "brevant-cli 1.0.0.0\n", ""},
        {Cli(), {"--help"}, 0, "Usage: brevant-cli COMMAND", ""},
        {Cli(), {"account", "--bogus"}, 2, "", "unknown option --bogus"},
    };
#ifdef BREVANT_HAS_UI
    cases.push_back({Desktop(), {"--version"}, 0, "Brevant 1.0.0.0\n", ""});
    cases.push_back({Desktop(), {"--help"}, 0, "Usage: Brevant [OPTIONS] [FILE|FOLDER...]", ""});
    cases.push_back({Desktop(), {"-h"}, 0, "Usage: Brevant", ""});
    // A leading dash is an option, never a file to send.
    cases.push_back({Desktop(), {"--bogus"}, 2, "", "Brevant: unknown option --bogus"});
    cases.push_back({Desktop(), {"-x.txt"}, 2, "", "unknown option -x.txt"});
    cases.push_back({Desktop(), {"--pickup", "--frobnicate=1"}, 2, "", "unknown option --frobnicate"});
#endif
    for (const auto& c : cases) {
        std::vector<std::string> args{c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun r = RunProgram(args, User());
        // Each case has at least one argument, so front() is safe, and it names the case in
        // messages.
        const std::string what = fs::path(c.program).filename().string() + " " + c.args.front();
        EXPECT_EQ(r.ExitCode, c.exitCode) << what << "\n" << r.Err;
        EXPECT_THAT(r.Out, StartsWith(c.out)) << what;
        EXPECT_THAT(r.Err, HasSubstr(c.err)) << what;
        if (c.exitCode == 0) {
            // A success writes nothing to standard error.
            EXPECT_EQ(r.Err, "") << what;
            // What cannot be written to standard output is a failure, said on standard error.
            TRunOptions full = User();
            full.StdoutToFull = true;
            // Runs the same arguments again with standard output on /dev/full. That run must fail
            // with exit 1 and a message.
            const TRun f = RunProgram(args, full);
            EXPECT_EQ(f.ExitCode, 1) << what << " > /dev/full";
            EXPECT_THAT(f.Err, HasSubstr("cannot write to standard output")) << what;
        }
    }
    // --version and --help write nothing anywhere.
    EXPECT_TRUE(Files(Home.Path()).empty());
}

// A home folder that cannot hold the settings, or a log that cannot be
// written, is a clear message and exit 1, never an abort.
TEST_F(InstallTest, FoldersThatCannotBeWrittenAreAClearFailure) {
    // The first case sets HOME to a regular file. The second creates a folder where the log file
    // would go, so opening the log fails.
    WriteWholeFile(Home.File("file"), "not a folder");
    fs::create_directories(Home.Path() / "home/.local/state/brevant/Brevant.log");
    struct Case {
        const char* name;
        std::string home;
        std::string said;
    };
    const Case cases[] = {
        {"home is a file", Home.File("file"),
         "cannot keep its settings in \"" + Home.File("file") + "/.config/brevant\""},
        {"log is a folder", Home.File("home"), Home.File("home/.local/state/brevant/Brevant.log")},
    };
    for (const auto& c : cases) {
        TRunOptions options = User();
        // Only HOME changes; the rest of the environment stays as User() sets it.
        options.Env["HOME"] = c.home;
        const TRun r = RunProgram({Cli(), "account"}, options);
        EXPECT_EQ(r.ExitCode, 1) << c.name << "\n" << r.Err;
        EXPECT_THAT(r.Err, HasSubstr(c.said)) << c.name;
    }
}

TEST_F(InstallTest, CliRoundTripWritesOnlyIntoTheUsersFolders) {
    TReferenceService service;
    service.AddAccount("installed", "account-pw", "installed@example.org", 100);
    // The deployment values as a user or a package puts them.
    fs::create_directories(Home.Path() / ".config/brevant");
    // The reference service's deployment values go where the CLI reads them, under the XDG config
    // folder.
    fs::copy_file(service.DeploymentIni(), Home.File(".config/brevant/Deployment.ini"));
    // A header line plus 300000 filler bytes.
    const std::string content = "Installed round trip.\n" + std::string(300000, 'x');
    TTempDir work;
    WriteWholeFile(work.File("sample.bin"), content);
    fs::create_directories(work.Path() / "received");

    // "-" makes the program read the password from standard input, which holds the given line.
    const TRun login =
        RunProgram({Cli(), "login", "--user", "installed", "--email", "installed@example.org", "--password-file", "-"},
                   User("account-pw\n"));
    ASSERT_EQ(login.ExitCode, 0) << login.Err;
    const TRun send = RunProgram({Cli(), "--quiet", "send", work.File("sample.bin"), "--to", "friend@example.org",
                                  "--encrypt", "--password-file", "-"},
                                 User("file-pw\n"));
    ASSERT_EQ(send.ExitCode, 0) << send.Err;
    EXPECT_EQ(send.Err, "") << "--quiet says nothing on success";
    // The pickup code is the first line of the send output.
    const std::string code = send.Out.substr(0, send.Out.find('\n'));
    ASSERT_FALSE(code.empty());
    const TRun pickup =
        RunProgram({Cli(), "pickup", code, "--dir", work.File("received"), "--password-file", "-"}, User("file-pw\n"));
    ASSERT_EQ(pickup.ExitCode, 0) << pickup.Err;
    // pickup prints the full path of the received file and nothing more.
    EXPECT_EQ(pickup.Out, work.File("received/sample.bin") + "\n");
    EXPECT_EQ(ReadWholeFile(work.File("received/sample.bin")), content);

    // Settings, log and key in their XDG folders, nothing else in the home.
    const std::set<std::string> written = Files(Home.Path());
    // Each of these three files must exist.
    for (const char* file :
         {".config/brevant/Settings.ini", ".local/share/brevant/key", ".local/state/brevant/Brevant.log"})
        EXPECT_TRUE(written.count(file)) << file;
    // Every written file must lie in one of the three brevant folders.
    for (const auto& file : written) {
        EXPECT_TRUE(file.starts_with(".config/brevant/") || file.starts_with(".local/state/brevant/") ||
                    file.starts_with(".local/share/brevant/"))
            << file;
    }
    // The folders the programs made are the user's alone.
    for (const char* folder : {".local/state/brevant", ".local/share/brevant"})
        EXPECT_EQ(fs::status(Home.Path() / folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    const std::string log = ReadWholeFile(Home.File(".local/state/brevant/Brevant.log"));
    EXPECT_THAT(log, HasSubstr("Command-line client started"));
    // The log must contain no carriage return.
    EXPECT_EQ(log.find('\r'), std::string::npos) << "the log is a Unix text file";
    // The account password must not appear in the settings file.
    EXPECT_THAT(ReadWholeFile(Home.File(".config/brevant/Settings.ini")), Not(HasSubstr("account-pw")));
}

TEST_F(InstallTest, DesktopEntryAndMetainfoValidate) {
#ifndef BREVANT_HAS_UI
    GTEST_SKIP() << "built without the desktop program";
#else
    // The validators run with only PATH and LANG set.
    const TRunOptions tools{{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, "", false};
    const TRun desktop =
        RunProgram({"/usr/bin/desktop-file-validate", Installed_("share/applications/brevant.desktop")}, tools);
    EXPECT_EQ(desktop.ExitCode, 0) << desktop.Out << desktop.Err
                                   << "(desktop-file-utils: scripts/install-deps.sh test)";
    // Passing also requires that the desktop validator prints nothing at all.
    EXPECT_EQ(desktop.Out + desktop.Err, "");
    const TRun metainfo = RunProgram({"/usr/bin/appstreamcli", "validate", "--no-net",
                                      Installed_("share/metainfo/org.brevant.brevant.metainfo.xml")},
                                     tools);
    EXPECT_EQ(metainfo.ExitCode, 0) << metainfo.Out << metainfo.Err << "(appstream: scripts/install-deps.sh test)";

    // "Open with Brevant" sends the file; the desktop's action picks one up.
    const std::string entry = ReadWholeFile(Installed_("share/applications/brevant.desktop"));
    // Each line is matched with its surrounding newlines, so it must appear whole.
    EXPECT_THAT(entry, HasSubstr("\nExec=Brevant -- %F\n"));
    EXPECT_THAT(entry, HasSubstr("\nMimeType=application/octet-stream;\n"));
    EXPECT_THAT(entry, HasSubstr("\n[Desktop Action pickup]\nName=Pick up a file\nExec=Brevant --pickup\n"));
#endif
}

}  // namespace
}  // namespace brevant::test
