// Shared by the filesystem folder's own files only: logger, cvars, error helpers and load internals.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "filesystem/FileSystem.h"
#include "framework/Cvar.h"
#include "framework/Log.h"

namespace FS {

extern Log::Logger fsLogger;

extern Cvar::Cvar<std::string> fs_basepak;
extern Cvar::Cvar<std::string> fs_extrapaks;
extern Cvar::Cvar<std::string> fs_pakprefixes;
extern Cvar::Cvar<bool> fs_legacypaks;
extern Cvar::Cvar<int> fs_maxSymlinkDepth;
extern Cvar::Cvar<bool> allowRemotePakDir;

constexpr const char* DEFAULT_BASE_PAK = "ashgrove";

// Each sets err, or throws when err is FS::throws.
void SetErrnoError(std::error_code& err, int errnoValue);
void SetError(std::error_code& err, int code, const std::error_category& category);
void SetFilesystemError(std::error_code& err, filesystem_error code, std::string_view path);
void SetFilesystemError(std::error_code& err, filesystem_error code);
void SetMinizipError(std::error_code& err, int result);
void ClearError(std::error_code& err);
// Keeps an open descriptor only when it is not a directory; otherwise closes it and sets err
// (EISDIR, or what fstat failed with). True when kept.
bool KeepIfNotDirectory(int fd, std::error_code& err);
// True when err is the throwing sentinel.
inline bool IsThrows(const std::error_code& err) { return &err == &throws; }

// (pak name, file path) pairs that DELETED lists hide.
struct DeletedHash {
    std::size_t operator()(const std::pair<std::string, std::string>& entry) const {
        return std::hash<std::string>()(entry.first) ^ std::hash<std::string>()(entry.second);
    }
};
using DeletedSet = std::unordered_set<std::pair<std::string, std::string>, DeletedHash>;
extern DeletedSet deletedFiles;

bool IsDeleted(const PakInfo& pak, std::string_view path);

// Splits a space-separated cvar value with the command tokenizer.
std::vector<std::string> SplitWords(std::string_view text);

// The available list, filled by the scan of Initialize and RefreshPaks.
void FindPaks(const std::string& searchPath, const std::string& subdir);
void AddPak(PakType type, const std::string& relativeName, const std::string& searchPath);

// One non-blank line of a DEPS or DELETED list: the first word and the verbatim rest after it.
struct PakListLine {
    int number;          // from 1; blank lines count
    std::string first;
    std::string rest;    // after the whitespace run that follows the first word
};
std::vector<PakListLine> SplitPakList(std::string_view text);
// DEPS: "name [version]" with valid names; none for a malformed line.
std::optional<std::pair<std::string, std::string>> ParseDependency(const PakListLine& line);
// DELETED: "pakname path" with a valid name and path; none for a malformed line.
std::optional<std::pair<std::string, std::string>> ParseDeletedEntry(const PakListLine& line);

} // namespace FS
