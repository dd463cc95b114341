// The file system: search paths, paks and the file map, home-path and raw files, legacy handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/Sprintf.h"
#include "framework/CommandSystem.h"
#include "framework/Log.h"

namespace FS {

// ---- Error reporting ----
// Pass as the error argument to make an operation throw instead of reporting.
extern std::error_code throws;

enum class filesystem_error {
    invalid_filename = 1,
    no_such_file = 2,
    no_such_directory = 3,
    wrong_pak_checksum = 4,
    missing_dependency = 5,
    io_error = 6,
};
const std::error_category& filesystem_category();
// minizip's result codes ("unzip").
const std::error_category& minizip_category();

// A "filesystem" error that names a path; what() is "message [path]".
class filesystem_exception : public std::system_error {
public:
    filesystem_exception(filesystem_error error, std::string path);
    const char* what() const noexcept override { return text.c_str(); }
    const std::string& path() const { return filePath; }
private:
    std::string filePath;
    std::string text;
};

// ---- Path strings (pure, "/" only) ----
namespace Path {
std::string Build(std::string_view base, std::string_view path);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);
std::string Extension(std::string_view path);
std::string StripExtension(std::string_view path);
// The one rule for relative paths from users, modules, servers and pak listings.
bool IsValid(std::string_view path, bool allowDir);
} // namespace Path

// ---- Paks ----
enum class PakType { ZIP = 0, DIR = 1 };

struct PakInfo {
    std::string name;
    std::string version;                  // empty for legacy paks
    std::optional<uint32_t> checksum;     // from the file name
    PakType type = PakType::ZIP;
    std::string path;                     // absolute; directories end with "/"
};

struct LoadedPakInfo : PakInfo {
    std::optional<uint32_t> realChecksum; // archives only (legacy archives: 0)
    int64_t timestamp = 0;                // nanoseconds since the epoch; 0 for directories
    int fd = -1;                          // open archive, -1 for directories
    std::string pathPrefix;
};

// Parses name_version[_checksum].vsk, name_version.vskdir/, name.lgy, name.lgydir/; false otherwise.
bool ParsePakName(std::string_view filename, std::string& name, std::string& version, std::optional<uint32_t>& checksum);
std::string MakePakName(std::string_view name, std::string_view version, std::optional<uint32_t> checksum = std::nullopt);
// Debian upstream-version ordering; only the sign counts.
int VersionCmp(std::string_view a, std::string_view b);
// Ordering of the available list: name, version, checksum (larger first, none last), DIR before ZIP.
bool PakLess(const PakInfo& a, const PakInfo& b);

struct FileMapEntry {
    int pak;            // index into loadedPaks
    uint64_t offset;    // central-directory offset of the zip entry; 0 for directory paks
};
struct NoCaseHash { std::size_t operator()(std::string_view text) const; };
struct NoCaseEqual { bool operator()(std::string_view a, std::string_view b) const; };
using FileMap = std::unordered_map<std::string, FileMapEntry, NoCaseHash, NoCaseEqual>;

struct MissingPak {
    std::string name;
    std::string version;
    std::optional<uint32_t> checksum;
};

// ---- The state, read-only ----
// The resolved home and library paths, the pak search paths, the paks found and loaded (index = pak
// number) and where each loaded file lives; all change only through the calls below.
const std::string& GetHomePath();
const std::string& GetLibPath();
const std::vector<std::string>& GetPakPaths();
const std::vector<PakInfo>& GetAvailablePaks();
const std::vector<LoadedPakInfo>& GetLoadedPaks();
const FileMap& GetFileMap();
const std::vector<MissingPak>& GetMissingPaks();
// The file system's logger ("[FS]"), for the module host's file calls.
Log::Logger& GetLogger();

// ---- Global state ----
// The same state as the accessors above give; new code reads it through them.
extern std::string homePath;
extern std::string libPath;
extern std::vector<std::string> pakPaths;
extern std::vector<PakInfo> availablePaks;     // sorted with PakLess
extern std::vector<LoadedPakInfo> loadedPaks;  // load order; index = pak number
extern FileMap fileMap;
extern std::vector<MissingPak> missingPaks;

// Resolves the paths (fatal when home or lib path fail), logs them and scans for paks.
void Initialize(const std::string& homePath, const std::string& libPath, const std::vector<std::string>& pakPaths);

// Rescans the pak search paths.
void RefreshPaks();
// Whether scans also take legacy paks (fs_legacypaks).
bool LegacyPaksOn();
// Lookups in availablePaks; null when none. The two first try the fs_pakprefixes prefixes first.
const PakInfo* FindPak(std::string_view name);
const PakInfo* FindPak(std::string_view name, std::string_view version);
const PakInfo* FindPak(std::string_view name, std::string_view version, uint32_t checksum);
const PakInfo* FindPakNoPrefix(std::string_view name);
const PakInfo* FindPakNoPrefix(std::string_view name, std::string_view version);

// ---- Open files ----
enum openMode_t { MODE_READ = 0, MODE_WRITE = 1, MODE_APPEND = 2, MODE_EDIT = 3 };

// Owns one stdio stream; the destructor closes it and ignores errors.
class File {
public:
    File() = default;
    explicit File(FILE* stream_) : stream(stream_) {}
    File(File&& other) noexcept : stream(other.stream), writeError(other.writeError) {
        other.stream = nullptr;
        other.writeError = 0;
    }
    File& operator=(File&& other) noexcept;
    ~File();

    explicit operator bool() const { return stream != nullptr; }
    FILE* GetHandle() const { return stream; }

    // Size from fstat; 0 on error.
    uint64_t Length(std::error_code& err = throws) const;
    // Up to length bytes; end of file is not an error.
    size_t Read(void* buffer, size_t length, std::error_code& err = throws) const;
    // All bytes or an error.
    void Write(const void* data, size_t length, std::error_code& err = throws) const;
    std::string ReadAll(std::error_code& err = throws) const;
    // The rest of this file into dest, 64 KiB at a time.
    void CopyTo(const File& dest, std::error_code& err = throws) const;
    void Close(std::error_code& err = throws);
    // The errno of the first write through Write that failed; 0 when none did.
    int WriteError() const { return writeError; }

private:
    FILE* stream = nullptr;
    // Like the stream's own error flag, kept by writes through a const handle.
    mutable int writeError = 0;
};

// Iterates over a listing: for (const std::string& name : range).
template <typename Range> class RangeIterator {
public:
    RangeIterator() = default;
    explicit RangeIterator(Range* range_) : range(range_) {}
    const std::string& operator*() const { return range->Current(); }
    const std::string* operator->() const { return &range->Current(); }
    RangeIterator& operator++() {
        if (!range->Advance(throws)) range = nullptr;
        return *this;
    }
    bool operator==(const RangeIterator& other) const { return range == other.range; }
private:
    Range* range = nullptr;
};

// ---- Absolute paths (no validation) ----
namespace RawPath {
class DirectoryRange {
public:
    using iterator = RangeIterator<DirectoryRange>;
    iterator begin() { return empty() ? iterator() : iterator(this); }
    iterator end() { return iterator(); }
    bool empty() const { return !handle; }
    const std::string& Current() const { return current; }
    // Moves to the next entry; false (and an empty range) at the end or on error.
    bool Advance(std::error_code& err);
private:
    friend DirectoryRange ListFiles(std::string_view path, std::error_code& err);
    std::shared_ptr<void> handle;   // the DIR*, closed with the last copy
    std::string path;
    std::string current;
};

class RecursiveDirectoryRange {
public:
    using iterator = RangeIterator<RecursiveDirectoryRange>;
    iterator begin() { return empty() ? iterator() : iterator(this); }
    iterator end() { return iterator(); }
    bool empty() const { return levels.empty(); }
    const std::string& Current() const { return current; }
    bool Advance(std::error_code& err);
private:
    friend RecursiveDirectoryRange ListFilesRecursive(std::string_view path, std::error_code& err);
    std::string root;
    std::string current;
    std::vector<DirectoryRange> levels;
    std::vector<std::pair<uint64_t, uint64_t>> visited;   // (device, inode) of entered directories
};

bool FileExists(std::string_view path);
File OpenMode(std::string_view path, openMode_t mode, std::error_code& err = throws);
File OpenRead(std::string_view path, std::error_code& err = throws);
File OpenWrite(std::string_view path, std::error_code& err = throws);
// Creates every missing directory before the last "/" (mode 0700).
void CreatePathTo(std::string_view path, std::error_code& err = throws);
void DeleteFile(std::string_view path, std::error_code& err = throws);
// rename, else a copy written through a temporary file (below), and a delete.
void MoveFile(std::string_view dest, std::string_view src, std::error_code& err = throws);
// Later of mtime and ctime, whole seconds, as nanoseconds since the epoch.
int64_t FileTimestamp(std::string_view path, std::error_code& err = throws);
// Valid names only; entries that are not regular files end with "/".
DirectoryRange ListFiles(std::string_view path, std::error_code& err = throws);
// Names relative to path, each directory before its contents; a directory reached twice is not entered again.
RecursiveDirectoryRange ListFilesRecursive(std::string_view path, std::error_code& err = throws);

// Files that replace their target only when complete: the data goes to TemporaryName(target), in the
// target's folder, and CommitTemporary renames it over the target. Until then the target keeps its content;
// any failure deletes the temporary file and leaves the target as it was.
std::string TemporaryName(std::string_view target);
// Opens TemporaryName(target) with truncation, creating missing folders; an owner-only file is made afresh
// with mode 0600.
File OpenTemporary(std::string_view target, std::error_code& err = throws, bool ownerOnly = false);
// Closes the file and renames it over the target. A failed earlier write, close or rename is the error, with
// the system's text; the temporary file is then deleted.
void CommitTemporary(File& file, std::string_view target, std::error_code& err = throws);
// Closes the file and deletes TemporaryName(target).
void AbandonTemporary(File& file, std::string_view target, std::error_code& err = throws);
// A whole file through the three above.
void WriteFile(std::string_view target, const void* data, size_t length, std::error_code& err = throws);
} // namespace RawPath

// Absolute path without symbolic links, or none with the system's error text.
std::optional<std::string> RealPath(std::string_view path, std::string& errorText);

// ---- Relative paths below homePath (validated with Path::IsValid) ----
namespace HomePath {
bool FileExists(std::string_view path);
File OpenMode(std::string_view path, openMode_t mode, std::error_code& err = throws);
File OpenRead(std::string_view path, std::error_code& err = throws);
File OpenWrite(std::string_view path, std::error_code& err = throws);
File OpenAppend(std::string_view path, std::error_code& err = throws);
void DeleteFile(std::string_view path, std::error_code& err = throws);
void MoveFile(std::string_view dest, std::string_view src, std::error_code& err = throws);
// Logs a failure at notice level instead of reporting it.
void TryMoveFile(std::string_view dest, std::string_view src);
// The RawPath calls for files that replace their target when complete, on relative paths.
File OpenTemporary(std::string_view path, std::error_code& err = throws);
void CommitTemporary(File& file, std::string_view path, std::error_code& err = throws);
void AbandonTemporary(File& file, std::string_view path, std::error_code& err = throws);
void WriteFile(std::string_view path, const void* data, size_t length, std::error_code& err = throws);
int64_t FileTimestamp(std::string_view path, std::error_code& err = throws);
RawPath::DirectoryRange ListFiles(std::string_view path, std::error_code& err = throws);
RawPath::RecursiveDirectoryRange ListFilesRecursive(std::string_view path, std::error_code& err = throws);
Cmd::CompletionResult CompleteFilename(std::string_view prefix, std::string_view root, std::string_view extension, bool allowSubdirs, bool stripExtension);
} // namespace HomePath

// ---- Files of the loaded paks ----
namespace PakPath {
// Loads the pak (and its DEPS when asked); a failed load leaves nothing of it (or its dependencies) mounted.
void LoadPak(const PakInfo& pak, std::optional<uint32_t> expectedChecksum = std::nullopt, std::string_view pathPrefix = "",
             bool loadDeps = true, std::error_code& err = throws);
// Unloads everything and rescans the pak search paths.
void ClearPaks();

std::string ReadFile(std::string_view path, std::error_code& err = throws);
// Copies the file to dest's position (zip symlink entries as they are); always throws on failure.
void CopyFile(std::string_view path, const File& dest);
bool FileExists(std::string_view path);
const LoadedPakInfo* LocateFile(std::string_view path);
// Names below dir (case-sensitive prefix), relative to it, in the file map's order; files only.
std::vector<std::string> ListFiles(std::string_view dir);
std::vector<std::string> ListFilesRecursive(std::string_view dir);
Cmd::CompletionResult CompleteFilename(std::string_view prefix, std::string_view root, std::string_view extension);
} // namespace PakPath

} // namespace FS

// ---- Base and server pak sets ----
// Newest pak of that name with its dependencies; a warning and false when absent or failing.
bool FS_LoadPak(std::string_view name);
// fs_extrapaks, then fs_basepak (falling back to "ashgrove"); fatal when impossible.
void FS_LoadBasePaks();
// Loads exactly the listed pak file names; true when none is missing (see FS::missingPaks). May drop.
bool FS_LoadServerPaks(std::string_view paks, bool isDemo);

// ---- Legacy file handles (slot 0 means no handle) ----
constexpr int MAX_FILE_HANDLES = 64;
constexpr int MAX_LEGACY_FILE_SIZE = 1000000000;

struct fileHandleData_t {
    bool inUse = false;
    bool fromPak = false;
    std::optional<std::string> commitTarget;  // absolute target; the stream writes target + ".tmp"
    int ownerId = 0;                          // 0 engine, 1 cgame, 2 sgame
    bool flushEachWrite = false;
    FS::File stream;
    std::string pakContents;
    uint64_t readPos = 0;
};
extern fileHandleData_t FS_handleTable[MAX_FILE_HANDLES];

// Calls of the module host on the handle table; each handle must be one in use, or they drop.
// Opens a file below the home path into a free handle with no owner; 0 and err when it fails.
int FS_OpenHomeHandle(const std::string& path, FS::openMode_t mode, std::error_code& err);
int FS_HandleOwner(int handle);
void FS_SetHandleOwner(int handle, int owner);
// With it on, each write is flushed at once.
void FS_SetFlushEachWrite(int handle, bool on);
// The whole length of the handle's file, and what a read from the current position can still return.
uint64_t FS_HandleLength(int handle, std::error_code& err);
uint64_t FS_HandleBytesLeft(int handle);

// Lowest free slot from 1; drops "FS_AllocHandle: none free".
int FS_AllocHandle();
int FS_FOpenFileRead(const char* path, int* handle);
int FS_FOpenFileWrite(const char* path, bool viaTemporary = false);
// The same without the notice: 0 with the notice's text in failure.
int FS_FOpenFileWrite(const char* path, bool viaTemporary, std::string& failure);
int FS_Read(void* buffer, int length, int handle);
int FS_Write(const void* buffer, int length, int handle);
void FS_PrintfText(int handle, std::string_view text);
template <typename... Args> void FS_Printf(int handle, const char* format, const Args&... args) {
    FS_PrintfText(handle, Str::Sprintf(format, args...));
}
// Origins: 0 current, 1 end, 2 start.
int FS_Seek(int handle, int64_t offset, int origin);
int FS_FTell(int handle);
int FS_FCloseFile(int handle);
// The same without the notice: -1 with the notice's text in failure.
int FS_FCloseFile(int handle, std::string& failure);
// Closes without committing: a write through ".tmp" is deleted and its target keeps its content.
void FS_AbandonFile(int handle);
int FS_Delete(const char* path);
void FS_CheckHandle(int handle, bool forWriting);
void FS_CheckHandleOwner(int handle, int owner);
void FS_CloseAllOwnerHandles(int owner);

// ---- Whole-file calls of the renderer's import table ----
int FS_ReadFile(const char* path, void** buffer);
void FS_FreeFile(void* buffer);
char** FS_GetFileList(const char* dir, const char* extension, int* count);
void FS_FreeFileList(char** list);
// Through a temporary file; false (after the notice) when the target kept its old content.
bool FS_WriteFile(const char* path, const void* buffer, int length);
