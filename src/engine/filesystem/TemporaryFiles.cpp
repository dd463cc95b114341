// Files written beside their target under a temporary name and renamed over it only when complete, so a
// full disk or a crash never leaves a cut-off file where a whole one was.
#include "filesystem/FileSystemLocal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FS {

namespace {
constexpr const char TMP_SUFFIX[] = ".tmp";

// Truncating keeps the mode of a file left by an earlier run: an owner-only file is created afresh.
int Create(const std::string& name, bool ownerOnly) {
    if (!ownerOnly) return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (unlink(name.c_str()) != 0 && errno != ENOENT) return -1;
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}
} // namespace

namespace RawPath {

std::string TemporaryName(std::string_view target) {
    return std::string(target) + TMP_SUFFIX;
}

File OpenTemporary(std::string_view target, std::error_code& err, bool ownerOnly) {
    std::string name = TemporaryName(target);
    int fd = Create(name, ownerOnly);
    if (fd == -1 && errno == ENOENT) {
        CreatePathTo(name, err);
        if (err) return {};
        fd = Create(name, ownerOnly);
    }
    if (fd == -1) {
        SetErrnoError(err, errno);
        return {};
    }
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        int error = errno;
        close(fd);
        unlink(name.c_str());
        SetErrnoError(err, error);
        return {};
    }
    ClearError(err);
    return File(stream);
}

void CommitTemporary(File& file, std::string_view target, std::error_code& err) {
    std::string name = TemporaryName(target);
    // A write that failed through the stream itself sets only its error flag.
    int error = file.WriteError();
    if (!error && file && ferror(file.GetHandle())) error = EIO;
    std::error_code closeErr;
    file.Close(closeErr);
    if (!error && closeErr) error = closeErr.value();
    if (!error && rename(name.c_str(), std::string(target).c_str()) != 0) error = errno;
    if (error) {
        unlink(name.c_str());
        SetErrnoError(err, error);
        return;
    }
    ClearError(err);
}

void AbandonTemporary(File& file, std::string_view target, std::error_code& err) {
    std::error_code ignored;
    file.Close(ignored);
    DeleteFile(TemporaryName(target), err);
}

void WriteFile(std::string_view target, const void* data, size_t length, std::error_code& err) {
    std::error_code failure;
    File file = OpenTemporary(target, failure);
    if (!failure) file.Write(data, length, failure);
    // The commit reports a failed write too, and removes what it left.
    if (file) CommitTemporary(file, target, failure);
    if (failure) {
        SetError(err, failure.value(), failure.category());
        return;
    }
    ClearError(err);
}

} // namespace RawPath

} // namespace FS
