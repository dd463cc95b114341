// Group 6: the pak picture for a module that reads pak files itself, and file operations
// confined to the folder "game" of the home path.
#include "vm/VM.h"

#include "common/CommonSyscalls.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"

namespace VM {

namespace {

namespace HomePath = FS::HomePath;
namespace Path = FS::Path;
namespace RawPath = FS::RawPath;
using FS::LoadedPakInfo;
using FS::PakInfo;
using FS::PakType;

// Put in front of each home path a module sends, so its "a/b.txt" becomes "game/a/b.txt" below the
// home path.
const char GAME_DIR[] = "game";
const int64_t NANOSECONDS_PER_SECOND = 1000000000;

// Turns a file's nanoseconds into whole seconds, cutting the rest: 2700000000 becomes 2. A file
// that cannot be read gives no value rather than 0, which would pass for a real time.
std::optional<int64_t> TimestampSeconds(const std::string& absolutePath) {
    std::error_code err;
    int64_t time = RawPath::FileTimestamp(absolutePath, err);
    if (err) return std::nullopt;
    return time / NANOSECONDS_PER_SECOND;
}

// Gives the module everything it needs to read paks itself: the two base paths, the available and
// loaded paks, and the file map. Both pak lists keep the engine's order, because later calls name
// a pak by its position.
void HandlePakListsCall(std::string& home, std::string& lib, std::vector<PakInfoRecord>& available,
                        std::vector<LoadedPakRecord>& loaded, std::vector<FileMapRecord>& files) {
    home = FS::GetHomePath();
    lib = FS::GetLibPath();
    for (const PakInfo& pak : FS::GetAvailablePaks())
        available.emplace_back(pak.name, pak.version, pak.checksum, uint32_t(pak.type), pak.path);
    for (const LoadedPakInfo& pak : FS::GetLoadedPaks()) {
        // The module gets its own duplicate of the descriptor; the engine keeps its one.
        std::optional<IPC::FileDesc> fd;
        // A descriptor of -1 means the pak has no open file, so the record carries none.
        if (pak.fd != -1) fd = IPC::FileDesc{pak.fd, IPC::TAG_HOST_FILE, 0};
        loaded.emplace_back(pak.name, pak.version, pak.checksum, uint32_t(pak.type), pak.path, pak.realChecksum,
                            pak.timestamp / NANOSECONDS_PER_SECOND, fd, pak.pathPrefix);
    }
    for (const auto& [path, entry] : FS::GetFileMap()) files.emplace_back(path, uint32_t(entry.pak), entry.offset);
}

// No value means the listing failed, while an empty list means the folder holds nothing. The
// module can tell the two apart.
std::optional<std::vector<std::string>> ListGameDir(const std::string& dir, bool recursive) {
    std::string full = Path::Build(GAME_DIR, dir);
    std::vector<std::string> names;
    // The loops stay inside the try because stepping through a directory can fail as well as
    // opening it. A listing that breaks off halfway is thrown away, not returned in part.
    try {
        if (recursive) {
            // RawPath works on the absolute path built below and knows nothing of the home folder,
            // so the path must be checked before it is joined.
            if (!Path::IsValid(full, true)) return std::nullopt;
            for (const std::string& name : RawPath::ListFilesRecursive(Path::Build(FS::GetHomePath(), full))) names.push_back(name);
        } else {
            for (const std::string& name : HomePath::ListFiles(full)) names.push_back(name);
        }
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return names;
}

} // namespace

// Answers one file call. Ordinary failures go back to the module as false or as an empty optional;
// only an unknown call number causes a drop.
void HandleFileSystemSyscall(int minor, IPC::Reader reader, IPC::Channel& channel, const std::string& moduleName) {
    switch (minor) {
    case IPC::Minor(FSPakListsMsg::id):
        IPC::HandleMsg<FSPakListsMsg>(channel, std::move(reader), HandlePakListsCall);
        break;
    case IPC::Minor(FSHomePathFileExistsMsg::id):
        IPC::HandleMsg<FSHomePathFileExistsMsg>(channel, std::move(reader), [](const std::string& path, bool& exists) {
            std::string full = Path::Build(GAME_DIR, path);
            // The path is checked first, so an invalid one reports false without reaching the
            // disk.
            exists = Path::IsValid(full, false) && HomePath::FileExists(full);
        });
        break;
    case IPC::Minor(FSHomePathTimestampMsg::id):
        IPC::HandleMsg<FSHomePathTimestampMsg>(channel, std::move(reader), [](const std::string& path, std::optional<int64_t>& time) {
            std::string full = Path::Build(GAME_DIR, path);
            // An invalid path leaves time unset, the same answer as for a file that cannot be
            // read.
            if (Path::IsValid(full, false)) time = TimestampSeconds(Path::Build(FS::GetHomePath(), full));
        });
        break;
    case IPC::Minor(FSHomePathMoveFileMsg::id):
        IPC::HandleMsg<FSHomePathMoveFileMsg>(channel, std::move(reader), [](const std::string& dest, const std::string& src, bool& moved) {
            std::error_code err;
            // The destination comes first, in the message as in the call. The error code form
            // reports failure through err, which becomes the module's answer.
            HomePath::MoveFile(Path::Build(GAME_DIR, dest), Path::Build(GAME_DIR, src), err);
            moved = !err;
        });
        break;
    case IPC::Minor(FSHomePathDeleteFileMsg::id):
        IPC::HandleMsg<FSHomePathDeleteFileMsg>(channel, std::move(reader), [](const std::string& path, bool& deleted) {
            std::error_code err;
            HomePath::DeleteFile(Path::Build(GAME_DIR, path), err);
            deleted = !err;
        });
        break;
    case IPC::Minor(FSHomePathListFilesMsg::id):
        IPC::HandleMsg<FSHomePathListFilesMsg>(channel, std::move(reader), [](const std::string& dir, std::optional<std::vector<std::string>>& names) {
            names = ListGameDir(dir, false);
        });
        break;
    case IPC::Minor(FSHomePathListFilesRecursiveMsg::id):
        IPC::HandleMsg<FSHomePathListFilesRecursiveMsg>(channel, std::move(reader), [](const std::string& dir, std::optional<std::vector<std::string>>& names) {
            names = ListGameDir(dir, true);
        });
        break;
    case IPC::Minor(FSPakPathTimestampMsg::id):
        IPC::HandleMsg<FSPakPathTimestampMsg>(channel, std::move(reader), [](uint32_t pak, const std::string& path, std::optional<int64_t>& time) {
            const std::vector<LoadedPakInfo>& loaded = FS::GetLoadedPaks();
            // The index comes from the module and is checked before use. A zip pak is a single
            // file, so there is no folder in which to look up path. In each refused case time
            // stays empty.
            if (pak >= loaded.size() || loaded[pak].type == PakType::ZIP || !Path::IsValid(path, false)) return;
            time = TimestampSeconds(Path::Build(loaded[pak].path, path));
        });
        break;
    case IPC::Minor(FSPakPathLoadPakMsg::id):
        IPC::HandleMsg<FSPakPathLoadPakMsg>(channel, std::move(reader),
            [](uint32_t index, std::optional<uint32_t> checksum, const std::string& prefix, bool loadDeps) {
                // The index refers to the available paks, not the loaded ones. One past the end is
                // ignored without a message.
                if (index >= FS::GetAvailablePaks().size()) return;
                // A copy: loading may rescan and replace the list.
                PakInfo pak = FS::GetAvailablePaks()[index];
                try {
                    // A failed load is only logged: the message has no result field, so the module
                    // is not told directly.
                    FS::PakPath::LoadPak(pak, checksum, prefix, loadDeps);
                } catch (const std::system_error& err) {
                    FS::GetLogger().Warn("Could not load pak %s: %s", pak.path, err.what());
                }
            });
        break;
    default:
        Sys::Drop("Bad filesystem syscall number '%d' for VM '%s'", minor, moduleName);
    }
}

} // namespace VM
