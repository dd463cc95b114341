// Arbitrary command-buffer rings for the cgame host: records and payloads through the drain of
// CGameVM::CmdBuffer, with a renderer that reads everything it is promised and no audio.
// Input: u16 ring size, u32 writer offset, then the ring bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "ClientFuzz.h"
#include "FuzzSupport.h"
#include "IpcFuzz.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size < 6) return 0;
    FuzzSupport::SilenceLog();
    CL::re = FuzzSupport::ReadingRenderer();
    size_t ringSize = (data[0] | data[1] << 8) & ~size_t(3);
    uint32_t writer;
    std::memcpy(&writer, data + 2, 4);
    size_t regionSize = IPC::COMMAND_BUFFER_HEADER_SIZE + ringSize;

    int fd = IPC::SharedMemory::Create(regionSize);
    if (fd == -1) return 0;
    IPC::SharedMemory module = IPC::SharedMemory::Map(dup(fd), regionSize);
    uint8_t* region = static_cast<uint8_t*>(module.GetBase());

    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    CL::CGameVM::CmdBuffer host;
    try {
        host.Syscall(0, FuzzSupport::SyscallMessage(VM::CommandBufferLocateMsg::id, {IPC::FileDesc{fd, IPC::TAG_SHARED_MEMORY, regionSize}}), channel);
        std::memcpy(region + IPC::COMMAND_BUFFER_HEADER_SIZE, data + 6, std::min(size - 6, ringSize));
        std::memcpy(region + IPC::COMMAND_BUFFER_WRITER_OFFSET, &writer, 4);
        host.Syscall(1, FuzzSupport::SyscallMessage(VM::CommandBufferConsumeMsg::id), channel);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
