// "rconInfoResponse" and "challengeResponse" datagrams through the client's dispatch after an rconDiscover and a
// level-2 rcon to the sender. Input: a selector byte (bit 0: challenge reply, bit 1: from another port, bit 2:
// ask first), then the rest of the datagram after the command.
#include <arpa/inet.h>

#include <cstring>

#include "ConnectionFuzz.h"
#include "framework/CommandSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::StartConnection(CL::CA_DISCONNECTED);
    // A port nobody listens on: the requests the client sends go nowhere.
    Cvar::SetValue("rcon.client.destination", "127.0.0.1:9");
    Cvar::SetValue("rcon.client.password", "secret");
    Cvar::SetValue("rcon.client.secure", "2");
    if (data[0] & 4) {
        Cmd::ExecuteCommand("rconDiscover");
        Cmd::ExecuteCommand("rcon status");
    }
    netAddress_t from{};
    NET_StringToAdr("127.0.0.1:9", &from, NA_IP);
    if (data[0] & 2) from.port = htons(10);

    const std::string command = data[0] & 1 ? "challengeResponse " : "rconInfoResponse\n";
    FuzzSupport::DeliverConnectionless(from, command, data + 1, size - 1);
    int level = std::atoi(Cvar::GetValue("rcon.client.secure").c_str());
    FuzzSupport::Check(level >= 0 && level <= 2);
    // Only the server asked may change the level.
    if (data[0] & 2) FuzzSupport::Check(level == 2);
    return 0;
}
