// Shared by the filesystem folder's own files only: minizip over an already open pak descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

struct libdeflate_decompressor;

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
    // Where the open entry's data starts and how it is stored, when its headers are plain enough to
    // read it without minizip: stored or deflated, no encryption, no zip64 sizes.
    struct DirectEntry {
        uint64_t dataOffset = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc = 0;
        bool deflated = false;
    };
    // Checks the central and local headers of the entry at offset as minizip's open would; none
    // when anything is unusual, and minizip then opens the entry itself.
    std::optional<DirectEntry> InspectEntry(uint64_t offset);
    // Reads the direct entry into out (sized to it); false on any failure, leaving minizip's path
    // to report it.
    bool ReadDirect(const DirectEntry& entry, std::string& out);
    // Opens the current entry through minizip if that has not happened yet.
    int OpenThroughMinizip();
    bool ReadAt(uint64_t position, void* buffer, size_t n);

    void* handle = nullptr;  // unzFile
    void* io = nullptr;      // the read stream minizip owns
    uint64_t archiveSize = 0;
    std::string nameBuffer;
    std::optional<DirectEntry> direct;  // the open entry, until minizip has to open it
    bool minizipOpen = false;
    // One decompressor and input buffer for every entry read through this reader.
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor{nullptr, nullptr};
    std::string compressed;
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
