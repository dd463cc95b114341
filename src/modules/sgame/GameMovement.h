// Player movement of the stand-in game: walking at 320 units/s, gravity, jumping from the ground,
// and stopping where the player's box meets the solid world, one axis at a time.
#pragma once

#include "common/GameModuleLayout.h"
#include "modules/sgame/GameWorld.h"

namespace Game {

constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2;  // groundEntityNum of a player standing on the map
constexpr float MOVE_SPEED = 320;
constexpr float GRAVITY = 800;
constexpr float JUMP_VELOCITY = 270;
constexpr int DEFAULT_VIEWHEIGHT = 40;
// The player's box around its origin, which is at its feet.
constexpr Vec3 PLAYER_MINS{-15, -15, 0};
constexpr Vec3 PLAYER_MAXS{15, 15, 56};
// Longest time one command may move a player, so a stalled client cannot tunnel through floors.
constexpr int MAX_MOVE_MSEC = 200;

enum class MoveResult { MOVED, FELL_OUT };

// Angles from the command, then msec of movement; FELL_OUT below the world's bounds.
MoveResult PlayerMove(const World& world, PlayerState& ps, const usercmd_t& cmd, int msec);

// Where a player put at a spawn spot stands: moved up or down (at most 64 units) until its box is
// clear of the floor or ceiling it sits in, then dropped onto the floor below; the spot itself when
// there is no room within reach.
Vec3 SpawnOnFloor(const World& world, const Vec3& spot);

Vec3 Origin(const PlayerState& ps);

// An angle in degrees as the 16-bit angle of user commands.
int AngleToShort(float degrees);

} // namespace Game
