// What the command-buffer fuzz targets share: a syscall message as a module would send it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ipc/IPC.h"

namespace FuzzSupport {

// A reader positioned after the message id, as the host's dispatch sees it.
inline IPC::Reader SyscallMessage(uint32_t id, std::vector<IPC::FileDesc> fds = {}) {
    IPC::Writer writer;
    writer.WriteU32(id);
    IPC::Reader reader(writer.GetData(), std::move(fds));
    reader.ReadU32();
    return reader;
}

} // namespace FuzzSupport
