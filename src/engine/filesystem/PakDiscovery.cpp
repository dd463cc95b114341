// Pak discovery: the scan of the pak search paths and the lookups in the sorted list of available paks.
#include "filesystem/FileSystemLocal.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace FS {

// Fills availablePaks by walking the directories of pakPaths and parsing the names found, then
// answers lookups by binary search. The lookups rely on the order made by PakLess: by name, then
// rising version, then falling checksum with paks that have none last. AddPak only appends, so a
// sort must follow FindPaks before anything is looked up. The returned pointers point into the
// vector, and a refresh makes them invalid.
std::vector<PakInfo> availablePaks;

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test guards the subtraction, which would wrap for a text shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

using DirectoryIds = std::set<std::pair<uint64_t, uint64_t>>;

// False when the directory was already scanned (a symbolic-link cycle or a second link to it).
bool FirstVisit(const std::string& path, DirectoryIds& visited) {
    struct stat st;
    // A path that stat can't query is skipped like one already seen. Device and inode identify the
    // directory, so two paths that lead to it give the same pair.
    if (stat(path.c_str(), &st) != 0) return false;
    return visited.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)).second;
}

// subdir is kept apart from searchPath because it becomes part of the pak name that AddPak parses.
// The pak directory suffixes must be tested before the plain "/", or such directories would be
// walked as ordinary folders.
void ScanDirectory(const std::string& searchPath, const std::string& subdir, bool legacy, DirectoryIds& visited) {
    std::string dirPath = Path::Build(searchPath, subdir);
    if (!FirstVisit(dirPath, visited)) return;
    try {
        for (const std::string& entry : RawPath::ListFiles(dirPath, throws)) {
            std::string relative = Path::Build(subdir, entry);
            if (EndsWith(entry, ".vsk")) {
                AddPak(PakType::ZIP, relative, searchPath);
            } else if (EndsWith(entry, ".vskdir/")) {
                AddPak(PakType::DIR, relative, searchPath);
            } else if (legacy && EndsWith(entry, ".lgy")) {
                AddPak(PakType::ZIP, relative, searchPath);
            } else if (legacy && EndsWith(entry, ".lgydir/")) {
                AddPak(PakType::DIR, relative, searchPath);
            } else if (EndsWith(entry, "/")) {
                ScanDirectory(searchPath, relative, legacy, visited);
            } else {
                fsLogger.Verbose("Ignoring file: %s", entry);
            }
        }
    } catch (const std::system_error&) {
        // An unreadable directory is skipped; the parent goes on with its next entry.
    }
}

// Upper bound of (name, version) in the sorted list.
std::vector<PakInfo>::const_iterator UpperBound(std::string_view name, std::optional<std::string_view> version) {
    // The 0 is a dummy, as the lambda takes its key from the captured name and version. Given
    // versions 1.0 and 1.2 of a name, a search for 1.0 stops at 1.2, and one without version stops
    // after 1.2, so the element before the result is the match.
    return std::upper_bound(availablePaks.begin(), availablePaks.end(), 0, [&](int, const PakInfo& pak) {
        if (int c = name.compare(pak.name)) return c < 0;
        return version && VersionCmp(*version, pak.version) < 0;
    });
}

} // namespace

void FindPaks(const std::string& searchPath, const std::string& subdir) {
    // Visited directories are remembered for one call only, so a directory reached from two search
    // paths is scanned for each.
    DirectoryIds visited;
    ScanDirectory(searchPath, subdir, fs_legacypaks.Get(), visited);
}

void AddPak(PakType type, const std::string& relativeName, const std::string& searchPath) {
    std::string path = Path::Build(searchPath, relativeName);
    PakInfo pak;
    if (!ParsePakName(relativeName, pak.name, pak.version, pak.checksum)) {
        fsLogger.Warn("Invalid pak name: '%s'", path);
        return;
    }
    // Only zip paks may carry a checksum in their name.
    if (type == PakType::DIR && pak.checksum) {
        fsLogger.Warn("Invalid pak name: '%s'", path);
        return;
    }
    if (type == PakType::DIR) {
        fsLogger.Verbose(pak.version.empty() ? "Found legacy pakdir: '%s'..." : "Found pakdir: '%s'...", path);
    } else {
        fsLogger.Verbose(pak.version.empty() ? "Found legacy pak: '%s'..." : "Found pak: '%s'...", path);
    }
    pak.type = type;
    // path is moved from here, so the log calls above must come first.
    pak.path = std::move(path);
    availablePaks.push_back(std::move(pak));
}

bool LegacyPaksOn() {
    return fs_legacypaks.Get();
}

void RefreshPaks() {
    availablePaks.clear();
    for (const std::string& searchPath : pakPaths) FindPaks(searchPath, "");
    // Paks that compare equal keep the order of pakPaths. Lookups take the last of an equal run,
    // so among these the later search path wins.
    std::stable_sort(availablePaks.begin(), availablePaks.end(), PakLess);
}

// Returns the highest version of the name, which is the last of its run, or null when there is
// none.
const PakInfo* FindPakNoPrefix(std::string_view name) {
    auto it = UpperBound(name, std::nullopt);
    if (it == availablePaks.begin() || std::prev(it)->name != name) return nullptr;
    return &*std::prev(it);
}

const PakInfo* FindPakNoPrefix(std::string_view name, std::string_view version) {
    auto it = UpperBound(name, version);
    if (it == availablePaks.begin()) return nullptr;
    // If the same version exists with and without checksum, this is the one without, as it sorts
    // last.
    const PakInfo& pak = *std::prev(it);
    if (pak.name != name || VersionCmp(pak.version, version) != 0) return nullptr;
    return &pak;
}

const PakInfo* FindPak(std::string_view name, std::string_view version, uint32_t checksum) {
    // The key sorts after records whose checksum is at least its own (larger checksums come first).
    auto it = std::upper_bound(availablePaks.begin(), availablePaks.end(), 0, [&](int, const PakInfo& pak) {
        if (int c = name.compare(pak.name)) return c < 0;
        if (int c = VersionCmp(version, pak.version)) return c < 0;
        // With checksums 9, 5, 2 and none, a search for 5 passes 9 and 5 and stops at 2, so the
        // element before it is the exact match.
        return !pak.checksum || *pak.checksum < checksum;
    });
    if (it != availablePaks.begin()) {
        const PakInfo& pak = *std::prev(it);
        if (pak.name == name && VersionCmp(pak.version, version) == 0 && pak.checksum == checksum) return &pak;
    }
    // A pak without checksum in its name may still match; it is verified when loaded. Never a directory.
    const PakInfo* last = FindPakNoPrefix(name, version);
    // Looking at the last record is enough, since a pak without checksum sorts behind those that
    // have one.
    if (last && !last->checksum && last->type == PakType::ZIP) return last;
    return nullptr;
}

// Prefixes are tried in the order of the cvar and the bare name comes last. The first hit wins,
// even if a later candidate has a higher version.
const PakInfo* FindPak(std::string_view name) {
    for (const std::string& prefix : SplitWords(fs_pakprefixes.Get())) {
        if (const PakInfo* pak = FindPakNoPrefix(Path::Build(prefix, name))) return pak;
    }
    return FindPakNoPrefix(name);
}

// Same order of prefixes, but the version must match exactly; another version of the name is no
// substitute.
const PakInfo* FindPak(std::string_view name, std::string_view version) {
    for (const std::string& prefix : SplitWords(fs_pakprefixes.Get())) {
        if (const PakInfo* pak = FindPakNoPrefix(Path::Build(prefix, name), version)) return pak;
    }
    return FindPakNoPrefix(name, version);
}

} // namespace FS
