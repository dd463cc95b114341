// Group 1: a module's fatal error, command text, and the legacy file handles below "game".
#include "vm/VM.h"

#include <algorithm>
#include <cstdio>

#include "common/CommonSyscalls.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace VM {

namespace {

// Put in front of the module's path for legacy opens and for the home-path half of a file listing;
// pak lookups take the path as it is.
const char GAME_DIR[] = "game";
// Asking for this directory skips both sources, so the answer is a count of 0 and a zeroed buffer.
const char MOD_LIST[] = "$modlist";
// Largest file-list buffer a module may ask for.
const int MAX_FILE_LIST_SIZE = 16 << 20;
// Largest amount one read call hands back.
const uint64_t MAX_READ_SIZE = 64 << 20;

// The module sends the mode as a plain integer, so these numbers are part of the call's format and
// must not be renumbered. They are separate from the FS:: modes handed to the file system.
enum OpenMode { MODE_READ = 0, MODE_WRITE = 1, MODE_APPEND = 2, MODE_APPEND_SYNC = 3, MODE_WRITE_VIA_TEMPORARY = 4 };

// Opens below the game directory and answers through result and handle. A read gives the file's
// length, a write or append gives 0, and a failure gives -1 with handle left at 0. The open flag
// matters to reads alone: without it, the read mode is just an existence test that answers 1 or 0
// and opens nothing.
void OpenFileByMode(const std::string& path, bool open, int mode, int owner, int& result, int& handle) {
    std::string full = FS::Path::Build(GAME_DIR, path);
    result = 0;
    handle = 0;
    switch (mode) {
    case MODE_READ: {
        if (!open) {
            result = FS::HomePath::FileExists(full) ? 1 : 0;
            return;
        }
        std::error_code err;
        int h = FS_OpenHomeHandle(full, FS::MODE_READ, err);
        if (err) {
            Log::Debug("Failed to open '%s' for reading: %s", full, err.message());
            result = -1;
            return;
        }
        uint64_t length = FS_HandleLength(h, err);
        // The length is compared in 64 bits, before the cast to int below could cut it. The handle
        // is already open here, so refusing the file has to close it first.
        if (length > uint64_t(MAX_LEGACY_FILE_SIZE)) {
            Log::Warn("FS_SV_FOpenFileRead: Failed to open '%s' for reading: size %d is too large", full, static_cast<long long>(length));
            FS_FCloseFile(h);
            result = -1;
            return;
        }
        handle = h;
        result = static_cast<int>(length);
        break;
    }
    case MODE_WRITE:
    case MODE_WRITE_VIA_TEMPORARY:
        // A handle of 0 means the open failed; it is passed on as it is, with -1 as the result.
        handle = FS_FOpenFileWrite(full.c_str(), mode == MODE_WRITE_VIA_TEMPORARY);
        result = handle == 0 ? -1 : 0;
        break;
    case MODE_APPEND:
    case MODE_APPEND_SYNC: {
        std::error_code err;
        int h = FS_OpenHomeHandle(full, FS::MODE_APPEND, err);
        if (err) {
            Log::Notice("Failed to open '%s' for appending: %s", full, err.message());
            result = -1;
            return;
        }
        // Both append modes share one open; the flush setting is written for either, and is true
        // just for the synchronous one.
        FS_SetFlushEachWrite(h, mode == MODE_APPEND_SYNC);
        handle = h;
        break;
    }
    default:
        Sys::Drop("FS_Game_FOpenFileByMode: bad mode %s", std::to_string(mode));
    }
    // Failed opens have returned or hold handle 0 by now, so just a real handle gets the owner
    // that later calls on it are checked against.
    if (handle > 0) FS_SetHandleOwner(handle, owner);
}

// Names one after another, each followed by a NUL, in a zeroed buffer of exactly size bytes.
class FileList {
public:
    // A negative size becomes an empty buffer. Members are initialised in declaration order and
    // remaining starts from buffer.size(), so buffer has to stay declared before it.
    FileList(int size, const std::string& extension_)
        : buffer(static_cast<size_t>(std::max(size, 0)), 0), remaining(buffer.size()), extension(extension_),
          wantDirs(extension_ == "/") {}

    // False when the name does not fit: the listing ends there.
    bool Add(const std::string& name) {
        // Directory names carry a trailing slash. The extension "/" therefore selects directories,
        // while other extensions let just plain files with that suffix through. A name skipped
        // this way returns true so that the listing goes on.
        bool isDir = !name.empty() && name.back() == '/';
        bool matches = name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
        if (!matches || isDir != wantDirs) return true;
        size_t stored = isDir ? name.size() - 1 : name.size();
        size_t need = stored + 1;
        if (need > remaining) return false;
        // The write position is counted back from the end of the buffer. With size 10, "a.cfg"
        // goes to offset 0 and takes 6 bytes, leaving 4; a following "b.cfg" needs 6 and ends the
        // list. The terminator needs no write because the buffer began as zeros.
        std::copy(name.begin(), name.begin() + static_cast<long>(stored), buffer.end() - static_cast<long>(remaining));
        remaining -= need;
        count++;
        return true;
    }

    int count = 0;
    Bytes buffer;

private:
    size_t remaining;
    std::string extension;
    bool wantDirs;
};

// Pak names come first and home-path names follow in the same buffer, so the paks have priority
// when space is short. A name that both sources report is listed twice. The recursive flag affects
// the pak half only.
void ListFiles(const std::string& dir, const std::string& extension, int size, bool recursive, int& count, Bytes& out) {
    if (size > MAX_FILE_LIST_SIZE) Sys::Drop("VM: File list buffer size %d is larger than %d", size, MAX_FILE_LIST_SIZE);
    FileList list(size, extension);
    if (dir != MOD_LIST) {
        bool full = false;
        try {
            for (const std::string& name : recursive ? FS::PakPath::ListFilesRecursive(dir) : FS::PakPath::ListFiles(dir)) {
                if (!list.Add(name)) {
                    full = true;
                    break;
                }
            }
        } catch (const std::system_error&) {
        }
        // A source that can't be listed is no error: the names gathered so far stay and the home
        // path is still tried. It is skipped once a pak name did not fit, or a shorter home name
        // could slip in after the cut.
        if (!full) {
            try {
                for (const std::string& name : FS::HomePath::ListFiles(FS::Path::Build(GAME_DIR, dir))) {
                    if (!list.Add(name)) break;
                }
            } catch (const std::system_error&) {
            }
        }
    }
    count = list.count;
    out = std::move(list.buffer);
}

} // namespace

void CommonVMServices::HandleMiscSyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    // A local copy, so that the file handlers capture the number alone and not the services
    // object.
    int owner = fileOwner;
    switch (minor) {
    case IPC::Minor(ErrorMsg::id):
        IPC::HandleMsg<ErrorMsg>(channel, std::move(reader), [this](const std::string& message) {
            Sys::Drop("%s VM: %s", name, message);
        });
        break;
    case IPC::Minor(SendConsoleCommandMsg::id):
        IPC::HandleMsg<SendConsoleCommandMsg>(channel, std::move(reader), [](const std::string& text) {
            Cmd::BufferCommandText(text, false);
        });
        break;
    case IPC::Minor(FSFOpenFileMsg::id):
        IPC::HandleMsg<FSFOpenFileMsg>(channel, std::move(reader), [owner](const std::string& path, bool open, int mode, int& result, int& handle) {
            OpenFileByMode(path, open, mode, owner, result, handle);
        });
        break;
    case IPC::Minor(FSPakFOpenFileMsg::id):
        IPC::HandleMsg<FSPakFOpenFileMsg>(channel, std::move(reader), [owner](const std::string& path, int& length, int& handle) {
            // Preset answer for a path the paks don't have: length -1 and handle 0.
            length = -1;
            handle = 0;
            if (!FS::PakPath::FileExists(path)) return;
            length = FS_FOpenFileRead(path.c_str(), &handle);
            if (handle > 0) FS_SetHandleOwner(handle, owner);
        });
        break;
    case IPC::Minor(FSReadMsg::id):
        IPC::HandleMsg<FSReadMsg>(channel, std::move(reader), [owner](int handle, int length, Bytes& data, int& count) {
            // Ownership is tested before anything else touches the handle, here and in the other
            // handle calls below.
            FS_CheckHandleOwner(handle, owner);
            FS_CheckHandle(handle, false);
            if (length < 0) Sys::Drop("FS_Read: invalid length");
            // The smallest of three limits sizes the buffer: with length 1000 and 300 bytes left,
            // it gets 300. A negative length must be refused first, since as uint64_t it would
            // turn into a huge number. MAX_READ_SIZE also keeps the later cast to int in range.
            data.resize(static_cast<size_t>(std::min({uint64_t(length), FS_HandleBytesLeft(handle), MAX_READ_SIZE})));
            count = FS_Read(data.data(), static_cast<int>(data.size()), handle);
            // Trims the reply to what was really read; a negative count sends no bytes but still
            // reaches the module as count.
            data.resize(static_cast<size_t>(std::max(count, 0)));
        });
        break;
    case IPC::Minor(FSWriteMsg::id):
        IPC::HandleMsg<FSWriteMsg>(channel, std::move(reader), [owner](int handle, const Bytes& data, int& written) {
            FS_CheckHandleOwner(handle, owner);
            written = FS_Write(data.data(), static_cast<int>(data.size()), handle);
        });
        break;
    case IPC::Minor(FSSeekMsg::id):
        IPC::HandleMsg<FSSeekMsg>(channel, std::move(reader), [owner](int handle, int offset, int origin, int& result) {
            FS_CheckHandleOwner(handle, owner);
            result = FS_Seek(handle, int64_t(offset), origin);
        });
        break;
    case IPC::Minor(FSTellMsg::id):
        IPC::HandleMsg<FSTellMsg>(channel, std::move(reader), [owner](int handle, int& position) {
            FS_CheckHandleOwner(handle, owner);
            position = FS_FTell(handle);
        });
        break;
    case IPC::Minor(FSFileLengthMsg::id):
        IPC::HandleMsg<FSFileLengthMsg>(channel, std::move(reader), [owner](int handle, int& length) {
            FS_CheckHandleOwner(handle, owner);
            std::error_code err;
            // An error replaces this value with 0, so the module sees a failed query as an empty
            // file.
            length = static_cast<int>(FS_HandleLength(handle, err));
            if (err) {
                Log::Notice("Failed to get file length: %s", err.message());
                length = 0;
            }
        });
        break;
    case IPC::Minor(FSFCloseFileMsg::id):
        IPC::HandleMsg<FSFCloseFileMsg>(channel, std::move(reader), [owner](int handle) {
            FS_CheckHandleOwner(handle, owner);
            FS_FCloseFile(handle);
        });
        break;
    case IPC::Minor(FSGetFileListMsg::id):
        IPC::HandleMsg<FSGetFileListMsg>(channel, std::move(reader), [](const std::string& dir, const std::string& extension, int size, int& count, Bytes& buffer) {
            ListFiles(dir, extension, size, false, count, buffer);
        });
        break;
    case IPC::Minor(FSGetFileListRecursiveMsg::id):
        IPC::HandleMsg<FSGetFileListRecursiveMsg>(channel, std::move(reader), [](const std::string& dir, const std::string& extension, int size, int& count, Bytes& buffer) {
            ListFiles(dir, extension, size, true, count, buffer);
        });
        break;
    case IPC::Minor(FSFindPakMsg::id):
        IPC::HandleMsg<FSFindPakMsg>(channel, std::move(reader), [](const std::string& pak, bool& found) {
            found = FS::FindPak(pak) != nullptr;
        });
        break;
    case IPC::Minor(FSLoadPakMsg::id):
        IPC::HandleMsg<FSLoadPakMsg>(channel, std::move(reader), [](const std::string& pak, const std::string& prefix, bool& loaded) {
            const FS::PakInfo* info = FS::FindPak(pak);
            // Stays false for an unknown pak; a load error reported through err gives false as
            // well, so the module gets an answer in both cases.
            loaded = false;
            if (!info) return;
            std::error_code err;
            FS::PakPath::LoadPak(*info, std::nullopt, prefix, false, err);
            loaded = !err;
        });
        break;
    default:
        Sys::Drop("Bad log syscall number '%d' for VM '%s'", minor, name);
    }
}

} // namespace VM
