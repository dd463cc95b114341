// Arbitrary datagrams to the server: connectionless requests, and client messages that pass the channel of a
// connected slot, so the client-message parse, client commands and user-command batches see arbitrary bits.
//
// Input: a selector byte (even: the rest is one connectionless datagram; odd: the rest follows a channel
// header that the slot's channel accepts, from the slot's address and qport), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ServerFuzz.h"

namespace {

constexpr int CLIENTS = 2;
constexpr int QPORT = 4321;

// A connected slot whose channel takes the next sequence number.
void ResetSlot() {
    client_t* cl = FuzzSupport::ResetClient(CS_CONNECTED, QPORT);
    cl->gamestateMessageNum = -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const bool started = (FuzzSupport::StartServer("sv-packet-fuzz", CLIENTS), true);
    (void)started;
    if (size < 1) return 0;
    std::vector<uint8_t> packet;
    if (data[0] & 1) {
        ResetSlot();
        const uint8_t header[6] = {1, 0, 0, 0, QPORT & 0xff, QPORT >> 8};
        packet.assign(header, header + sizeof(header));
    }
    packet.insert(packet.end(), data + 1, data + size);
    uint8_t buffer[MAX_MSGLEN];
    size_t length = std::min(packet.size(), sizeof(buffer));
    std::copy_n(packet.begin(), length, buffer);
    msg_t msg;
    MSG_Init(&msg, buffer);
    msg.cursize = static_cast<int>(length);
    try {
        SV_PacketEvent(FuzzSupport::ServerPeer(), &msg);
    } catch (const Sys::DropErr&) {
    }
    FuzzSupport::Check(svs.clients[0].reliableAcknowledge <= svs.clients[0].reliableSequence);
    return 0;
}
