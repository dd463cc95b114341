// Operations on absolute paths: opening, creating directories, moving, timestamps and listings.
#include "filesystem/FileSystemLocal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FS {

namespace {

// Carries out file operations on real paths through POSIX calls and reports failures through an
// error code that success clears. OpenMode turns a descriptor into a stdio stream, creating
// missing parent directories for the writing modes. MoveFile tries a rename first and falls back
// to a copy through a temporary file. DirectoryRange holds an open directory and one current
// entry, and RecursiveDirectoryRange stacks such ranges to walk a tree. ListFiles and
// ListFilesRecursive load the first entry themselves, so a range is read first and advanced
// afterwards.
struct ModeInfo {
    int flags;
    const char* stdioMode;
};

ModeInfo GetModeInfo(openMode_t mode) {
    switch (mode) {
    case MODE_WRITE: return {O_WRONLY | O_CREAT | O_TRUNC, "wb"};
    case MODE_APPEND: return {O_WRONLY | O_CREAT | O_APPEND, "ab"};
    case MODE_EDIT: return {O_RDWR | O_CREAT, "rb+"};
    case MODE_READ:
    default: return {O_RDONLY, "rb"};
    }
}

// Removes the last component of a listing name ("a/b/" -> "a/", "a/c" -> "a/", "c" -> "").
void CutLastComponent(std::string& name) {
    size_t slash = name.size() >= 2 ? name.rfind('/', name.size() - 2) : std::string::npos;
    name.resize(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

// Takes over the descriptor on failure: when this returns false it is already closed, and the
// caller must not close it again.
bool KeepIfNotDirectory(int fd, std::error_code& err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        close(fd);
        SetErrnoError(err, error);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        SetErrnoError(err, EISDIR);
        return false;
    }
    return true;
}

std::optional<std::string> RealPath(std::string_view path, std::string& errorText) {
    // With a null second argument realpath allocates the result with malloc, so it is copied and
    // then released with free.
    char* resolved = realpath(std::string(path).c_str(), nullptr);
    if (!resolved) {
        errorText = strerror(errno);
        return std::nullopt;
    }
    std::string out(resolved);
    free(resolved);
    return out;
}

namespace RawPath {

bool FileExists(std::string_view path) {
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0;
}

File OpenMode(std::string_view path, openMode_t mode, std::error_code& err) {
    std::string name(path);
    ModeInfo info = GetModeInfo(mode);
    int fd = open(name.c_str(), info.flags | O_CLOEXEC, 0666);
    // A missing parent directory shows up as ENOENT. The directories are made and the open is
    // tried once more; reading never creates anything.
    if (fd == -1 && errno == ENOENT && mode != MODE_READ) {
        CreatePathTo(name, err);
        if (err) return {};
        fd = open(name.c_str(), info.flags | O_CLOEXEC, 0666);
    }
    if (fd == -1) {
        SetErrnoError(err, errno);
        return {};
    }
    // Opening a directory read-only succeeds on POSIX systems, so it has to be caught here. The
    // writing modes already fail in open.
    if (mode == MODE_READ && !KeepIfNotDirectory(fd, err)) return {};
    FILE* stream = fdopen(fd, info.stdioMode);
    if (!stream) {
        int error = errno;
        close(fd);
        SetErrnoError(err, error);
        return {};
    }
    ClearError(err);
    return File(stream);
}

File OpenRead(std::string_view path, std::error_code& err) { return OpenMode(path, MODE_READ, err); }
File OpenWrite(std::string_view path, std::error_code& err) { return OpenMode(path, MODE_WRITE, err); }

void CreatePathTo(std::string_view path, std::error_code& err) {
    std::string name(path);
    size_t start = name.find_first_not_of('/');
    if (start == std::string::npos) start = name.size();
    // Creates each prefix that ends before a slash: "/a/b/c" makes "/a" and then "/a/b". The last
    // component is left alone unless a slash follows it. Starting after the leading slashes avoids
    // an empty prefix.
    for (size_t slash = name.find('/', start); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        std::string prefix = name.substr(0, slash);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // EEXIST is passed over, so a directory that another process makes between the stat and
        // the mkdir does not count as a failure.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            SetErrnoError(err, errno);
            return;
        }
    }
    ClearError(err);
}

void DeleteFile(std::string_view path, std::error_code& err) {
    if (unlink(std::string(path).c_str()) != 0) {
        SetErrnoError(err, errno);
        return;
    }
    ClearError(err);
}

void MoveFile(std::string_view dest, std::string_view src, std::error_code& err) {
    // Any failed rename goes on to the copy, not just one across file systems; a missing source is
    // then reported by OpenRead.
    if (rename(std::string(src).c_str(), std::string(dest).c_str()) == 0) {
        ClearError(err);
        return;
    }
    // Across file systems: copy beside the destination, which keeps its content until the copy is whole,
    // then delete the source.
    File in = OpenRead(src, err);
    if (err) return;
    File out = OpenTemporary(dest, err);
    if (err) return;
    std::error_code copyErr;
    in.CopyTo(out, copyErr);
    if (copyErr) {
        // The result of the cleanup is dropped so that the caller sees the copy error that caused
        // it.
        std::error_code ignored;
        AbandonTemporary(out, dest, ignored);
        SetErrnoError(err, copyErr.value());
        return;
    }
    CommitTemporary(out, dest, err);
    if (err) return;
    in = File();
    DeleteFile(src, err);
}

int64_t FileTimestamp(std::string_view path, std::error_code& err) {
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0) {
        SetErrnoError(err, errno);
        return 0;
    }
    ClearError(err);
    // Takes the later of content and status change, so a file whose modification time was set back
    // still looks new. Whole seconds become nanoseconds: 2 gives 2000000000.
    return static_cast<int64_t>(std::max(st.st_mtime, st.st_ctime)) * 1000000000;
}

bool DirectoryRange::Advance(std::error_code& err) {
    DIR* dir = static_cast<DIR*>(handle.get());
    while (true) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be zero beforehand.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            // Read before the handle is reset, since closing the directory may change errno.
            int error = errno;
            handle.reset();
            current.clear();
            if (error) {
                SetErrnoError(err, error);
            } else {
                ClearError(err);
            }
            return false;
        }
        std::string name = entry->d_name;
        // Drops "." and ".." along with every name the path rules refuse, such as hidden files.
        if (!Path::IsValid(name, false)) continue;
        struct stat st;
        // stat follows links, so a link whose target is gone is skipped rather than listed.
        if (stat(Path::Build(path, name).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) name.push_back('/');
        current = std::move(name);
        ClearError(err);
        return true;
    }
}

DirectoryRange ListFiles(std::string_view path, std::error_code& err) {
    DirectoryRange range;
    range.path = std::string(path);
    // The root "/" keeps its slash, as removing it would leave an empty path.
    if (range.path.size() > 1 && range.path.back() == '/') range.path.pop_back();
    DIR* dir = opendir(range.path.c_str());
    if (!dir) {
        SetErrnoError(err, errno);
        return range;
    }
    // Copies of a range share this one directory stream and thus its read position; the last owner
    // closes it.
    range.handle = std::shared_ptr<void>(dir, [](void* d) { closedir(static_cast<DIR*>(d)); });
    range.Advance(err);
    return range;
}

namespace {
// (device, inode) of a directory, or none when it cannot be stat'ed.
std::optional<std::pair<uint64_t, uint64_t>> DirectoryId(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}
} // namespace

// Walks parents before their contents, with current relative to root and one level per open
// directory. After "a/" comes "a/b"; when that level runs out, current is cut to "a/", the level
// is popped, current is cut to "" and the level above supplies "c".
bool RecursiveDirectoryRange::Advance(std::error_code& err) {
    if (!current.empty() && current.back() == '/') {
        // A directory reached a second time (through a link) is listed but not entered again.
        std::string dirPath = root + current;
        auto id = DirectoryId(dirPath);
        if (id && std::find(visited.begin(), visited.end(), *id) == visited.end()) {
            visited.push_back(*id);
            DirectoryRange sub = ListFiles(dirPath, err);
            if (err) {
                levels.clear();
                return false;
            }
            // An empty directory adds no level and falls through to its next sibling.
            if (!sub.empty()) {
                current += sub.Current();
                levels.push_back(std::move(sub));
                return true;
            }
        }
    }
    while (!levels.empty()) {
        CutLastComponent(current);
        levels.back().Advance(err);
        if (err) {
            levels.clear();
            return false;
        }
        if (!levels.back().empty()) {
            current += levels.back().Current();
            return true;
        }
        levels.pop_back();
    }
    ClearError(err);
    return false;
}

RecursiveDirectoryRange ListFilesRecursive(std::string_view path, std::error_code& err) {
    RecursiveDirectoryRange range;
    range.root = std::string(path);
    if (range.root.empty() || range.root.back() != '/') range.root.push_back('/');
    DirectoryRange top = ListFiles(range.root, err);
    if (err || top.empty()) return range;
    // The root counts as visited from the start, so a link back to it is listed but not entered.
    if (auto id = DirectoryId(range.root)) range.visited.push_back(*id);
    range.current = top.Current();
    range.levels.push_back(std::move(top));
    return range;
}

} // namespace RawPath
} // namespace FS
