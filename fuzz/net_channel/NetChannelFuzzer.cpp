// A run of received datagrams through both sides of a channel. Input: records of a 2-byte
// little-endian length and that many bytes.
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "net/Network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    static uint8_t buffer[MAX_MSGLEN];
    auto client = std::make_unique<netChannel_t>();
    auto server = std::make_unique<netChannel_t>();
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_CLIENT, client.get(), peer, 1);
    Netchan_Setup(NS_SERVER, server.get(), peer, 1);

    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        for (netChannel_t* chan : {client.get(), server.get()}) {
            msg_t msg{};
            msg.data = buffer;
            msg.maxsize = sizeof(buffer);
            std::memcpy(buffer, data + at, length);
            msg.cursize = static_cast<int>(length);
            if (Netchan_Process(chan, &msg) && (msg.cursize > msg.maxsize || msg.readcount > msg.cursize)) __builtin_trap();
        }
        at += length;
    }
    return 0;
}
