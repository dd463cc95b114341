// Pak loading: indexing archives and directories into the file map, checksums, DELETED and DEPS.
#include "filesystem/FileSystemLocal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include "filesystem/ZipReader.h"
#include "framework/Errors.h"

namespace FS {

// Mounts paks by appending a record to loadedPaks, mapping file names to that record's index,
// comparing checksums and then applying the DELETED and DEPS lists. PakPath::LoadPak is the way
// in: it notes the sizes of the shared tables, runs LoadPakInternal and rolls everything back on
// failure. LoadPakInternal and LoadDependencies call each other, so one call can mount a whole
// tree of paks. The index into loadedPaks ties fileMap and sharedReaders to the records, which is
// why records are added and removed at the back.
std::vector<LoadedPakInfo> loadedPaks;
FileMap fileMap;
// Pairs of pak name and path. An entry affects paks indexed after it was added; names already in
// fileMap stay.
DeletedSet deletedFiles;

namespace {

constexpr const char* DELETED_LIST = "DELETED";
constexpr const char* DEPS_LIST = "DEPS";

// DELETED entries in insertion order, so that a failed load can take back exactly its own.
std::vector<std::pair<std::string, std::string>> deletedJournal;

// Indexed like loadedPaks; empty for directories and after an error.
std::vector<std::unique_ptr<ZipFile>> sharedReaders;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Where the two lists were found. For an archive the value is the entry's offset; for a directory
// it is 0 and just marks that the file exists.
struct ListPositions {
    std::optional<uint64_t> deleted;
    std::optional<uint64_t> deps;
};

// Undoes everything loaded since the snapshot: a failed pak must not stay mounted.
void Rollback(size_t paksBefore, size_t deletedBefore) {
    // Removing the new entries restores the old map exactly, because MapFile does not replace an
    // entry that an earlier pak put there.
    for (auto it = fileMap.begin(); it != fileMap.end();) {
        if (static_cast<size_t>(it->second.pak) >= paksBefore) it = fileMap.erase(it);
        else ++it;
    }
    while (deletedJournal.size() > deletedBefore) {
        deletedFiles.erase(deletedJournal.back());
        deletedJournal.pop_back();
    }
    // The readers were opened on the descriptors closed below, so they go first.
    if (sharedReaders.size() > paksBefore) sharedReaders.resize(paksBefore);
    while (loadedPaks.size() > paksBefore) {
        // A descriptor of -1 means there is nothing to close: a directory, or an archive that
        // failed to open.
        if (loadedPaks.back().fd != -1) close(loadedPaks.back().fd);
        loadedPaks.pop_back();
    }
}

void MapFile(const std::string& name, int pakNumber, uint64_t offset) {
    const LoadedPakInfo& pak = loadedPaks[pakNumber];
    if (IsDeleted(pak, name)) {
        Log::Debug("Ignoring deleted file %s from %s", name, pak.path);
        return;
    }
    // emplace leaves an existing key alone, so the pak loaded first keeps a name that several paks
    // contain. Load order is therefore search order.
    fileMap.emplace(name, FileMapEntry{pakNumber, offset});
}

void IndexDirPak(int pakNumber, std::string_view prefix, bool legacy, ListPositions& lists, std::error_code& err) {
    std::string path = loadedPaks[pakNumber].path;
    RawPath::RecursiveDirectoryRange range = RawPath::ListFilesRecursive(path, err);
    if (err || range.empty()) return;
    do {
        const std::string& name = range.Current();
        // The lists are tested before the prefix, so they are found even when the load is limited
        // to a subdirectory. In a legacy pak these names are ordinary files.
        if (!legacy && name == DELETED_LIST) {
            lists.deleted = 0;
        } else if (!legacy && name == DEPS_LIST) {
            lists.deps = 0;
        } else if (name.back() != '/' && StartsWith(name, prefix)) {
            // The offset has no use for a directory: ReadFile and CopyFile open such files by
            // path.
            MapFile(name, pakNumber, 0);
        }
    } while (range.Advance(err));
}

// The whole content of DELETED or DEPS: an archive entry (no symlink resolution) or a file of the directory.
std::string ReadList(int pakNumber, ZipFile* zip, uint64_t offset, const char* listName, std::error_code& err) {
    // LoadPakInternal passes a null zip for a directory, and the offset is then ignored.
    if (!zip) {
        File file = RawPath::OpenRead(Path::Build(loadedPaks[pakNumber].path, listName), err);
        if (err) return "";
        return file.ReadAll(err);
    }
    zip->OpenFile(offset, err);
    if (err) return "";
    ZipEntryInfo info = zip->GetEntryInfo(err);
    if (err) return "";
    // The size comes from the archive itself, so it goes through CheckEntrySize before ReadEntry
    // is told to read that much.
    zip->CheckEntrySize(info, err);
    if (err) return "";
    return zip->ReadEntry(info.uncompressedSize, err);
}

void ApplyDeletedList(int pakNumber, std::string_view text) {
    std::string listPath = Path::Build(loadedPaks[pakNumber].path, DELETED_LIST);
    for (const PakListLine& line : SplitPakList(text)) {
        auto entry = ParseDeletedEntry(line);
        if (!entry) {
            fsLogger.Warn("Invalid deleted file list specification on line %d in %s", line.number, listPath);
            continue;
        }
        fsLogger.Debug("Deleted file %s from %s in %s", entry->second, entry->first, loadedPaks[pakNumber].path);
        // Just the entries that are new to the set are journaled. If an earlier pak already listed
        // the same pair, rolling back this pak must not remove it. insert copies the pair, so it
        // can be moved into the journal afterwards.
        if (deletedFiles.insert(*entry).second) deletedJournal.push_back(std::move(*entry));
    }
}

// Declared ahead because LoadDependencies and LoadPakInternal call each other.
void LoadPakInternal(const PakInfo& pak, std::optional<uint32_t> expectedChecksum, std::string_view prefix, bool loadDeps,
                     std::error_code& err);

void LoadDependencies(int pakNumber, std::string_view text, std::string_view prefix, std::error_code& err) {
    std::string listPath = Path::Build(loadedPaks[pakNumber].path, DEPS_LIST);
    for (const PakListLine& line : SplitPakList(text)) {
        auto dep = ParseDependency(line);
        if (!dep) {
            fsLogger.Warn("Invalid dependency specification on line %d in %s", line.number, listPath);
            continue;
        }
        const auto& [name, version] = *dep;
        const PakInfo* found = version.empty() ? FindPak(name) : FindPak(name, version);
        if (!found) {
            if (version.empty()) {
                fsLogger.Warn("Could not find pak '%s' required by '%s'", name, loadedPaks[pakNumber].path);
            } else {
                fsLogger.Warn("Could not find pak '%s' with version '%s' required by '%s'", name, version, loadedPaks[pakNumber].path);
            }
            // One dependency that can't be found fails the whole load, while a malformed line
            // above costs only a warning.
            SetFilesystemError(err, filesystem_error::missing_dependency);
            return;
        }
        // A copy, so that the nested loads do not depend on the record FindPak points to.
        PakInfo depInfo = *found;
        // Dependencies inherit the prefix and load their own dependencies in turn. No checksum is
        // expected from outside, but one carried by the file name is still compared.
        LoadPakInternal(depInfo, std::nullopt, prefix, true, err);
        if (err) return;
    }
    ClearError(err);
}

void OpenArchive(int pakNumber, std::error_code& err) {
    int fd = open(loadedPaks[pakNumber].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        SetErrnoError(err, errno);
        return;
    }
    // Opening a directory read-only succeeds, so the kind of file is checked afterwards. The
    // descriptor enters the record only when it is kept; from then on Rollback or ClearPaks closes
    // it.
    if (!KeepIfNotDirectory(fd, err)) return;
    loadedPaks[pakNumber].fd = fd;
    ClearError(err);
}

// Indexes one pak, compares its checksums, applies DELETED and then loads DEPS. On an error it
// returns at once and leaves what it has added, including dependencies already mounted;
// PakPath::LoadPak takes all of it back.
void LoadPakInternal(const PakInfo& pak, std::optional<uint32_t> expectedChecksum, std::string_view prefix, bool loadDeps,
                     std::error_code& err) {
    for (const LoadedPakInfo& loaded : loadedPaks) {
        // A pak counts as loaded if its earlier prefix covers the new one. Loaded with "", it
        // covers "scripts/"; loaded with "scripts/", it does not cover "", and the pak is indexed
        // again under a second record.
        if (loaded.path == pak.path && StartsWith(prefix, loaded.pathPrefix)) {
            ClearError(err);
            return;
        }
    }

    bool legacy = pak.version.empty();
    if (pak.type == PakType::DIR) fsLogger.Notice(legacy ? "Loading legacy pakdir '%s'..." : "Loading pakdir '%s'...", pak.path);
    else fsLogger.Notice(legacy ? "Loading legacy pak '%s'..." : "Loading pak '%s'...", pak.path);

    // An index and not a reference: loading dependencies appends to loadedPaks, which can move the
    // records.
    int pakNumber = static_cast<int>(loadedPaks.size());
    LoadedPakInfo record;
    static_cast<PakInfo&>(record) = pak;
    record.pathPrefix = std::string(prefix);
    // The record is in place before any dependency loads, so paks that depend on each other meet
    // the test at the top and the recursion ends.
    loadedPaks.push_back(std::move(record));

    // Directories get an empty slot too, which keeps both vectors indexed alike.
    sharedReaders.resize(loadedPaks.size());

    ListPositions lists;
    ZipFile* zip = nullptr;
    if (pak.type == PakType::DIR) {
        IndexDirPak(pakNumber, prefix, legacy, lists, err);
        if (err) return;
    } else {
        OpenArchive(pakNumber, err);
        if (err) return;
        // The reader that indexes the archive stays open for later reads.
        sharedReaders[pakNumber] = std::make_unique<ZipFile>();
        zip = sharedReaders[pakNumber].get();
        zip->Open(loadedPaks[pakNumber].fd, err);
        if (err) return;
        uint32_t checksum = 0;
        IndexZipPak(*zip, pakNumber, checksum, prefix, legacy, lists.deleted, lists.deps, err);
        if (err) return;
        loadedPaks[pakNumber].realChecksum = legacy ? 0 : checksum;
        loadedPaks[pakNumber].timestamp = RawPath::FileTimestamp(pak.path, err);
        if (err) return;
    }

    // Legacy paks stop here: their lists are not looked for and no checksum is compared.
    if (legacy) {
        ClearError(err);
        return;
    }

    // This reference is used only before LoadDependencies, which can move the record it points
    // into.
    const std::optional<uint32_t>& real = loadedPaks[pakNumber].realChecksum;
    // Optionals are compared, so an absent real checksum differs from an expected one and the pak
    // is refused.
    if (expectedChecksum && real != expectedChecksum) {
        SetFilesystemError(err, filesystem_error::wrong_pak_checksum, pak.path);
        return;
    }
    // The checksum a name carries is a claim about the content: a pak that breaks it is refused, not mounted.
    if (pak.checksum && real != pak.checksum) {
        fsLogger.Warn("Pak checksum doesn't match filename: %s", pak.path);
        SetFilesystemError(err, filesystem_error::wrong_pak_checksum, pak.path);
        return;
    }

    // DELETED comes before DEPS so that a pak can hide files of the dependencies it is about to
    // load. Its own files are already mapped and are not affected.
    if (lists.deleted) {
        std::string text = ReadList(pakNumber, zip, *lists.deleted, DELETED_LIST, err);
        if (err) return;
        ApplyDeletedList(pakNumber, text);
    }
    if (lists.deps && loadDeps) {
        std::string text = ReadList(pakNumber, zip, *lists.deps, DEPS_LIST, err);
        if (err) return;
        LoadDependencies(pakNumber, text, prefix, err);
        if (err) return;
    }
    ClearError(err);
}

} // namespace

// Folds case exactly as NoCaseEqual does, because keys that compare equal must hash alike. Only A
// to Z are folded; other bytes count as they are.
std::size_t NoCaseHash::operator()(std::string_view text) const {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return std::hash<std::string>()(lower);
}

bool NoCaseEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

ZipFile* SharedZipReader(int pakNumber, std::error_code& err) {
    ClearError(err);
    // Null with err clear is not a failure: it tells the caller to open a reader of its own. A
    // reader holds the state of its current entry, so the shared ones are kept to the main thread.
    if (!Sys::OnMainThread() || loadedPaks[pakNumber].type != PakType::ZIP) return nullptr;
    std::unique_ptr<ZipFile>& reader = sharedReaders[pakNumber];
    if (!reader) {
        auto fresh = std::make_unique<ZipFile>();
        fresh->Open(loadedPaks[pakNumber].fd, err);
        if (err) return nullptr;
        // Stored only once opened, so after a failed open the slot stays empty and the next call
        // tries again.
        reader = std::move(fresh);
    }
    return reader.get();
}

void ResetSharedZipReader(int pakNumber) {
    // The slot is emptied but kept; the next SharedZipReader call for this pak opens a new reader
    // on the same descriptor.
    if (static_cast<size_t>(pakNumber) < sharedReaders.size()) sharedReaders[pakNumber].reset();
}

bool IsDeleted(const PakInfo& pak, std::string_view path) {
    // The version plays no part: an entry hides the path in every version of the named pak.
    return deletedFiles.count({pak.name, std::string(path)}) != 0;
}

// Walks the archive once to map its files, note the offsets of the two lists and build the pak
// checksum from the CRCs stored in the entries. No file content is unpacked for this.
void IndexZipPak(ZipFile& zip, int pakNumber, uint32_t& checksum, std::string_view prefix, bool legacy,
                 std::optional<uint64_t>& deletedOffset, std::optional<uint64_t>& depsOffset, std::error_code& err) {
    checksum = static_cast<uint32_t>(crc32(0, nullptr, 0));
    uint64_t count = zip.NumEntries(err);
    // An archive without entries ends here with the starting checksum, 0.
    if (err || count == 0) return;
    for (bool more = zip.GoToFirstEntry(err); more; more = zip.GoToNextEntry(err)) {
        ZipEntryInfo info = zip.GetEntryInfo(err);
        if (err) return;
        const std::string& name = info.name;
        bool isList = !legacy && (name == DELETED_LIST || name == DEPS_LIST);
        if (!isList && !StartsWith(name, prefix)) continue;
        if (!name.empty() && name.back() == '/') continue;
        if (!Path::IsValid(name, false)) {
            fsLogger.Warn("Invalid filename '%s' in pak '%s'", name, loadedPaks[pakNumber].path);
            continue;
        }
        uint64_t offset = zip.GetEntryOffset();
        if (!legacy) {
            // The top bit is flipped for a symlink, so a link and a plain file with the same
            // content give different checksums: 0x00000001 becomes 0x80000001.
            uint32_t crc = info.crc ^ (info.IsSymlink() ? 0x80000000u : 0);
            // The bytes are laid out lowest first by hand, so the result does not depend on the
            // machine's byte order: 0x12345678 is fed as 78 56 34 12.
            unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                      static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
            // Each entry continues the CRC of those before it, so the order of entries in the
            // archive matters. Entries skipped above do not count; the two lists do, although they
            // are not mapped.
            checksum = static_cast<uint32_t>(crc32(checksum, bytes, 4));
            if (name == DELETED_LIST) {
                deletedOffset = offset;
                continue;
            }
            if (name == DEPS_LIST) {
                depsOffset = offset;
                continue;
            }
        }
        MapFile(name, pakNumber, offset);
    }
}

namespace PakPath {

void LoadPak(const PakInfo& pak, std::optional<uint32_t> expectedChecksum, std::string_view pathPrefix, bool loadDeps,
             std::error_code& err) {
    // These sizes are the snapshot: both tables only grow during a load, so whatever lies beyond
    // them belongs to this call.
    size_t paksBefore = loadedPaks.size();
    size_t deletedBefore = deletedJournal.size();
    // A copy: the caller may pass a record of loadedPaks, which the load appends to.
    const PakInfo info = pak;
    // Errors arrive in two ways, as an exception or in err, and both must lead to the rollback.
    try {
        LoadPakInternal(info, expectedChecksum, pathPrefix, loadDeps, err);
    } catch (...) {
        Rollback(paksBefore, deletedBefore);
        throw;
    }
    if (err) Rollback(paksBefore, deletedBefore);
}

void ClearPaks() {
    fsLogger.Verbose("^5Unloading all paks");
    deletedFiles.clear();
    deletedJournal.clear();
    // The readers go before the descriptors they were opened on are closed below.
    sharedReaders.clear();
    fileMap.clear();
    for (LoadedPakInfo& pak : loadedPaks) {
        if (pak.fd != -1) close(pak.fd);
    }
    loadedPaks.clear();
    RefreshPaks();
}

} // namespace PakPath
} // namespace FS
