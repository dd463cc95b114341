// Records shared by the engine and the game modules: entity and player states, user commands
// and the field tables that describe them for delta coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int GENTITYNUM_BITS = 13;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;

constexpr int MAX_CONFIGSTRINGS = 1024;

// The player state's layout belongs to the game module; these bound the size it may declare.
constexpr int MIN_PLAYERSTATE_SIZE = 116;
constexpr int MAX_PLAYERSTATE_SIZE = 600;

struct trajectory_t {
    int trType;
    int trTime;
    int trDuration;
    float trBase[3];
    float trDelta[3];
};

struct entityState_t {
    int number;
    int eType;
    int eFlags;
    trajectory_t pos;
    trajectory_t apos;
    int time;
    int time2;
    float origin[3];
    float origin2[3];
    float angles[3];
    float angles2[3];
    int otherEntityNum;
    int otherEntityNum2;
    int groundEntityNum;
    int constantLight;
    int loopSound;
    int modelindex;
    int modelindex2;
    int clientNum;
    int frame;
    int solid;
    int event;
    int eventParm;
    int eventSequence;
    int events[4];
    int eventParms[4];
    int weapon;
    int legsAnim;
    int torsoAnim;
    int misc;
    int generic1;
    int weaponAnim;
};
static_assert(sizeof(entityState_t) == 248, "entityState_t is a wire record");
static_assert(offsetof(entityState_t, pos) == 12 && offsetof(entityState_t, apos) == 48);
static_assert(offsetof(entityState_t, origin) == 92 && offsetof(entityState_t, otherEntityNum) == 140);
static_assert(offsetof(entityState_t, generic1) == 240 && offsetof(entityState_t, weaponAnim) == 244);

// Only the first size bytes (the size the module declared with its field table) are meaningful.
struct alignas(4) playerState_t {
    uint8_t bytes[MAX_PLAYERSTATE_SIZE];
};

struct usercmd_t {
    int serverTime;
    int angles[3];
    signed char forwardmove;
    signed char rightmove;
    signed char upmove;
    uint8_t doubleTap;
    uint8_t cgameValue0;
    uint8_t cgameValue1;
    uint8_t buttons[2];
};
static_assert(sizeof(usercmd_t) == 24, "usercmd_t is a wire record");

// Field widths on the wire besides 1..32 (unsigned) and -1..-31 (signed).
constexpr int NETF_FLOAT_BITS = 0;
constexpr int NETF_ARRAY_BITS = 99; // player states only: 16 ints
constexpr int NETF_ARRAY_COUNT = 16;

// One 32-bit field of a state record; used counts how often the writer found it changed.
struct netField_t {
    std::string name;
    int offset;
    int bits;
    int used;
};
