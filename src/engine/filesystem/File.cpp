// The owner of one open stdio stream.
#include "filesystem/FileSystemLocal.h"

#include <cerrno>
#include <sys/stat.h>

namespace FS {

// Moves, reads, writes and closes one stdio stream that has a single owner at a time. Each
// operation clears err on success and sets it from errno on failure, and Write also remembers its
// first error in the object. ReadAll and CopyTo are built on Read and Write and start at the
// current position. Apart from Close, the operations need an open stream.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream) fclose(stream);
        stream = other.stream;
        writeError = other.writeError;
        other.stream = nullptr;
        other.writeError = 0;
    }
    return *this;
}

File::~File() {
    if (stream) fclose(stream);
}

uint64_t File::Length(std::error_code& err) const {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) {
        SetErrnoError(err, errno);
        return 0;
    }
    ClearError(err);
    return static_cast<uint64_t>(st.st_size);
}

size_t File::Read(void* buffer, size_t length, std::error_code& err) const {
    // Clearing errno keeps an older failure from being reported; EIO stands in when stdio sets
    // none.
    errno = 0;
    size_t count = fread(buffer, 1, length, stream);
    // A short count without the stream's error flag is just the end of the file.
    if (count != length && ferror(stream)) {
        SetErrnoError(err, errno ? errno : EIO);
        return count;
    }
    ClearError(err);
    return count;
}

void File::Write(const void* data, size_t length, std::error_code& err) const {
    errno = 0;
    if (fwrite(data, 1, length, stream) != length) {
        int error = errno ? errno : EIO;
        if (!writeError) writeError = error;
        SetErrnoError(err, error);
        return;
    }
    ClearError(err);
}

// Errors pass straight through err: the throwing sentinel is never written, so it always tests false.
std::string File::ReadAll(std::error_code& err) const {
    uint64_t length = Length(err);
    if (err) return "";
    std::string out(length, '\0');
    size_t count = Read(out.data(), out.size(), err);
    if (err) return "";
    // Length is the whole file, but reading starts at the current position: 40 bytes into a
    // 100-byte file, count is 60.
    out.resize(count);
    return out;
}

void File::CopyTo(const File& dest, std::error_code& err) const {
    std::string buffer(65536, '\0');
    while (true) {
        size_t count = Read(buffer.data(), buffer.size(), err);
        if (err || count == 0) return;
        dest.Write(buffer.data(), count, err);
        if (err) return;
    }
}

void File::Close(std::error_code& err) {
    if (!stream) {
        ClearError(err);
        return;
    }
    FILE* old = stream;
    // A stream is unusable after fclose even if that fails, so it is forgotten first and the
    // destructor cannot close it twice.
    stream = nullptr;
    if (fclose(old) != 0) {
        SetErrnoError(err, errno);
        return;
    }
    ClearError(err);
}

} // namespace FS
