/*
 * Builds and compares the trees the tar tests send and unpack. Sample files are filled with bytes
 * that depend only on a seed and the offset, so any copy can be checked. ReadTree turns a folder
 * into a map from relative path to kind, size, mode, time and content, with large files reduced to
 * a digest, and TreeDifferences turns two such maps into readable lines, empty when they agree.
 * AsOrdinaryUser forks to run a check without root rights and passes its string back through a
 * pipe.
 */
#include "TarTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "transfer/uTarSource.h"

namespace brevant::test {

namespace fs = std::filesystem;

// The byte at offset k is (seed * 131 + k * 7 + k / 251) & 0xFF: seed 0 gives 0 at offset 0 and 7
// at offset 1; the k / 251 term keeps the pattern from repeating every 256 bytes.
void WriteSample(const std::string& path, std::int64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    std::string block(65536, '\0');
    for (std::int64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, block.size()));
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<char>(
                (seed * 131 + static_cast<std::uint64_t>(done + i) * 7 + static_cast<std::uint64_t>(done + i) / 251) &
                0xFF);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += static_cast<std::int64_t>(n);
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Makes every missing parent too; an existing folder is no error.
void MakeFolder(const std::string& path) { fs::create_directories(path); }

std::string MakeTarFile(const std::vector<std::string>& paths, const std::string& dest) {
    TTarSource tar(paths);
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Reads until Read returns 0, not up to GetSize.
        const std::size_t n = tar.Read(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    if (!out) throw std::runtime_error("cannot write " + dest);
    return dest;
}

void SetModified(const std::string& path, std::int64_t seconds) {
    // Access and modification times are both set; AT_SYMLINK_NOFOLLOW sets a link's own time.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

namespace {

// Small files by their bytes; large ones by a digest of them, read piece by
// piece, so that a tree of several GiB can be compared.
std::string ContentOf(const std::string& path, std::int64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (size <= (16 << 20)) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // 64-bit FNV-1a offset basis; 1099511628211 below is its prime.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last, short read sets end of file, but gcount still gives its bytes, which are
        // hashed before the loop ends.
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            hash ^= static_cast<unsigned char>(piece[i]);
            hash *= 1099511628211ull;
        }
    }
    return "fnv1a:" + std::to_string(hash);
}

}  // namespace

std::map<std::string, TTreeEntry> ReadTree(const std::string& root, bool withFolderTimes) {
    std::map<std::string, TTreeEntry> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        // lstat, so a link is recorded as a link and not as its target.
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
        TTreeEntry entry;
        // 07777 keeps setid and sticky bits, so a mode that should have been dropped shows as a
        // difference.
        entry.Mode = st.st_mode & 07777;
        entry.Modified = st.st_mtim.tv_sec;
        if (S_ISREG(st.st_mode)) {
            entry.Kind = 'f';
            entry.Size = st.st_size;
            entry.Content = ContentOf(path, st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            entry.Kind = 'd';
            // Folder times are zeroed when left out, so they always compare equal.
            if (!withFolderTimes) entry.Modified = 0;
        } else if (S_ISLNK(st.st_mode)) {
            entry.Kind = 'l';
            // A link's mode is zeroed and its target text compared as content.
            entry.Mode = 0;
            entry.Content = fs::read_symlink(path).string();
        }
        // Keyed by path relative to root: root/Holiday/a.txt becomes "Holiday/a.txt".
        tree[it->path().lexically_relative(root).string()] = entry;
    }
    return tree;
}

std::string TreeDifferences(const std::map<std::string, TTreeEntry>& expected,
                            const std::map<std::string, TTreeEntry>& actual) {
    std::ostringstream out;
    for (const auto& [path, e] : expected) {
        auto it = actual.find(path);
        if (it == actual.end()) {
            out << "missing: " << path << "\n";
            continue;
        }
        const auto& a = it->second;
        if (a.Kind != e.Kind) out << "kind of " << path << ": " << a.Kind << " not " << e.Kind << "\n";
        if (a.Size != e.Size) out << "size of " << path << ": " << a.Size << " not " << e.Size << "\n";
        if (a.Mode != e.Mode)
            out << "mode of " << path << ": " << std::oct << a.Mode << " not " << e.Mode << std::dec << "\n";
        if (a.Modified != e.Modified) out << "time of " << path << ": " << a.Modified << " not " << e.Modified << "\n";
        if (a.Content != e.Content) out << "content of " << path << " differs\n";
    }
    for (const auto& [path, a] : actual) {
        if (expected.count(path) == 0) out << "extra: " << path << "\n";
    }
    return out.str();
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // -1 when the shell cannot run or the command did not exit normally, such as when killed by a
    // signal.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs body as an ordinary user when this test runs as root, who reads
// anything; returns what body returned, or "crashed".
std::string AsOrdinaryUser(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        // The group is dropped first; once the user id is given up, the group can no longer be
        // changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            result = "cannot become nobody";
        else
            result = body();
        if (::write(pipeFds[1], result.data(), result.size()) < 0) _exit(2);
        // _exit leaves the forked copy without running exit handlers or flushing stdio buffers it
        // shares with the parent.
        _exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal or any nonzero exit, a failed write included, is reported as "crashed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "crashed";
    return result;
}

}  // namespace brevant::test
