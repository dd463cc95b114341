// Zip paks through minizip's 64-bit unzip interface over positioned reads of an open descriptor.
#include "filesystem/ZipReader.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include "filesystem/FileSystemLocal.h"

namespace FS {

namespace {

constexpr size_t ZIP_CACHE_SIZE = 1024;
constexpr size_t ZIP_NAME_BUFFER = 65537;
constexpr size_t SYMLINK_TARGET_MAX = 65536;
// A link target comes from the archive and may be that long: warnings quote only its start.
constexpr size_t QUOTED_TARGET_MAX = 256;
constexpr size_t MAX_READ_CHUNK = INT_MAX;
// Deflate cannot expand by more than about 1032:1; anything beyond is a lie of the header.
constexpr uint64_t MAX_INFLATE_RATIO = 1100;

struct ZipIO {
    int fd;
    char cache[ZIP_CACHE_SIZE];
    uint64_t position;
    uint64_t cacheOffset;
    uint64_t cacheLength;
    uint64_t fileSize;
};

voidpf ZCALLBACK ZipOpen(voidpf, const void* stream, int) {
    return const_cast<void*>(stream);
}

uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* buf, uLong size) {
    ZipIO* io = static_cast<ZipIO*>(stream);
    if (size > ZIP_CACHE_SIZE) {
        ssize_t count = pread(io->fd, buf, size, static_cast<off_t>(io->position));
        if (count < 0) return 0;
        io->position += static_cast<uint64_t>(count);
        return static_cast<uLong>(count);
    }
    // Written without sums so that a position near 2^64 (seeks do not check) cannot wrap around.
    bool cached = io->position >= io->cacheOffset && io->position - io->cacheOffset <= io->cacheLength &&
                  size <= io->cacheLength - (io->position - io->cacheOffset);
    if (!cached) {
        ssize_t count = pread(io->fd, io->cache, ZIP_CACHE_SIZE, static_cast<off_t>(io->position));
        if (count < 0) return 0;
        io->cacheOffset = io->position;
        io->cacheLength = static_cast<uint64_t>(count);
    }
    uint64_t available = io->cacheOffset + io->cacheLength - io->position;
    uint64_t copied = size < available ? size : available;
    memcpy(buf, io->cache + (io->position - io->cacheOffset), copied);
    io->position += copied;
    return static_cast<uLong>(copied);
}

ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf stream) {
    return static_cast<ZipIO*>(stream)->position;
}

long ZCALLBACK ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipIO* io = static_cast<ZipIO*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: io->position = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: io->position += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: io->position = io->fileSize + offset; break;
    default: errno = EINVAL; return -1;
    }
    return 0;
}

int ZCALLBACK ZipClose(voidpf, voidpf stream) {
    delete static_cast<ZipIO*>(stream);
    return 0;
}

int ZCALLBACK ZipTestError(voidpf, voidpf stream) {
    ZipIO* io = static_cast<ZipIO*>(stream);
    return io->position >= io->fileSize;
}

unzFile Handle(void* handle) { return static_cast<unzFile>(handle); }

// The result of a step through the entries: true on an entry, false at the end (no error) or on a failure.
bool MovedToEntry(int result, std::error_code& err) {
    if (result == UNZ_END_OF_LIST_OF_FILE) {
        ClearError(err);
        return false;
    }
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return false;
    }
    ClearError(err);
    return true;
}

// minizip cannot find an end record at offset 0, so it refuses the archive with no entries; we take it
// when the file is that record alone (with its comment).
bool IsEmptyArchive(int fd, uint64_t size) {
    constexpr size_t END_RECORD_SIZE = 22;
    unsigned char record[END_RECORD_SIZE];
    if (size < END_RECORD_SIZE) return false;
    if (pread(fd, record, END_RECORD_SIZE, 0) != static_cast<ssize_t>(END_RECORD_SIZE)) return false;
    auto u16 = [&](int at) { return static_cast<unsigned>(record[at] | record[at + 1] << 8); };
    auto u32 = [&](int at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    return u32(0) == 0x06054b50 && u16(8) == 0 && u16(10) == 0 && u32(12) == 0 && size == END_RECORD_SIZE + u16(20);
}

std::string_view Quoted(std::string_view path) {
    return path.substr(0, QUOTED_TARGET_MAX);
}

} // namespace

ZipFile::~ZipFile() {
    if (handle) unzClose(Handle(handle));
}

void ZipFile::Open(int fd, std::error_code& err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetErrnoError(err, errno);
        return;
    }
    archiveSize = static_cast<uint64_t>(st.st_size);
    ZipIO* io = new ZipIO{fd, {}, 0, 0, 0, archiveSize};
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = ZipOpen;
    funcs.zread_file = ZipRead;
    funcs.zwrite_file = nullptr;
    funcs.ztell64_file = ZipTell;
    funcs.zseek64_file = ZipSeek;
    funcs.zclose_file = ZipClose;
    funcs.zerror_file = ZipTestError;
    funcs.opaque = nullptr;
    // minizip's close callback frees the stream, also when the open fails after reading.
    handle = unzOpen2_64(io, &funcs);
    if (!handle) {
        if (IsEmptyArchive(fd, archiveSize)) {
            ClearError(err);
            return;
        }
        SetMinizipError(err, UNZ_BADZIPFILE);
        return;
    }
    nameBuffer.resize(ZIP_NAME_BUFFER);
    ClearError(err);
}

uint64_t ZipFile::NumEntries(std::error_code& err) {
    if (!handle) {
        ClearError(err);
        return 0;
    }
    unz_global_info64 info;
    int result = unzGetGlobalInfo64(Handle(handle), &info);
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return 0;
    }
    ClearError(err);
    return info.number_entry;
}

bool ZipFile::GoToFirstEntry(std::error_code& err) {
    if (!handle) {
        ClearError(err);
        return false;
    }
    return MovedToEntry(unzGoToFirstFile(Handle(handle)), err);
}

bool ZipFile::GoToNextEntry(std::error_code& err) {
    return MovedToEntry(unzGoToNextFile(Handle(handle)), err);
}

ZipEntryInfo ZipFile::GetEntryInfo(std::error_code& err) {
    unz_file_info64 info;
    int result = unzGetCurrentFileInfo64(Handle(handle), &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return {};
    }
    ZipEntryInfo out;
    // The stored length counts, so an embedded NUL stays in the name (and makes it invalid).
    size_t length = info.size_filename < nameBuffer.size() ? info.size_filename : nameBuffer.size() - 1;
    out.name.assign(nameBuffer.data(), length);
    out.crc = static_cast<uint32_t>(info.crc);
    out.externalAttributes = static_cast<uint32_t>(info.external_fa);
    out.compressedSize = info.compressed_size;
    out.uncompressedSize = info.uncompressed_size;
    ClearError(err);
    return out;
}

uint64_t ZipFile::GetEntryOffset() {
    return unzGetOffset64(Handle(handle));
}

void ZipFile::OpenFile(uint64_t offset, std::error_code& err) {
    int result = unzSetOffset64(Handle(handle), offset);
    if (result == UNZ_OK) result = unzOpenCurrentFile(Handle(handle));
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return;
    }
    ClearError(err);
}

size_t ZipFile::ReadFile(void* buffer, size_t n, std::error_code& err) {
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < n) {
        size_t chunk = n - total < MAX_READ_CHUNK ? n - total : MAX_READ_CHUNK;
        int result = unzReadCurrentFile(Handle(handle), out + total, static_cast<unsigned>(chunk));
        if (result < 0) {
            SetMinizipError(err, result);
            return total;
        }
        if (result == 0) break;
        total += static_cast<size_t>(result);
    }
    ClearError(err);
    return total;
}

void ZipFile::CloseFile(std::error_code& err) {
    int result = unzCloseCurrentFile(Handle(handle));
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return;
    }
    ClearError(err);
}

std::string ZipFile::ReadEntry(uint64_t size, std::error_code& err) {
    std::string out(size, '\0');
    size_t count = ReadFile(out.data(), out.size(), err);
    if (err) return "";
    // minizip checks the CRC only once the whole claimed size has arrived, so a short entry would pass.
    if (count != out.size()) {
        std::error_code ignored;
        CloseFile(ignored);
        SetMinizipError(err, UNZ_CRCERROR);
        return "";
    }
    CloseFile(err);
    if (err) return "";
    return out;
}

void ZipFile::CheckEntrySize(const ZipEntryInfo& info, std::error_code& err) const {
    if (info.compressedSize > archiveSize || info.uncompressedSize > archiveSize * MAX_INFLATE_RATIO + 65536) {
        SetMinizipError(err, UNZ_BADZIPFILE);
        return;
    }
    ClearError(err);
}

namespace PakPath {

uint64_t OpenZipEntry(ZipFile& zip, std::string_view path, uint64_t offset, std::error_code& err) {
    std::string current(path);
    int linksFollowed = 0;
    while (true) {
        zip.OpenFile(offset, err);
        if (err) return 0;
        ZipEntryInfo info = zip.GetEntryInfo(err);
        if (err) return 0;
        if (!info.IsSymlink()) {
            // The caller allocates this size: refuse a claim no entry of this archive could meet.
            zip.CheckEntrySize(info, err);
            return err ? 0 : info.uncompressedSize;
        }

        if (linksFollowed >= fs_maxSymlinkDepth.Get()) {
            fsLogger.Warn("Failed to open symlinked zip archive file '%s': maximum depth of %d exceeded", Quoted(current), linksFollowed);
            std::error_code ignored;
            zip.CloseFile(ignored);
            SetFilesystemError(err, filesystem_error::no_such_file, current);
            return 0;
        }
        linksFollowed++;

        std::string target(SYMLINK_TARGET_MAX, '\0');
        size_t length = zip.ReadFile(target.data(), target.size(), err);
        if (err) return 0;
        target.resize(length);
        if (size_t nul = target.find('\0'); nul != std::string::npos) target.resize(nul);
        zip.CloseFile(err);
        if (err) return 0;

        std::string dir = Path::DirName(current);
        std::string_view rest = target;
        while (rest.substr(0, 3) == "../") {
            if (dir.empty()) {
                SetFilesystemError(err, filesystem_error::no_such_directory);
                return 0;
            }
            dir = Path::DirName(dir);
            rest.remove_prefix(3);
        }
        std::string resolved = Path::Build(dir, rest);
        if (!Path::IsValid(resolved, false)) {
            fsLogger.Warn("Symlink resolved to invalid filename '%s' → '%s'", Quoted(current), Quoted(resolved));
            SetFilesystemError(err, filesystem_error::invalid_filename);
            return 0;
        }

        std::optional<uint64_t> found;
        for (bool more = zip.GoToFirstEntry(err); more; more = zip.GoToNextEntry(err)) {
            ZipEntryInfo entry = zip.GetEntryInfo(err);
            if (err) return 0;
            if (entry.name == resolved) {
                found = zip.GetEntryOffset();
                break;
            }
        }
        if (err) return 0;
        if (!found) {
            fsLogger.Warn("Symlink points to nonexistent file '%s' → '%s'", Quoted(current), Quoted(resolved));
            SetFilesystemError(err, filesystem_error::no_such_file);
            return 0;
        }
        fsLogger.Debug("Symlink resolved: '%s' → '%s'", Quoted(current), Quoted(resolved));
        current = std::move(resolved);
        offset = *found;
    }
}

} // namespace PakPath
} // namespace FS
