// Files below the home path: every relative path is validated before it reaches the disk.
#include "filesystem/FileSystemLocal.h"

namespace FS {

// Runs file operations on paths relative to homePath: Check validates the path, Full puts homePath
// in front, and a RawPath function does the disk work and reports its own errors. A rejected path
// sets invalid_filename and the operation returns an empty result without calling RawPath, or
// throws when err is the throwing sentinel. homePath is read again on each call, so it must be set
// before the first one.
std::string homePath;

namespace HomePath {

namespace {
// Leaves err alone when the path is valid; the RawPath call that follows is what reports on it.
// Just the two listing functions pass allowDir.
bool Check(std::string_view path, bool allowDir, std::error_code& err) {
    if (Path::IsValid(path, allowDir)) return true;
    SetFilesystemError(err, filesystem_error::invalid_filename, path);
    return false;
}
std::string Full(std::string_view path) { return Path::Build(homePath, path); }
} // namespace

// An invalid path counts as a missing file here, with no error and no exception.
bool FileExists(std::string_view path) {
    return Path::IsValid(path, false) && RawPath::FileExists(Full(path));
}

File OpenMode(std::string_view path, openMode_t mode, std::error_code& err) {
    if (!Check(path, false, err)) return {};
    return RawPath::OpenMode(Full(path), mode, err);
}

File OpenRead(std::string_view path, std::error_code& err) { return OpenMode(path, MODE_READ, err); }
File OpenWrite(std::string_view path, std::error_code& err) { return OpenMode(path, MODE_WRITE, err); }
File OpenAppend(std::string_view path, std::error_code& err) { return OpenMode(path, MODE_APPEND, err); }

void DeleteFile(std::string_view path, std::error_code& err) {
    if (!Check(path, false, err)) return;
    RawPath::DeleteFile(Full(path), err);
}

void MoveFile(std::string_view dest, std::string_view src, std::error_code& err) {
    if (!Check(dest, false, err)) return;
    // Both names are checked before the disk is touched, so a bad source leaves the destination as
    // it was.
    if (!Check(src, false, err)) return;
    RawPath::MoveFile(Full(dest), Full(src), err);
}

void TryMoveFile(std::string_view dest, std::string_view src) {
    try {
        // Passing throws brings invalid names and failed moves to the same handler, since
        // filesystem_exception is a std::system_error too.
        MoveFile(dest, src, throws);
    } catch (const std::system_error& e) {
        Log::Notice("Failed to move '%s' to '%s': %s", std::string(src), std::string(dest), e.what());
    }
}

File OpenTemporary(std::string_view path, std::error_code& err) {
    if (!Check(path, false, err)) return {};
    return RawPath::OpenTemporary(Full(path), err);
}

void CommitTemporary(File& file, std::string_view path, std::error_code& err) {
    // With an invalid path the caller's file is not touched, so it is neither committed nor
    // closed.
    if (!Check(path, false, err)) return;
    RawPath::CommitTemporary(file, Full(path), err);
}

void AbandonTemporary(File& file, std::string_view path, std::error_code& err) {
    if (!Check(path, false, err)) return;
    RawPath::AbandonTemporary(file, Full(path), err);
}

void WriteFile(std::string_view path, const void* data, size_t length, std::error_code& err) {
    if (!Check(path, false, err)) return;
    RawPath::WriteFile(Full(path), data, length, err);
}

int64_t FileTimestamp(std::string_view path, std::error_code& err) {
    // The 0 is no timestamp; callers tell the cases apart by err.
    if (!Check(path, false, err)) return 0;
    return RawPath::FileTimestamp(Full(path), err);
}

RawPath::DirectoryRange ListFiles(std::string_view path, std::error_code& err) {
    if (!Check(path, true, err)) return {};
    return RawPath::ListFiles(Full(path), err);
}

RawPath::RecursiveDirectoryRange ListFilesRecursive(std::string_view path, std::error_code& err) {
    if (!Check(path, true, err)) return {};
    return RawPath::ListFilesRecursive(Full(path), err);
}

// Lists one directory below root, the one that the prefix names, and keeps the entries that
// continue the prefix. Candidates carry the directory part but not root, so that they compare
// directly with what was typed. A prefix ending in '/' is itself the directory, as "demos/" lists
// everything in demos.
Cmd::CompletionResult CompleteFilename(std::string_view prefix, std::string_view root, std::string_view extension,
                                       bool allowSubdirs, bool stripExtension) {
    Cmd::CompletionResult out;
    std::string dirPart;
    if (!prefix.empty() && prefix.back() == '/') {
        if (!allowSubdirs) return out;
        dirPart = std::string(prefix);
    } else {
        dirPart = Path::DirName(prefix);
        if (!allowSubdirs && !dirPart.empty()) return out;
    }
    std::error_code err;
    RawPath::DirectoryRange range = ListFiles(Path::Build(root, dirPart), err);
    if (err) return out;
    try {
        for (const std::string& entry : range) {
            std::string ext = Path::Extension(entry);
            // Directory entries have the extension "/", and pass the filter when subdirectories
            // are allowed so that completion can go deeper. An empty extension turns the filter
            // off.
            if (!extension.empty() && ext != extension && !(allowSubdirs && ext == "/")) continue;
            std::string candidate = Path::Build(dirPart, stripExtension ? Path::StripExtension(entry) : entry);
            // compare clamps the length, so a candidate shorter than the prefix is just unequal.
            if (candidate.compare(0, prefix.size(), prefix) == 0) out.emplace_back(std::move(candidate), "");
        }
    } catch (const std::system_error&) {
        // A directory that fails while being read completes what was read so far.
    }
    return out;
}

} // namespace HomePath
} // namespace FS
