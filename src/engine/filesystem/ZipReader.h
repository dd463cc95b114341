// Shared by the filesystem folder's own files only: minizip over an already open pak descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace FS {

struct ZipEntryInfo {
    std::string name;
    uint32_t crc = 0;
    uint32_t externalAttributes = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    // Unix file type of a symbolic link in the upper half of the external attributes.
    bool IsSymlink() const { return externalAttributes >> 28 == 0xA; }
};

// Owner of one minizip handle over a fresh read stream on the descriptor (not owned, never closed here).
class ZipFile {
public:
    ZipFile() = default;
    ~ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;

    // fstat for the size (errno error), then minizip's open ("unzip" -103 on failure).
    void Open(int fd, std::error_code& err);
    uint64_t ArchiveSize() const { return archiveSize; }

    uint64_t NumEntries(std::error_code& err);
    // False at the end of the list (not an error) or on error.
    bool GoToFirstEntry(std::error_code& err);
    bool GoToNextEntry(std::error_code& err);
    ZipEntryInfo GetEntryInfo(std::error_code& err);
    // Central-directory offset of the current entry.
    uint64_t GetEntryOffset();
    // Jumps to the entry at the offset and opens it for reading.
    void OpenFile(uint64_t offset, std::error_code& err);
    // Reads until n bytes arrived or the entry ended.
    size_t ReadFile(void* buffer, size_t n, std::error_code& err);
    // Checks the CRC-32 of what was read ("unzip" -105).
    void CloseFile(std::error_code& err);
    // Reads the open entry whole (the size its header claims) and closes it; an entry that ends short
    // of that size or fails its CRC-32 is "unzip" -105.
    std::string ReadEntry(uint64_t size, std::error_code& err);
    // "unzip" -103 when the declared size cannot come from an archive of this size (refused before allocating).
    void CheckEntrySize(const ZipEntryInfo& info, std::error_code& err) const;

private:
    void* handle = nullptr;  // unzFile
    uint64_t archiveSize = 0;
    std::string nameBuffer;
};

// Walks the central directory of a pak being loaded: maps its files, computes its checksum and notes
// where DELETED and DEPS are.
void IndexZipPak(ZipFile& zip, int pakNumber, uint32_t& checksum, std::string_view prefix, bool legacy,
                 std::optional<uint64_t>& deletedOffset, std::optional<uint64_t>& depsOffset, std::error_code& err);

// The reader kept open for a loaded archive, for reads on the main thread: building a reader makes
// minizip search up to 64 KiB at the end of the archive, which costs more than reading a small entry.
// Null for directories and off the main thread (those reads build their own reader).
ZipFile* SharedZipReader(int pakNumber, std::error_code& err);
// Forgets the shared reader after an error, so that the next read starts from a fresh one.
void ResetSharedZipReader(int pakNumber);

namespace PakPath {
// Opens the entry at offset, following symbolic-link entries inside this archive only; returns the
// uncompressed size of the entry finally opened (0 on error, also for a size the archive cannot hold).
uint64_t OpenZipEntry(ZipFile& zip, std::string_view path, uint64_t offset, std::error_code& err);
} // namespace PakPath

} // namespace FS
