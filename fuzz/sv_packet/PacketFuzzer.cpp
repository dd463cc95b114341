// Arbitrary datagrams to the server: connectionless requests, and client messages that pass the channel of a
// connected slot, so the client-message parse, client commands and user-command batches see arbitrary bits.
//
// Input: a selector byte (even: the rest is one connectionless datagram; odd: the rest follows a channel
// header that the slot's channel accepts, from the slot's address and qport), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "filesystem/FileSystem.h"
#include "server/server.h"

namespace {

constexpr int CLIENTS = 2;
constexpr int QPORT = 4321;

netAddress_t Peer() {
    netAddress_t address{};
    address.type = NA_IP;
    const uint8_t ip[4] = {127, 0, 0, 1};
    std::memcpy(address.ip, ip, 4);
    address.port = 0x3412;
    return address;
}

struct Setup {
    Setup() {
        char home[] = "/tmp/sv-packet-fuzz-home-XXXXXX";
        char lib[] = "/tmp/sv-packet-fuzz-lib-XXXXXX";
        FS::Initialize(mkdtemp(home), mkdtemp(lib), {});
        Cvar::SetValue("net_enabled", "0");
        SV_Init();
        svs.clients = std::make_unique<client_t[]>(CLIENTS);
        svs.maxClients = CLIENTS;
        svs.numSnapshotEntities = CLIENTS * SNAPSHOT_ENTITIES_PER_CLIENT;
        svs.snapshotEntities = std::make_unique<entityState_t[]>(svs.numSnapshotEntities);
    }
    // A connected slot whose channel takes the next sequence number.
    void ResetSlot() {
        client_t* cl = &svs.clients[0];
        std::destroy_at(cl);
        std::construct_at(cl);
        cl->state = CS_CONNECTED;
        cl->gamestateMessageNum = -1;
        Netchan_Setup(NS_SERVER, &cl->netchan, Peer(), QPORT);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static Setup setup;
    if (size < 1) return 0;
    std::vector<uint8_t> packet;
    if (data[0] & 1) {
        setup.ResetSlot();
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
        SV_PacketEvent(Peer(), &msg);
    } catch (const Sys::DropErr&) {
    }
    FuzzSupport::Check(svs.clients[0].reliableAcknowledge <= svs.clients[0].reliableSequence);
    return 0;
}
