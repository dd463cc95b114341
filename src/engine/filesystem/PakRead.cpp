// Reading, copying, locating and listing the files of the loaded paks.
#include "filesystem/FileSystemLocal.h"

#include <minizip/unzip.h>

#include "filesystem/ZipReader.h"

namespace FS::PakPath {

namespace {

// Answers requests for files from fileMap, whose entries give a pak index and, for archives, an
// offset. Files of directory paks are opened on disk below the pak's path; those of archives go
// through a ZipFile. ReadFile returns the whole content and prefers the shared reader, while
// CopyFile streams in chunks through a reader of its own. The listing functions scan the whole
// map, and CompleteFilename builds on them.
constexpr size_t COPY_CHUNK = 65536;

// Returns the map element itself because callers need the key as stored: paths on disk and entry
// checks use that spelling, not the one asked for. The pointer holds until the entry is erased.
const std::pair<const std::string, FileMapEntry>* Lookup(std::string_view path) {
    auto it = fileMap.find(std::string(path));
    return it == fileMap.end() ? nullptr : &*it;
}

std::string ReadZipEntry(ZipFile& zip, const std::string& key, uint64_t offset, std::error_code& err) {
    uint64_t size = OpenZipEntry(zip, key, offset, err);
    if (err) return "";
    return zip.ReadEntry(size, err);
}

std::string ReadZipFile(int pakNumber, const std::string& key, uint64_t offset, std::error_code& err) {
    if (ZipFile* shared = SharedZipReader(pakNumber, err)) {
        // After any error the shared reader is replaced: its state is no longer known.
        try {
            std::string out = ReadZipEntry(*shared, key, offset, err);
            if (err) ResetSharedZipReader(pakNumber);
            return out;
        } catch (...) {
            ResetSharedZipReader(pakNumber);
            throw;
        }
    }
    // A null reader with err clear falls through to a private reader, used for this one call and
    // dropped afterwards.
    if (err) return "";
    ZipFile zip;
    zip.Open(loadedPaks[pakNumber].fd, err);
    if (err) return "";
    return ReadZipEntry(zip, key, offset, err);
}

std::vector<std::string> List(std::string_view dir, bool recursive) {
    std::string prefix(dir);
    // The slash keeps "maps" from matching "mapsource/x". An empty dir stays empty and matches
    // every key.
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    std::vector<std::string> names;
    for (const auto& [key, entry] : fileMap) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view rest = std::string_view(key).substr(prefix.size());
        // Names are relative to dir, so a slash left over means a subdirectory: for "maps", the
        // key "maps/a/b.cfg" becomes "a/b.cfg" and appears only in the recursive list.
        if (!recursive && rest.find('/') != std::string_view::npos) continue;
        names.emplace_back(rest);
    }
    return names;
}

} // namespace

std::string ReadFile(std::string_view path, std::error_code& err) {
    auto found = Lookup(path);
    if (!found) {
        SetFilesystemError(err, filesystem_error::no_such_file, path);
        return "";
    }
    const std::string& key = found->first;
    const LoadedPakInfo& pak = loadedPaks[found->second.pak];
    if (pak.type == PakType::ZIP) return ReadZipFile(found->second.pak, key, found->second.offset, err);

    File file = RawPath::OpenRead(Path::Build(pak.path, key), err);
    if (err) return "";
    uint64_t length = file.Length(err);
    if (err) return "";
    std::string out(length, '\0');
    file.Read(out.data(), out.size(), err);
    return out;
}

// Reports failures by exception. Chunks written before a failure stay in dest, so the caller has
// to deal with a partial file.
void CopyFile(std::string_view path, const File& dest) {
    auto found = Lookup(path);
    if (!found) throw filesystem_exception(filesystem_error::no_such_file, std::string(path));
    const std::string& key = found->first;
    const LoadedPakInfo& pak = loadedPaks[found->second.pak];
    if (pak.type == PakType::DIR) {
        File file = RawPath::OpenRead(Path::Build(pak.path, key), throws);
        file.CopyTo(dest, throws);
        return;
    }
    // A reader of its own leaves the shared reader's current entry alone and works on any thread.
    ZipFile zip;
    zip.Open(pak.fd, throws);
    zip.OpenFile(found->second.offset, throws);
    uint64_t expected = zip.GetEntryInfo(throws).uncompressedSize;
    uint64_t copied = 0;
    std::string buffer(COPY_CHUNK, '\0');
    while (size_t count = zip.ReadFile(buffer.data(), buffer.size(), throws)) {
        dest.Write(buffer.data(), count, throws);
        copied += count;
    }
    // minizip checks the CRC only when the whole claimed size arrived: a short entry is corrupt too.
    if (copied != expected) SetMinizipError(throws, UNZ_CRCERROR);
    // minizip reports a CRC mismatch when the entry is closed, so this call is part of the check
    // and not just tidying up.
    zip.CloseFile(throws);
}

bool FileExists(std::string_view path) {
    return Lookup(path) != nullptr;
}

// The pointer leads into loadedPaks: a later load or ClearPaks can invalidate it.
const LoadedPakInfo* LocateFile(std::string_view path) {
    auto found = Lookup(path);
    return found ? &loadedPaks[found->second.pak] : nullptr;
}

std::vector<std::string> ListFiles(std::string_view dir) { return List(dir, false); }
std::vector<std::string> ListFilesRecursive(std::string_view dir) { return List(dir, true); }

Cmd::CompletionResult CompleteFilename(std::string_view prefix, std::string_view root, std::string_view extension) {
    // A prefix ending in a slash already names the directory to search; otherwise its last
    // component is a partly typed name and is cut off.
    std::string dirPart = !prefix.empty() && prefix.back() == '/' ? std::string(prefix) : Path::DirName(prefix);
    Cmd::CompletionResult out;
    for (const std::string& name : ListFilesRecursive(Path::Build(root, dirPart))) {
        std::string ext = Path::Extension(name);
        std::string kept = name;
        // Completion goes one level at a time: the file "a/b.cfg" offers just "a/".
        if (size_t slash = name.find('/'); slash != std::string::npos) kept = name.substr(0, slash + 1);
        // The extension is that of the full file name, so a directory is offered only if a
        // matching file lies somewhere below it.
        if (!extension.empty() && ext != extension) continue;
        std::string candidate = Path::Build(dirPart, kept);
        if (candidate.compare(0, prefix.size(), prefix) == 0) out.emplace_back(std::move(candidate), "");
    }
    return out;
}

} // namespace FS::PakPath
