// Both sides of a channel exchanging messages over the loopback queues, with the datagrams in between
// dropped, duplicated, held back or changed as the input says, and raw datagrams mixed in. Input:
// steps of one operation byte and its arguments.
//   op % 4 == 0: a side (bit 2) transmits a message of the next two bytes' length (fragments when long,
//                at most three)
//   op % 4 == 1: a side (bit 2) sends its next fragment, when it has one left
//   op % 4 == 2: a side (bit 2) receives what waits for it; per datagram one more byte says whether it is
//                lost (1), delivered twice (2), kept back for later (3), has a byte changed (4) or arrives
//   op % 4 == 3: a raw datagram of the next byte's length (from the input) reaches a side (bit 2)
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "net/Network.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// Checked for every datagram a side takes: a message it accepts lies within its buffer.
void Deliver(netChannel_t& chan, const std::vector<uint8_t>& datagram) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg{};
    MSG_Init(&msg, buffer);
    if (!datagram.empty()) std::memcpy(buffer, datagram.data(), std::min(datagram.size(), sizeof(buffer)));
    msg.cursize = static_cast<int>(std::min(datagram.size(), sizeof(buffer)));
    if (Netchan_Process(&chan, &msg)) FuzzSupport::Check(msg.cursize <= msg.maxsize && msg.readcount <= msg.cursize);
}

// The datagrams waiting in the loopback queue of a side.
std::vector<std::vector<uint8_t>> Queued(netSource_t side) {
    static uint8_t buffer[MAX_MSGLEN];
    std::vector<std::vector<uint8_t>> datagrams;
    netAddress_t from;
    msg_t msg;
    MSG_Init(&msg, buffer);
    while (NET_GetLoopPacket(side, &from, &msg)) {
        datagrams.emplace_back(buffer, buffer + msg.cursize);
        MSG_Init(&msg, buffer);
    }
    return datagrams;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    static uint8_t message[MAX_MSGLEN];
    auto client = std::make_unique<netChannel_t>();
    auto server = std::make_unique<netChannel_t>();
    netAddress_t peer{};
    peer.type = NA_LOOPBACK;
    Netchan_Setup(NS_CLIENT, client.get(), peer, 1);
    Netchan_Setup(NS_SERVER, server.get(), peer, 1);
    // Queues left by an earlier input are not this one's.
    Queued(NS_CLIENT);
    Queued(NS_SERVER);
    std::vector<std::vector<uint8_t>> heldBack[2];

    Input in{data, size};
    for (int steps = 0; in.More() && steps < 64; steps++) {
        uint8_t op = in.Byte();
        const int side = (op >> 2) & 1;
        netChannel_t& sender = side ? *server : *client;
        netChannel_t& receiver = side ? *server : *client;
        switch (op % 4) {
        case 0: {
            // Up to three fragments: longer messages only repeat what the third one does.
            int length = (in.Byte() | in.Byte() << 8) % (3 * FRAGMENT_SIZE + 1);
            for (int i = 0; i < length; i++) message[i] = static_cast<uint8_t>(i * 31 + op);
            if (!sender.unsentFragments) Netchan_Transmit(&sender, length, message);
            break;
        }
        case 1:
            if (sender.unsentFragments) Netchan_TransmitNextFragment(&sender);
            break;
        case 2: {
            std::vector<std::vector<uint8_t>> datagrams = Queued(side ? NS_SERVER : NS_CLIENT);
            for (auto& late : heldBack[side]) datagrams.push_back(std::move(late));
            heldBack[side].clear();
            for (std::vector<uint8_t>& datagram : datagrams) {
                switch (in.Byte() % 5) {
                case 1: break;
                case 2:
                    Deliver(receiver, datagram);
                    Deliver(receiver, datagram);
                    break;
                case 3: heldBack[side].push_back(datagram); break;
                case 4:
                    if (!datagram.empty()) datagram[in.Byte() % datagram.size()] ^= in.Byte() | 1;
                    Deliver(receiver, datagram);
                    break;
                default: Deliver(receiver, datagram); break;
                }
            }
            break;
        }
        case 3: {
            size_t length = std::min<size_t>(in.Byte(), in.size - in.at);
            Deliver(receiver, std::vector<uint8_t>(in.data + in.at, in.data + in.at + length));
            in.at += length;
            break;
        }
        }
    }
    return 0;
}
