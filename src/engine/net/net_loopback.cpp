// The two in-process loopback queues: what one side sends, the other side takes.
#include <cstdint>
#include <cstring>

#include "framework/Log.h"
#include "net/Network.h"

namespace {

constexpr uint32_t MAX_LOOPBACK = 16;

// Out-of-band replies can be as long as a whole message, so a slot holds one.
struct loopmsg_t {
    uint8_t data[MAX_MSGLEN];
    int datalen;
};

struct loopback_t {
    loopmsg_t msgs[MAX_LOOPBACK];
    // Only grow; unsigned so that their difference stays right when they wrap.
    uint32_t get;
    uint32_t send;
};

loopback_t loopbacks[2];

} // namespace

bool NET_SendLoopPacket(netSource_t side, int length, const void* data) {
    if (length < 0 || length > MAX_MSGLEN) {
        // Cutting a datagram would corrupt it.
        Log::Notice("NET_SendLoopPacket: %i byte datagram does not fit a %i byte loopback slot", length, MAX_MSGLEN);
        return false;
    }
    loopback_t& loop = loopbacks[side ^ 1];
    loopmsg_t& slot = loop.msgs[loop.send % MAX_LOOPBACK];
    loop.send++;
    std::memcpy(slot.data, data, length);
    slot.datalen = length;
    return true;
}

bool NET_GetLoopPacket(netSource_t side, netAddress_t* from, msg_t* msg) {
    loopback_t& loop = loopbacks[side];
    if (loop.send - loop.get > MAX_LOOPBACK) loop.get = loop.send - MAX_LOOPBACK;
    if (loop.send == loop.get) return false;

    const loopmsg_t& slot = loop.msgs[loop.get % MAX_LOOPBACK];
    loop.get++;
    if (slot.datalen > msg->maxsize) return false;
    std::memcpy(msg->data, slot.data, slot.datalen);
    msg->cursize = slot.datalen;
    std::memset(from, 0, sizeof(*from));
    from->type = NA_LOOPBACK;
    return true;
}
