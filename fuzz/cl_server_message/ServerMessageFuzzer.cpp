// Arbitrary server messages through CL_ParseServerMessage (game states, configstrings, baselines,
// snapshots, server commands), then the cgame's request for the latest snapshot, which runs the server
// commands through the client's filter. Input: a selector byte (bit 0: start from a parsed game state
// and snapshot, so deltas find a base), then the message bytes after the channel header.
#include <cstring>

#include "ConnectionFuzz.h"

namespace {

void Parse(const uint8_t* bytes, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    size = std::min<size_t>(size, MAX_MSGLEN);
    std::memcpy(buffer, bytes, size);
    msg.cursize = static_cast<int>(size);
    CL::CL_ParseServerMessage(&msg);
}

// A game state and a full snapshot with one entity, as a server would start a connection.
void ParseStart() {
    uint8_t data[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, data);
    MSG_WriteLong(&msg, 0);
    MSG_WriteByte(&msg, svc_gamestate);
    MSG_WriteLong(&msg, 0);
    MSG_WriteByte(&msg, svc_configstring);
    MSG_WriteShort(&msg, 1);
    MSG_WriteBigString(&msg, "\\sv_serverid\\3");
    MSG_WriteByte(&msg, svc_EOF);
    MSG_WriteLong(&msg, 0);
    MSG_WriteByte(&msg, svc_snapshot);
    MSG_WriteLong(&msg, 1000);
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0);
    playerState_t ps{};
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &ps);
    MSG_WriteShort(&msg, 1);
    entityState_t zero{}, entity{};
    entity.number = 3;
    MSG_WriteDeltaEntity(&msg, &zero, &entity, true);
    MSG_WriteBits(&msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    MSG_WriteByte(&msg, svc_EOF);
    CL::clc.serverMessageSequence = 1;
    Parse(data, static_cast<size_t>(msg.cursize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::StartConnection(CL::CA_CONNECTED);
    try {
        if (data[0] & 1) ParseStart();
        CL::clc.serverMessageSequence = 2;
        Parse(data + 1, size - 1);
        if (CL::cl.snap.valid) {
            CL::SnapshotReply reply;
            CL::CL_GetSnapshot(CL::cl.snap.messageNum, reply);
            FuzzSupport::Check(reply.entities.size() <= MAX_GENTITIES);
        }
    } catch (const Sys::DropErr&) {
    }
    FuzzSupport::Check(CL::cl.snap.entities.size() <= MAX_GENTITIES);
    return 0;
}
