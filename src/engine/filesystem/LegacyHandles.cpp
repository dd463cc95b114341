// The 64-slot table of legacy file handles: pak files served from memory, home-path files as streams.
#include "filesystem/FileSystemLocal.h"

#include <cerrno>
#include <cstring>

#include "framework/Errors.h"

using namespace FS;

// Maps small integer handles to open files. An open takes a free slot, fills it and marks it in
// use; reads, seeks and length queries then branch on fromPak, using readPos in pakContents for
// pak files and the stream for the others. Closing goes through FreeSlot, which makes the slot
// available again. Allocation starts at slot 1, so 0 can mean "no file". A write through a
// temporary keeps its final path in commitTarget, and replaces that file only when it is closed,
// not when it is abandoned.
fileHandleData_t FS_handleTable[MAX_FILE_HANDLES];

namespace {
constexpr size_t PRINTF_BUFFER = 4096;

// ownerId stays as it is, because the functions that open a file set it anew.
void FreeSlot(fileHandleData_t& slot) {
    slot.inUse = false;
    slot.fromPak = false;
    slot.commitTarget.reset();
    slot.flushEachWrite = false;
    slot.stream = File();
    slot.pakContents = std::string();
    slot.readPos = 0;
}
} // namespace

// The slot is only found, not reserved: until the caller sets inUse, a second call returns the
// same number. An open that fails can therefore leave the slot as free as it was.
int FS_AllocHandle() {
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
        if (!FS_handleTable[i].inUse) return i;
    }
    Sys::Drop("FS_AllocHandle: none free");
}

void FS_CheckHandle(int handle, bool forWriting) {
    // The range test must come first, as the later ones index the table. Handle 0 is in range but
    // fails the next test, since no open hands it out.
    if (handle < 0 || handle >= MAX_FILE_HANDLES) Sys::Drop("FS_CheckHandle: invalid handle");
    if (!FS_handleTable[handle].inUse) Sys::Drop("FS_CheckHandle: closed handle");
    if (forWriting && FS_handleTable[handle].fromPak) Sys::Drop("FS_CheckHandle: writing to file in pak");
}

void FS_CheckHandleOwner(int handle, int owner) {
    // Handle 0 stands for no file and passes for any owner.
    if (handle == 0) return;
    FS_CheckHandle(handle, false);
    if (FS_handleTable[handle].ownerId != owner) Sys::Drop("VM %d tried to access file handle it doesn't own", owner);
}

// Returns the length of the file, or -1 with *handle set to 0 when it can't be opened. With a null
// handle it only tells whether the file exists, as 1 or 0, and takes no slot.
int FS_FOpenFileRead(const char* path, int* handle) {
    if (!handle) return PakPath::FileExists(path) || HomePath::FileExists(path) ? 1 : 0;

    int h = FS_AllocHandle();
    fileHandleData_t& slot = FS_handleTable[h];
    slot.ownerId = 0;
    *handle = h;
    std::error_code err;
    uint64_t length = 0;
    // Paks come before the home path. Once a pak has the file, a failed read from it is an error
    // and does not fall back to a home file of the same name.
    if (PakPath::FileExists(path)) {
        slot.pakContents = PakPath::ReadFile(path, err);
        if (!err) {
            slot.readPos = 0;
            slot.fromPak = true;
            slot.inUse = true;
            length = slot.pakContents.size();
        }
    } else {
        slot.stream = HomePath::OpenMode(path, MODE_READ, err);
        if (!err) {
            slot.fromPak = false;
            slot.inUse = true;
            length = slot.stream.Length(err);
            if (err) {
                // Thrown to the caller, as a failed size query is no ordinary failed open; the slot ends free.
                FreeSlot(slot);
                *handle = 0;
                throw std::system_error(err);
            }
        }
    }
    if (err) {
        Log::Debug("Failed to open '%s' for reading: %s", path, err.message());
        FreeSlot(slot);
        *handle = 0;
        return -1;
    }
    // Compared as 64 bits, before the length is narrowed to the int that is returned. The slot is
    // in use by now, so it goes through the normal close.
    if (length > static_cast<uint64_t>(MAX_LEGACY_FILE_SIZE)) {
        Log::Warn("FS_FOpenFileRead: Failed to open '%s' for reading: size %d is too large", path, length);
        FS_FCloseFile(h);
        *handle = 0;
        return -1;
    }
    return static_cast<int>(length);
}

int FS_FOpenFileWrite(const char* path, bool viaTemporary) {
    std::string failure;
    int h = FS_FOpenFileWrite(path, viaTemporary, failure);
    if (!h) Log::Notice("%s", failure);
    return h;
}

// Returns 0 on failure, with the reason in failure for the caller to show; the overload without
// that parameter logs it instead.
int FS_FOpenFileWrite(const char* path, bool viaTemporary, std::string& failure) {
    int h = FS_AllocHandle();
    fileHandleData_t& slot = FS_handleTable[h];
    slot.ownerId = 0;
    std::error_code err;
    std::string target = path;
    slot.stream = viaTemporary ? HomePath::OpenTemporary(target, err) : HomePath::OpenWrite(target, err);
    if (err) {
        failure = Str::Sprintf("Failed to open '%s' for writing: %s", target, err.message());
        FreeSlot(slot);
        return 0;
    }
    slot.flushEachWrite = false;
    slot.fromPak = false;
    slot.inUse = true;
    // The full path is stored because closing and abandoning call RawPath directly, which does not
    // add homePath.
    if (viaTemporary) slot.commitTarget = Path::Build(homePath, target);
    return h;
}

int FS_Read(void* buffer, int length, int handle) {
    FS_CheckHandle(handle, false);
    if (length < 0) Sys::Drop("FS_Read: invalid length");
    fileHandleData_t& slot = FS_handleTable[handle];
    if (slot.fromPak) {
        // This also covers a readPos that a seek put past the end; without it the unsigned
        // subtraction below would wrap to a huge count. With 10 bytes, readPos 8 and length 5, the
        // count is min(2, 5) = 2.
        if (length == 0 || slot.readPos >= slot.pakContents.size()) return 0;
        size_t count = std::min<uint64_t>(slot.pakContents.size() - slot.readPos, static_cast<uint64_t>(length));
        memcpy(buffer, slot.pakContents.data() + slot.readPos, count);
        slot.readPos += count;
        return static_cast<int>(count);
    }
    try {
        return static_cast<int>(slot.stream.Read(buffer, length, throws));
    } catch (const std::system_error& e) {
        Log::Notice("FS_Read failed: %s", e.what());
        // A failed read returns 0 just like the end of the file; only the log tells them apart.
        return 0;
    }
}

int FS_Write(const void* buffer, int length, int handle) {
    FS_CheckHandle(handle, true);
    fileHandleData_t& slot = FS_handleTable[handle];
    // A file that will never replace its target takes no more bytes; its close reports the first failure.
    if (slot.commitTarget && slot.stream.WriteError()) return 0;
    try {
        // A negative length writes nothing rather than wrapping to a huge size.
        slot.stream.Write(buffer, length > 0 ? static_cast<size_t>(length) : 0, throws);
        // A failed flush counts as a failed write and takes the same way out through the handler
        // below.
        if (slot.flushEachWrite && fflush(slot.stream.GetHandle()) != 0) throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        Log::Notice("FS_Write failed: %s", e.what());
        return 0;
    }
    return length;
}

void FS_PrintfText(int handle, std::string_view text) {
    // Longer text is cut, not split: of 5000 bytes the first 4095 are written.
    std::string_view cut = text.substr(0, PRINTF_BUFFER - 1);
    FS_Write(cut.data(), static_cast<int>(cut.size()), handle);
}

// Origin 0 counts from the current position, 1 from the end and 2 from the start. Returns 0, or -1
// when the stream can't seek there.
int FS_Seek(int handle, int64_t offset, int origin) {
    FS_CheckHandle(handle, false);
    fileHandleData_t& slot = FS_handleTable[handle];
    if (slot.fromPak) {
        switch (origin) {
        // A negative offset works through unsigned wrap-around: readPos 10 with offset -3 gives 7.
        // The result is not clamped; a position outside the contents, including one wrapped below
        // zero, makes FS_Read return 0.
        case 0: slot.readPos += static_cast<uint64_t>(offset); break;
        case 1: slot.readPos = slot.pakContents.size() + static_cast<uint64_t>(offset); break;
        case 2: slot.readPos = static_cast<uint64_t>(offset); break;
        default: Sys::Drop("Bad origin in FS_Seek");
        }
        return 0;
    }
    int whence;
    // The origins are numbered differently from the SEEK_ constants, so they must be mapped and
    // not passed through.
    switch (origin) {
    case 0: whence = SEEK_CUR; break;
    case 1: whence = SEEK_END; break;
    case 2: whence = SEEK_SET; break;
    default: Sys::Drop("Bad origin in FS_Seek");
    }
    if (fseeko(slot.stream.GetHandle(), static_cast<off_t>(offset), whence) != 0) {
        Log::Notice("FS_Seek failed: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int FS_FTell(int handle) {
    FS_CheckHandle(handle, false);
    const fileHandleData_t& slot = FS_handleTable[handle];
    if (slot.fromPak) return static_cast<int>(slot.readPos);
    return static_cast<int>(ftello(slot.stream.GetHandle()));
}

int FS_FCloseFile(int handle) {
    std::string failure;
    int result = FS_FCloseFile(handle, failure);
    if (result != 0) Log::Notice("%s", failure);
    return result;
}

// The slot is freed whether or not the close succeeds, so a handle must not be used or closed
// again after -1. Closing handle 0 does nothing and succeeds.
int FS_FCloseFile(int handle, std::string& failure) {
    if (handle == 0) return 0;
    FS_CheckHandle(handle, false);
    fileHandleData_t& slot = FS_handleTable[handle];
    slot.inUse = false;
    if (slot.fromPak) {
        FreeSlot(slot);
        return 0;
    }
    // Copied because FreeSlot resets commitTarget, while the message below still needs the path.
    std::optional<std::string> target = slot.commitTarget;
    std::error_code err;
    if (target) {
        // An earlier failed write keeps the target as it was, and its error is the one reported.
        RawPath::CommitTemporary(slot.stream, *target, err);
        FreeSlot(slot);
        if (!err) return 0;
        failure = Str::Sprintf("Failed to replace file %s: %s", *target, err.message());
        return -1;
    }
    // Buffered bytes may reach the disk only now, so a close can be the first to report a failed
    // write.
    slot.stream.Close(err);
    FreeSlot(slot);
    if (!err) return 0;
    failure = Str::Sprintf("Failed to close file: %s", err.message());
    return -1;
}

// Ends a write without replacing its target. The handle is not checked here, so it must be a valid
// open one. A file without commitTarget is simply closed, and what was written to it stays.
void FS_AbandonFile(int handle) {
    fileHandleData_t& slot = FS_handleTable[handle];
    std::error_code err;
    if (slot.commitTarget) {
        RawPath::AbandonTemporary(slot.stream, *slot.commitTarget, err);
        if (err) Log::Notice("Failed to delete file '%s': %s", RawPath::TemporaryName(*slot.commitTarget), err.message());
    } else {
        slot.stream.Close(err);
    }
    FreeSlot(slot);
}

int FS_Delete(const char* path) {
    try {
        HomePath::DeleteFile(path, throws);
    } catch (const std::system_error& e) {
        Log::Notice("Failed to delete file '%s': %s", path, e.what());
    }
    // Callers get 0 even when the deletion failed; the failure is only logged.
    return 0;
}

void FS_CloseAllOwnerHandles(int owner) {
    int count = 0;
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
        fileHandleData_t& slot = FS_handleTable[i];
        if (!slot.inUse || slot.ownerId != owner) continue;
        count++;
        // A write still open is abandoned: the target keeps its previous content.
        if (slot.commitTarget) FS_AbandonFile(i);
        else FS_FCloseFile(i);
    }
    fsLogger.Verbose("Closed %d outstanding handles for owner %d", count, owner);
}

// Returns 0 when the open fails. The slot is filled only after the open succeeded, so a failure,
// thrown or set in err, leaves the table unchanged.
int FS_OpenHomeHandle(const std::string& path, openMode_t mode, std::error_code& err) {
    int h = FS_AllocHandle();
    File file = HomePath::OpenMode(path, mode, err);
    if (err) return 0;
    fileHandleData_t& slot = FS_handleTable[h];
    // Starts from a default slot, so no owner, position or flag of an earlier file carries over.
    slot = fileHandleData_t();
    slot.stream = std::move(file);
    slot.inUse = true;
    return h;
}

int FS_HandleOwner(int handle) {
    FS_CheckHandle(handle, false);
    return FS_handleTable[handle].ownerId;
}

// Files from FS_FOpenFileRead and FS_FOpenFileWrite start with owner 0, so FS_CheckHandleOwner
// refuses them to another owner until this is called.
void FS_SetHandleOwner(int handle, int owner) {
    FS_CheckHandle(handle, false);
    FS_handleTable[handle].ownerId = owner;
}

void FS_SetFlushEachWrite(int handle, bool on) {
    FS_CheckHandle(handle, false);
    FS_handleTable[handle].flushEachWrite = on;
}

uint64_t FS_HandleLength(int handle, std::error_code& err) {
    FS_CheckHandle(handle, false);
    fileHandleData_t& slot = FS_handleTable[handle];
    if (!slot.fromPak) return slot.stream.Length(err);
    // The pak branch can't fail, so an error left in err by an earlier call must be cleared.
    ClearError(err);
    return slot.pakContents.size();
}

uint64_t FS_HandleBytesLeft(int handle) {
    FS_CheckHandle(handle, false);
    fileHandleData_t& slot = FS_handleTable[handle];
    // Both branches compare before subtracting, so a position past the end gives 0 and not a
    // wrapped value. At position 30 of 100 bytes, 70 are left.
    if (slot.fromPak) return slot.pakContents.size() > slot.readPos ? slot.pakContents.size() - slot.readPos : 0;
    std::error_code err;
    uint64_t length = slot.stream.Length(err);
    long position = slot.stream ? std::ftell(slot.stream.GetHandle()) : -1;
    // A failed size or position query also counts as nothing left.
    if (err || position < 0) return 0;
    return length > uint64_t(position) ? length - uint64_t(position) : 0;
}
