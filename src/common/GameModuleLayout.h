// The layout our stand-in game modules share: the player state at the head of each game client
// record, the field table that delta-codes it, the netcode-table reply, the region's record sizes
// and the game's configstrings.
// Kept beside GameCalls.h so that sgame, cgame and the engine read the same bytes the same way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/GameCalls.h"
#include "common/GameStateRecords.h"

namespace Game {

// Region record sizes the stand-in sgame declares with call 0.
constexpr int GENTITY_SIZE = 448;     // sharedEntity_t (444 bytes the server reads) and 4 module bytes
constexpr int GAME_CLIENT_SIZE = 600; // the player state, then module-private bytes
static_assert(GENTITY_SIZE >= MIN_GENTITY_SIZE && GENTITY_SIZE % 4 == 0);
static_assert(GAME_CLIENT_SIZE >= GCLIENT_COPIED_SIZE);

constexpr int PS_STATS = 16; // the one array field: 16 ints, 16 bits each on the wire

// The player state: the first PLAYERSTATE_SIZE bytes of a game client record, little-endian.
struct PlayerState {
    float origin[3];       // 0
    int ping;              // 12: written by the server
    int score;             // 16: printed by status
    float velocity[3];     // 20
    float viewangles[3];   // 32
    int commandTime;       // 44: serverTime of the last command run
    int groundEntityNum;   // 48: ENTITYNUM_NONE in the air
    int pm_flags;          // 52
    int pm_time;           // 56
    int health;            // 60
    int deaths;            // 64
    int delta_angles[3];   // 68: short angles added to the command's
    int viewheight;        // 80
    int clientNum;         // 84
    int stats[PS_STATS];   // 88
};
constexpr int PLAYERSTATE_SIZE = sizeof(PlayerState);
static_assert(PLAYERSTATE_SIZE == 152 && PLAYERSTATE_SIZE % 4 == 0);
static_assert(PLAYERSTATE_SIZE >= MIN_PLAYERSTATE_SIZE && PLAYERSTATE_SIZE <= GAME_CLIENT_SIZE);
static_assert(offsetof(PlayerState, origin) == GCLIENT_ORIGIN && offsetof(PlayerState, ping) == GCLIENT_PING);
static_assert(offsetof(PlayerState, score) == GCLIENT_SCORE);
static_assert(offsetof(PlayerState, viewheight) == GCLIENT_VIEWHEIGHT);
static_assert(offsetof(PlayerState, clientNum) == GCLIENT_CLIENTNUM);
// The pitch of delta_angles, which the client's centerview reads to level the view.
constexpr int PS_DELTA_PITCH_OFFSET = offsetof(PlayerState, delta_angles[0]);

// The player-state field table in wire order; used counts start at 0.
inline std::vector<netField_t> PlayerStateFieldTable() {
#define PSF(name, bits) netField_t{#name, static_cast<int>(offsetof(PlayerState, name)), bits, 0}
    return {
        PSF(commandTime, 32),
        PSF(origin[0], NETF_FLOAT_BITS),
        PSF(origin[1], NETF_FLOAT_BITS),
        PSF(origin[2], NETF_FLOAT_BITS),
        PSF(velocity[0], NETF_FLOAT_BITS),
        PSF(velocity[1], NETF_FLOAT_BITS),
        PSF(velocity[2], NETF_FLOAT_BITS),
        PSF(viewangles[0], NETF_FLOAT_BITS),
        PSF(viewangles[1], NETF_FLOAT_BITS),
        PSF(viewangles[2], NETF_FLOAT_BITS),
        PSF(groundEntityNum, GENTITYNUM_BITS),
        PSF(pm_flags, 16),
        PSF(pm_time, -16),
        PSF(health, -16),
        PSF(deaths, 16),
        PSF(delta_angles[0], 16),
        PSF(delta_angles[1], 16),
        PSF(delta_angles[2], 16),
        PSF(viewheight, -8),
        PSF(clientNum, 8),
        PSF(ping, -16),
        PSF(score, -16),
        PSF(stats, NETF_ARRAY_BITS),
    };
#undef PSF
}

// Configstrings the stand-in sgame sets (0 and 1 belong to the engine).
constexpr int CS_MESSAGE = 2;           // the map's "message"
constexpr int CS_LEVEL_START_TIME = 3;  // game time of the level start, decimal
constexpr int CS_PLAYERS = 32;          // + client number: "n\NAME\b\0 or 1" (1 for a bot)

} // namespace Game
