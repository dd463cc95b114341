// Arbitrary datagrams to the client through CL_PacketEvent: connectionless replies in every connection
// state, from the server's address or another one. Input: a selector byte (bits 0-3: the state, bit 4:
// the datagram comes from another address), then the datagram after the four 0xFF bytes.
#include <cstring>

#include "ConnectionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::StartConnection(static_cast<CL::connstate_t>(1 + (data[0] & 7)));
    netAddress_t server{};
    server.type = NA_BOT;  // packets to it go nowhere
    server.port = 27960;
    CL::clc.serverAddress = server;
    CL::clc.netchan.remoteAddress = server;
    netAddress_t from = server;
    if (data[0] & 16) from.port = 27961;

    FuzzSupport::DeliverConnectionless(from, "", data + 1, size - 1);
    // A stranger never changes the server's address.
    if (data[0] & 16) FuzzSupport::Check(CL::clc.serverAddress.port == 27960);
    return 0;
}
