// Player movement of the stand-in game: walking at 320 units/s, gravity, jumping from the ground,
// and stopping at solid points of the world one axis at a time.
#pragma once

#include "common/GameModuleLayout.h"
#include "modules/sgame/GameWorld.h"

namespace Game {

constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2;  // groundEntityNum of a player standing on the map
constexpr float MOVE_SPEED = 320;
constexpr float GRAVITY = 800;
constexpr float JUMP_VELOCITY = 270;
constexpr int DEFAULT_VIEWHEIGHT = 40;
// Longest time one command may move a player, so a stalled client cannot tunnel through floors.
constexpr int MAX_MOVE_MSEC = 200;

enum class MoveResult { MOVED, FELL_OUT };

// Angles from the command, then msec of movement; FELL_OUT below the world's bounds.
MoveResult PlayerMove(const World& world, PlayerState& ps, const usercmd_t& cmd, int msec);

// A point on the floor under start (within maxDrop), or start itself when there is none.
Vec3 DropToFloor(const World& world, const Vec3& start, float maxDrop);

Vec3 Origin(const PlayerState& ps);

} // namespace Game
