// Zip paks through minizip's 64-bit unzip interface over positioned reads of an open descriptor.
#include "filesystem/ZipReader.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <minizip/unzip.h>

#include "filesystem/FileSystemLocal.h"

namespace FS {

namespace {

// Reads zip archives in two ways over one descriptor. ZipIO and its callbacks let minizip read
// through a small cache, and minizip finds and describes entries. OpenFile then selects an entry:
// a plain one is only inspected, and ReadEntry reads it in one go with libdeflate, while
// everything else, and any direct read that fails, goes through minizip. OpenFile must come before
// the reads and CloseFile after ReadFile; ReadEntry closes the entry itself. OpenZipEntry adds
// symlinks on top, opening entry after entry until one is a regular file.
constexpr size_t ZIP_CACHE_SIZE = 1024;
// Holds the longest name a 16-bit length field can state, 65535 bytes, with room for a terminator.
constexpr size_t ZIP_NAME_BUFFER = 65537;
constexpr size_t SYMLINK_TARGET_MAX = 65536;
// A link target comes from the archive and may be that long: warnings quote only its start.
constexpr size_t QUOTED_TARGET_MAX = 256;
// unzReadCurrentFile returns its count as an int, so one call must not ask for more than an int
// can hold.
constexpr size_t MAX_READ_CHUNK = INT_MAX;
// Deflate cannot expand by more than about 1032:1; anything beyond is a lie of the header.
constexpr uint64_t MAX_INFLATE_RATIO = 1100;
// Zip record layouts: signatures and fixed sizes.
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
// A 32-bit field with this value means that the real one stands in a zip64 extra field.
constexpr uint32_t ZIP64_MARKER = 0xFFFFFFFF;
// An input buffer grown past this for one large entry is given back afterwards.
constexpr size_t KEPT_INPUT_BUFFER = 1 << 20;

// The stream state behind minizip's callbacks. The position is kept here and used with pread, so
// the descriptor's own offset is neither used nor moved. The cache holds cacheLength bytes of the
// file from cacheOffset on. The descriptor is borrowed: ZipClose frees this struct but does not
// close fd.
struct ZipIO {
    int fd;
    char cache[ZIP_CACHE_SIZE];
    uint64_t position;
    uint64_t cacheOffset;
    uint64_t cacheLength;
    uint64_t fileSize;
};

// What minizip treats as a file name is the ZipIO made in ZipFile::Open, so opening just hands it
// back.
voidpf ZCALLBACK ZipOpen(voidpf, const void* stream, int) {
    return const_cast<void*>(stream);
}

uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* buf, uLong size) {
    ZipIO* io = static_cast<ZipIO*>(stream);
    // A request larger than the cache goes straight to the caller's buffer and leaves the cache as
    // it was.
    if (size > ZIP_CACHE_SIZE) {
        ssize_t count = pread(io->fd, buf, size, static_cast<off_t>(io->position));
        if (count < 0) return 0;
        io->position += static_cast<uint64_t>(count);
        return static_cast<uLong>(count);
    }
    // Written without sums so that a position near 2^64 (seeks do not check) cannot wrap around.
    bool cached = io->position >= io->cacheOffset && io->position - io->cacheOffset <= io->cacheLength &&
                  size <= io->cacheLength - (io->position - io->cacheOffset);
    // A request is served from the cache only if it fits completely. With cacheOffset 4500,
    // cacheLength 1024 and position 5000, 524 bytes are left: a read of 500 is copied, while one
    // of 600 refills the cache from 5000.
    if (!cached) {
        ssize_t count = pread(io->fd, io->cache, ZIP_CACHE_SIZE, static_cast<off_t>(io->position));
        if (count < 0) return 0;
        io->cacheOffset = io->position;
        io->cacheLength = static_cast<uint64_t>(count);
    }
    uint64_t available = io->cacheOffset + io->cacheLength - io->position;
    // Near the end of the file the refill may be shorter than the request, and the smaller count
    // tells the caller so.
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

// Zip numbers are little-endian. Putting them together byte by byte works on any host and at any
// alignment: 0x34 0x12 gives 0x1234.
uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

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
    // The comment length has to account for the rest of the file: with a 10-byte comment the size
    // must be exactly 32. Anything else is left as a bad archive.
    return u32(0) == 0x06054b50 && u16(8) == 0 && u16(10) == 0 && u32(12) == 0 && size == END_RECORD_SIZE + u16(20);
}

std::string_view Quoted(std::string_view path) {
    return path.substr(0, QUOTED_TARGET_MAX);
}

} // namespace

// Closing the handle also frees the ZipIO through ZipClose. The handle is null for an archive with
// no entries or one that was not opened.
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
    ZipIO* stream = new ZipIO{fd, {}, 0, 0, 0, archiveSize};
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
    handle = unzOpen2_64(stream, &funcs);
    if (!handle) {
        // An empty archive is a success that leaves the handle null, which is why NumEntries and
        // GoToFirstEntry test for it and report no entries.
        if (IsEmptyArchive(fd, archiveSize)) {
            ClearError(err);
            return;
        }
        SetMinizipError(err, UNZ_BADZIPFILE);
        return;
    }
    // Set only after success, because a failed open has already freed the stream.
    io = stream;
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

// Describes the entry minizip currently stands on, so it needs a preceding step or OpenFile, and a
// non-null handle. The name is copied out of the shared buffer, which the next call overwrites.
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

// Reads exactly n bytes or fails; a count of zero means the end of the file or a read error. It
// moves the position that minizip's callbacks also use.
bool ZipFile::ReadAt(uint64_t position, void* buffer, size_t n) {
    ZipIO* stream = static_cast<ZipIO*>(io);
    stream->position = position;
    char* out = static_cast<char*>(buffer);
    while (n > 0) {
        uLong chunk = n < MAX_READ_CHUNK ? static_cast<uLong>(n) : static_cast<uLong>(MAX_READ_CHUNK);
        uLong count = ZipRead(nullptr, stream, out, chunk);
        if (count == 0) return false;
        out += count;
        n -= count;
    }
    return true;
}

// Decides whether an entry can be read without minizip by checking its central and local headers
// against each other. None is not an error: OpenFile then lets minizip open the entry and judge
// it.
std::optional<ZipFile::DirectEntry> ZipFile::InspectEntry(uint64_t offset) {
    unsigned char central[CENTRAL_HEADER_SIZE];
    // The offset is compared first so that the subtraction cannot wrap. With 1000 bytes and offset
    // 960 only 40 remain, too few for a header.
    if (offset > archiveSize || archiveSize - offset < CENTRAL_HEADER_SIZE) return std::nullopt;
    // Archives with bytes before them (minizip shifts its offsets) fail this and go through minizip.
    if (!ReadAt(offset, central, sizeof(central)) || Get32(central) != CENTRAL_SIGNATURE) return std::nullopt;
    const uint16_t flags = Get16(central + 8);
    const uint16_t method = Get16(central + 10);
    DirectEntry entry;
    entry.crc = Get32(central + 16);
    const uint32_t compressedSize = Get32(central + 20);
    const uint32_t uncompressedSize = Get32(central + 24);
    const uint16_t nameLength = Get16(central + 28);
    const uint32_t localOffset = Get32(central + 42);
    // Bit 0 marks an encrypted entry, which is not handled here.
    if (flags & 1) return std::nullopt;
    if (method != 0 && method != Z_DEFLATED) return std::nullopt;
    if (compressedSize == ZIP64_MARKER || uncompressedSize == ZIP64_MARKER || localOffset == ZIP64_MARKER) return std::nullopt;

    unsigned char local[LOCAL_HEADER_SIZE];
    if (localOffset > archiveSize || archiveSize - localOffset < LOCAL_HEADER_SIZE) return std::nullopt;
    if (!ReadAt(localOffset, local, sizeof(local)) || Get32(local) != LOCAL_SIGNATURE) return std::nullopt;
    const uint16_t localFlags = Get16(local + 6);
    const bool sizesFollow = localFlags & 8;
    if (Get16(local + 8) != method) return std::nullopt;
    // With bit 3 set, the CRC and sizes follow the data and the local fields need not hold them,
    // so the central values are used alone. Without it both headers must agree.
    if (!sizesFollow && (Get32(local + 14) != entry.crc || Get32(local + 18) != compressedSize || Get32(local + 22) != uncompressedSize)) {
        return std::nullopt;
    }
    if (Get16(local + 26) != nameLength) return std::nullopt;
    // The extra field's length is taken from the local header, as it may differ from the central
    // one. A local header at 100 with an 8-byte name and 4 extra bytes puts the data at 142.
    entry.dataOffset = static_cast<uint64_t>(localOffset) + LOCAL_HEADER_SIZE + nameLength + Get16(local + 28);
    entry.compressedSize = compressedSize;
    entry.uncompressedSize = uncompressedSize;
    entry.deflated = method == Z_DEFLATED;
    // Guarantees that the compressed data lies inside the archive, which also bounds the input
    // buffer ReadDirect allocates.
    if (entry.dataOffset > archiveSize || archiveSize - entry.dataOffset < entry.compressedSize) return std::nullopt;
    return entry;
}

bool ZipFile::ReadDirect(const DirectEntry& entry, std::string& out) {
    // The output must already have the declared size, since its length is the limit given to the
    // decompressor.
    if (out.size() != entry.uncompressedSize) return false;
    if (!entry.deflated) {
        if (entry.compressedSize != entry.uncompressedSize) return false;
        if (!ReadAt(entry.dataOffset, out.data(), out.size())) return false;
    } else {
        // Created at the first deflated entry and kept for later ones.
        if (!decompressor) {
            decompressor = {libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
            if (!decompressor) return false;
        }
        compressed.resize(entry.compressedSize);
        bool read = ReadAt(entry.dataOffset, compressed.data(), compressed.size());
        size_t produced = 0;
        size_t consumed = 0;
        // The stream must fill exactly the declared size; data after its end is not looked at.
        bool inflated = read && libdeflate_deflate_decompress_ex(decompressor.get(), compressed.data(), compressed.size(), out.data(),
                                                                 out.size(), &consumed, &produced) == LIBDEFLATE_SUCCESS;
        if (compressed.size() > KEPT_INPUT_BUFFER) std::string().swap(compressed);
        if (!inflated || produced != out.size()) return false;
    }
    // A wrong CRC is only a false here; ReadEntry then repeats the read through minizip to obtain
    // the error.
    return libdeflate_crc32(0, out.data(), out.size()) == entry.crc;
}

// While direct is set, minizip stands on the entry but has not opened it. This opens it and drops
// direct, so later calls do nothing. Without direct, OpenFile has already done the opening.
int ZipFile::OpenThroughMinizip() {
    if (!direct) return UNZ_OK;
    direct.reset();
    int result = unzOpenCurrentFile(Handle(handle));
    minizipOpen = result == UNZ_OK;
    return result;
}

// Afterwards either direct describes the entry or minizip has it open; on failure neither holds.
// An entry minizip still had open from before is closed first.
void ZipFile::OpenFile(uint64_t offset, std::error_code& err) {
    if (minizipOpen) unzCloseCurrentFile(Handle(handle));
    minizipOpen = false;
    direct.reset();
    int result = unzSetOffset64(Handle(handle), offset);
    if (result == UNZ_OK) {
        // A plain entry is opened by minizip only when it is read in pieces.
        direct = InspectEntry(offset);
        if (!direct) {
            result = unzOpenCurrentFile(Handle(handle));
            minizipOpen = result == UNZ_OK;
        }
    }
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return;
    }
    ClearError(err);
}

// Fills the buffer in as many calls as needed. Reaching the end of the entry early is no error, so
// the caller has to compare the returned count with n.
size_t ZipFile::ReadFile(void* buffer, size_t n, std::error_code& err) {
    int opened = OpenThroughMinizip();
    if (opened != UNZ_OK) {
        SetMinizipError(err, opened);
        return 0;
    }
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
    if (direct) {
        // As minizip's close of an entry nothing was read from: only an empty one has its CRC checked.
        bool badEmpty = direct->uncompressedSize == 0 && direct->crc != 0;
        direct.reset();
        if (badEmpty) {
            SetMinizipError(err, UNZ_CRCERROR);
            return;
        }
        ClearError(err);
        return;
    }
    minizipOpen = false;
    int result = unzCloseCurrentFile(Handle(handle));
    if (result != UNZ_OK) {
        SetMinizipError(err, result);
        return;
    }
    ClearError(err);
}

// Reads the whole entry selected by OpenFile and leaves it closed on success. The size is the
// caller's, normally what OpenZipEntry returned; if it differs from the inspected one, the direct
// way is not taken.
std::string ZipFile::ReadEntry(uint64_t size, std::error_code& err) {
    std::string out(size, '\0');
    // Straight into the caller's buffer with the reader's own decompressor; anything amiss is read
    // again through minizip, which reports it as it always has.
    if (direct && direct->uncompressedSize == size && ReadDirect(*direct, out)) {
        direct.reset();
        ClearError(err);
        return out;
    }
    // Starts from the beginning of the entry and overwrites whatever a failed direct read left in
    // the buffer.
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
    // For an archive of 1000 bytes the limits are 1000 compressed and 1000 * 1100 + 65536 =
    // 1165536 uncompressed bytes. The constant leaves room for small archives.
    if (info.compressedSize > archiveSize || info.uncompressedSize > archiveSize * MAX_INFLATE_RATIO + 65536) {
        SetMinizipError(err, UNZ_BADZIPFILE);
        return;
    }
    ClearError(err);
}

namespace PakPath {

// On success the entry that ends the chain of links is left open in zip and its uncompressed size
// is returned. Zero is also the size of an empty file, so the caller has to look at err.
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

        // With a limit of 2, two links are followed and a third is refused. This also ends links
        // that point at each other.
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
        // A target is used up to its first NUL, if it has one.
        if (size_t nul = target.find('\0'); nul != std::string::npos) target.resize(nul);
        zip.CloseFile(err);
        if (err) return 0;

        std::string dir = Path::DirName(current);
        std::string_view rest = target;
        // Each "../" removes one directory. For "a/b/link" with target "../c/d", dir goes from
        // "a/b" to "a" and the result is "a/c/d". Climbing above the archive's root is refused.
        while (rest.substr(0, 3) == "../") {
            if (dir.empty()) {
                SetFilesystemError(err, filesystem_error::no_such_directory);
                return 0;
            }
            dir = Path::DirName(dir);
            rest.remove_prefix(3);
        }
        std::string resolved = Path::Build(dir, rest);
        // Also catches what the loop leaves behind: an absolute target gives "a//x" or "/x", and
        // "./" or a later "../" breaks the rules as well.
        if (!Path::IsValid(resolved, false)) {
            fsLogger.Warn("Symlink resolved to invalid filename '%s' → '%s'", Quoted(current), Quoted(resolved));
            SetFilesystemError(err, filesystem_error::invalid_filename);
            return 0;
        }

        std::optional<uint64_t> found;
        // Searches the archive from its first entry and takes the first exact match, so a link
        // costs a pass over the entries. This moves minizip's current entry, which the next
        // OpenFile sets again.
        for (bool more = zip.GoToFirstEntry(err); more; more = zip.GoToNextEntry(err)) {
            ZipEntryInfo entry = zip.GetEntryInfo(err);
            if (err) return 0;
            if (entry.name == resolved) {
                found = zip.GetEntryOffset();
                break;
            }
        }
        // The loop also ends when a step fails, so the error is checked before the name is
        // declared missing.
        if (err) return 0;
        if (!found) {
            fsLogger.Warn("Symlink points to nonexistent file '%s' → '%s'", Quoted(current), Quoted(resolved));
            SetFilesystemError(err, filesystem_error::no_such_file);
            return 0;
        }
        fsLogger.Debug("Symlink resolved: '%s' → '%s'", Quoted(current), Quoted(resolved));
        // A further link is relative to the place of the entry just found, not to the path first
        // asked for.
        current = std::move(resolved);
        offset = *found;
    }
}

} // namespace PakPath
} // namespace FS
