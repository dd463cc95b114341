// Arbitrary payloads for every cgame-to-engine socket request, with a renderer that reads and
// writes everything it is promised. Input: u8 minor, then the request's argument bytes.
#include <cstddef>
#include <cstdint>

#include <fcntl.h>

#include "ClientFuzz.h"
#include "FuzzSupport.h"
#include "ipc/IPC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::SilenceLog();
    CL::re = FuzzSupport::ReadingRenderer();
    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    // A reply the socket cannot take fails instead of waiting for a reader.
    fcntl(channel.socket.GetDesc(), F_SETFL, O_NONBLOCK);
    IPC::Reader reader(std::vector<uint8_t>(data + 1, data + size), {});
    try {
        CL::CL_CgameQvmSyscall(data[0], reader, channel);
    } catch (const Sys::DropErr&) {
    }
    CL::cls.keyCatchers = 0;
    return 0;
}
