// File-system start-up: the logger, the cvars, and the resolution of the home, library and pak paths.
#include "filesystem/FileSystemLocal.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "framework/Errors.h"

namespace FS {

// Sets up the file system's paths and starts the first pak scan. Initialize resolves the home and
// library paths, builds the list of pak search paths from those that resolve, and then calls
// RefreshPaks. The accessors return references to the live global state, so callers see later
// changes without asking again.
Log::Logger fsLogger("fs", "[FS]", Log::Level::NOTICE);

Cvar::Cvar<std::string> fs_basepak("fs_basepak", "base pak to load", 0, DEFAULT_BASE_PAK);
Cvar::Cvar<std::string> fs_extrapaks("fs_extrapaks", "space-seperated list of paks to load in addition to the base pak", 0, "");
Cvar::Cvar<std::string> fs_pakprefixes("fs_pakprefixes", "prefixes to look for paks to load", 0, "");
Cvar::Cvar<bool> fs_legacypaks("fs_legacypaks", "also load lgys, ignoring version", 0, false);
Cvar::Cvar<int> fs_maxSymlinkDepth("fs_maxSymlinkDepth", "max depth of symlinks in zip paks (0 means disabled)", 0, 1);
Cvar::Cvar<bool> allowRemotePakDir("client.allowRemotePakDir", "Connect to servers that load game data from directories",
                                   Cvar::TEMPORARY, false);

std::string libPath;
std::vector<std::string> pakPaths;

// Splitting follows the command parser's rules, so words are separated just as command arguments
// are.
std::vector<std::string> SplitWords(std::string_view text) {
    return Cmd::Args(text).ArgVector();
}

namespace {
void CloseLoadedPakFiles() {
    for (LoadedPakInfo& pak : loadedPaks) {
        // LoadedPakInfo has no destructor that closes its descriptor. Directory paks hold -1 and
        // are skipped, and the reset keeps a second call from closing a number that may since
        // belong to another file.
        if (pak.fd != -1) close(pak.fd);
        pak.fd = -1;
    }
}
} // namespace

const std::string& GetHomePath() {
    return homePath;
}

const std::string& GetLibPath() {
    return libPath;
}

const std::vector<std::string>& GetPakPaths() {
    return pakPaths;
}

const std::vector<PakInfo>& GetAvailablePaks() {
    return availablePaks;
}

// Loading or clearing paks may reallocate the list, so keep a pak number rather than a pointer to
// an element.
const std::vector<LoadedPakInfo>& GetLoadedPaks() {
    return loadedPaks;
}

const FileMap& GetFileMap() {
    return fileMap;
}

const std::vector<MissingPak>& GetMissingPaks() {
    return missingPaks;
}

Log::Logger& GetLogger() {
    return fsLogger;
}

void Initialize(const std::string& home, const std::string& lib, const std::vector<std::string>& paths) {
    static bool exitHookInstalled = false;
    // A repeated Initialize must not register the handler again. Registered after loadedPaks is
    // constructed, it runs before that vector is destroyed.
    if (!exitHookInstalled) {
        std::atexit(CloseLoadedPakFiles);
        exitHookInstalled = true;
    }

    std::error_code err;
    // This must come before RealPath, which cannot resolve a home directory that does not exist
    // yet. The trailing "/" matters: only directories before the last one are created.
    RawPath::CreatePathTo(Path::Build(home, "pkg/"), err);
    if (err) Sys::Error("Could not create homepath: %s", err.message());

    std::string errorText;
    std::optional<std::string> resolved = RealPath(home, errorText);
    if (!resolved) Sys::Error("Invalid homepath: %s", errorText);
    homePath = *resolved;

    resolved = RealPath(lib, errorText);
    if (!resolved) Sys::Error("Invalid libpath: %s", errorText);
    libPath = *resolved;

    // Starting from an empty list lets a repeated call replace the old search paths.
    pakPaths.clear();
    for (size_t i = 0; i < paths.size(); i++) {
        resolved = RealPath(paths[i], errorText);
        if (!resolved) {
            // The library path's "pkg" comes first and need not exist.
            if (i != 0) fsLogger.Warn("Ignoring path %s: %s", paths[i], errorText);
            continue;
        }
        // Comparing resolved paths makes a directory and a symbolic link to it count once; the
        // first occurrence sets the order.
        if (std::find(pakPaths.begin(), pakPaths.end(), *resolved) == pakPaths.end()) pakPaths.push_back(*resolved);
    }

    fsLogger.Notice("Lib path: %s", libPath);
    fsLogger.Notice("Home path: %s", homePath);
    for (const std::string& path : pakPaths) fsLogger.Notice("Pak search path: %s", path);
    if (pakPaths.empty()) fsLogger.Warn("No pak search paths found");

    // The scan reads pakPaths, so it has to wait until the list is complete.
    RefreshPaks();
}

} // namespace FS
