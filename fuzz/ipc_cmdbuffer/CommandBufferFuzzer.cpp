// Arbitrary ring contents for the command-buffer drain.
// Input: u16 ring size, a u32 writer offset for each of two drains, then the ring bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "IpcFuzz.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"
#include "ipc/CommandBufferHost.h"

namespace {

// Plays the module's side of a shared ring: each input becomes a shared memory region that the
// host is told to locate and then asked to drain twice, with a new writer offset stored before
// each drain. The subclass only supplies the reader for the commands found in the ring. A drop at
// any step ends the input as a normal outcome.
class FuzzHost : public IPC::CommandBufferHost {
public:
    FuzzHost() : IPC::CommandBufferHost("fuzz") {}

protected:
    void HandleCommandBufferSyscall(int major, int, IPC::Reader& reader) override {
        if (major != 0) Sys::Drop("bad major");
        reader.Read<std::string>();
        reader.CheckEndRead();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    // Ten bytes precede the ring contents: two for the size, low byte first, so 00 10 gives 4096,
    // and four for each writer offset.
    if (size < 10) return 0;
    FuzzSupport::SilenceLog();
    size_t ringSize = data[0] | data[1] << 8;
    uint32_t writer, secondWriter;
    std::memcpy(&writer, data + 2, 4);
    std::memcpy(&secondWriter, data + 6, 4);
    size_t regionSize = IPC::COMMAND_BUFFER_HEADER_SIZE + ringSize;

    int fd = IPC::SharedMemory::Create(regionSize);
    if (fd == -1) return 0;
    IPC::SharedMemory module = IPC::SharedMemory::Map(dup(fd), regionSize);
    uint8_t* region = static_cast<uint8_t*>(module.GetBase());

    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    FuzzHost host;
    try {
        host.Syscall(0, FuzzSupport::SyscallMessage(VM::CommandBufferLocateMsg::id, {IPC::FileDesc{fd, IPC::TAG_SHARED_MEMORY, regionSize}}), channel);
        std::memcpy(region + IPC::COMMAND_BUFFER_HEADER_SIZE, data + 10, std::min(size - 10, ringSize));
        // The offset goes in unchecked, so it may lie far outside the ring; bounding it is left to
        // the host.
        std::memcpy(region + IPC::COMMAND_BUFFER_WRITER_OFFSET, &writer, 4);
        host.Syscall(1, FuzzSupport::SyscallMessage(VM::CommandBufferConsumeMsg::id), channel);
        // A second drain from wherever the first one stopped.
        std::memcpy(region + IPC::COMMAND_BUFFER_WRITER_OFFSET, &secondWriter, 4);
        host.Syscall(1, FuzzSupport::SyscallMessage(VM::CommandBufferConsumeMsg::id), channel);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
