#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "common/GameModuleLayout.h"
#include "common/Serialize.h"
#include "net/msg.h"

namespace {

// The table travels as the netcode reply, is installed by the engine's validator and carries a
// player state through a delta write and read unchanged.
TEST(GameModuleLayout, TableSurvivesTheReplyAndADeltaRoundTrip) {
    IPC::Writer writer;
    writer.Write(Game::EncodeNetcodeTable(Game::PlayerStateFieldTable()));
    writer.Write(Game::PLAYERSTATE_SIZE);
    IPC::Reader reader(writer.GetData(), {});
    auto wire = reader.Read<std::vector<Game::NetcodeField>>();
    int size = reader.Read<int>();
    reader.CheckEndRead();
    MSG_SetPlayerStateFields(Game::DecodeNetcodeTable(wire), size);
    ASSERT_EQ(playerStateFields.size(), Game::PlayerStateFieldTable().size());
    EXPECT_EQ(MSG_PlayerStateSize(), Game::PLAYERSTATE_SIZE);

    Game::PlayerState ps{};
    ps.origin[0] = 12.5f;
    ps.origin[2] = -300.0f;
    ps.ping = 999;
    ps.score = -3;
    ps.velocity[1] = 320.0f;
    ps.viewangles[1] = 90.25f;
    ps.commandTime = 123456;
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.health = -20;
    ps.delta_angles[2] = 65535;
    ps.viewheight = -24;
    ps.clientNum = 63;
    ps.stats[0] = 100;
    ps.stats[15] = -7;
    playerState_t to{};
    std::memcpy(to.bytes, &ps, sizeof(ps));

    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &to);
    msg.readcount = 0;
    msg.bit = 0;
    playerState_t back{};
    MSG_ReadDeltaPlayerstate(&msg, nullptr, &back);
    EXPECT_EQ(std::memcmp(back.bytes, to.bytes, Game::PLAYERSTATE_SIZE), 0);
}

// Every field the engine reads at a fixed offset is in the table, so snapshots carry it.
TEST(GameModuleLayout, EngineReadFieldsAreDeltaCoded) {
    std::vector<int> offsets;
    for (const netField_t& field : Game::PlayerStateFieldTable()) offsets.push_back(field.offset);
    for (int offset : {Game::GCLIENT_ORIGIN, Game::GCLIENT_ORIGIN + 4, Game::GCLIENT_ORIGIN + 8, Game::GCLIENT_PING,
                       Game::GCLIENT_SCORE, Game::GCLIENT_VIEWHEIGHT, Game::GCLIENT_CLIENTNUM}) {
        EXPECT_NE(std::find(offsets.begin(), offsets.end(), offset), offsets.end()) << offset;
    }
}

} // namespace
