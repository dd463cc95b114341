// A snapshot's worth of entity and player-state deltas read from received bytes, each read state
// then written against its base and read back: the second reading must agree with the first.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "framework/Errors.h"
#include "net/msg.h"

namespace {

using FuzzSupport::Check;

void RoundTrip(const entityState_t& base, entityState_t read) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    bool removed = read.number == ENTITYNUM_NONE;
    MSG_WriteDeltaEntity(&msg, &base, removed ? nullptr : &read, true);
    msg.bit = msg.readcount = 0;
    int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
    entityState_t again;
    MSG_ReadDeltaEntity(&msg, &base, &again, number);
    // A negative zero read as 32 raw bits is written with the zero shortcut and comes back positive.
    for (const netField_t& field : entityStateFields) {
        uint32_t raw;
        std::memcpy(&raw, reinterpret_cast<uint8_t*>(&read) + field.offset, 4);
        if (field.bits == 0 && raw == 0x80000000u) std::memset(reinterpret_cast<uint8_t*>(&read) + field.offset, 0, 4);
    }
    Check(std::memcmp(&again, &read, sizeof(read)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    MSG_SetPlayerStateFields({{"commandTime", 0, 32, 0}, {"origin[0]", 8, 0, 0}, {"stats", 12, 99, 0},
                              {"delta", 76, -16, 0}, {"viewheight", 116, -8, 0}},
                             120);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size > MAX_MSGLEN) return 0;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
    std::memcpy(buffer.get(), data, size);
    msg_t msg{};
    msg.data = buffer.get();
    msg.maxsize = msg.cursize = static_cast<int>(size);

    entityState_t base{};
    base.eType = 3;
    base.origin[1] = 12.5f;
    // A malformed field count or number is refused with a drop, which ends the input.
    try {
        for (int count = 0; count < 64 && msg.readcount <= msg.cursize; count++) {
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            if (number == ENTITYNUM_NONE) break;
            entityState_t to;
            MSG_ReadDeltaEntity(&msg, &base, &to, number);
            Check(to.number == number || to.number == ENTITYNUM_NONE);
            RoundTrip(base, to);
        }
        playerState_t from{}, to;
        MSG_ReadDeltaPlayerstate(&msg, &from, &to);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
