// Group 2: shared memory for the module, and crash dumps the module produced.
#include "vm/VM.h"

#include <cerrno>
#include <chrono>

#include "common/CommonSyscalls.h"
#include "common/IPCError.h"
#include "framework/CrashLogger.h"
#include "framework/Errors.h"

namespace VM {

namespace {

const size_t MAX_CRASH_DUMP_SIZE = 0x90000;
const char CRASH_DUMP_DIR[] = "crashdump";

void WriteCrashDump(const std::string& moduleName, const Bytes& dump) {
    if (dump.size() > MAX_CRASH_DUMP_SIZE) {
        Sys::crashLogger.Warn("Ignoring NaCl crash dump request: size too large");
        return;
    }
    long now = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count());
    std::string fileName = Str::Sprintf("crash-nacl-%s-%s.dmp", moduleName, Str::Sprintf("%ld", now));
    std::string path = FS::Path::Build(FS::Path::Build(FS::GetHomePath(), CRASH_DUMP_DIR), fileName);
    try {
        FS::RawPath::CreatePathTo(path);
        FS::File file = FS::RawPath::OpenMode(path, FS::MODE_WRITE);
        file.Write(dump.data(), dump.size());
        file.Close();
        Sys::crashLogger.Notice("Wrote crash dump to %s", path);
    } catch (const std::system_error& err) {
        Sys::crashLogger.Warn("Error while writing crash dump: %s", err.what());
    }
}

} // namespace

void CommonVMServices::HandleMemorySyscall(int minor, IPC::Reader reader, IPC::Channel& channel) {
    switch (minor) {
    case IPC::Minor(CreateSharedMemoryMsg::id): {
        IPC::SharedMemory shm;
        IPC::HandleMsg<CreateSharedMemoryMsg>(channel, std::move(reader), [&shm](uint32_t size, IPC::FileDesc& desc) {
            // Whole 64 KiB pages, in 32-bit arithmetic: requests above 0xFFFF0000 become 0.
            uint32_t rounded = (size + 0xFFFFu) & 0xFFFF0000u;
            int fd = rounded ? IPC::SharedMemory::Create(rounded) : -1;
            if (fd == -1) Sys::Drop("IPC: Failed to create shared memory object of size %zu: %s", size_t(rounded), IPC::ErrnoText(errno));
            try {
                shm = IPC::SharedMemory::Map(fd, rounded);
            } catch (...) {
                close(fd);
                throw;
            }
            desc = IPC::FileDesc{shm.GetDesc(), IPC::TAG_SHARED_MEMORY, rounded};
        });
        // Sent: from now on the module alone holds the object.
        shm.Close();
        break;
    }
    case IPC::Minor(CrashDumpMsg::id):
        IPC::HandleMsg<CrashDumpMsg>(channel, std::move(reader), [this](const Bytes& dump) { WriteCrashDump(name, dump); });
        break;
    default:
        // The module waits for an answer, so an unknown call must not leave it waiting.
        Sys::Drop("Bad shared memory syscall number '%d' for VM '%s'", minor, name);
    }
}

} // namespace VM
