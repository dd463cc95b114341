#include "modules/sgame/GameMovement.h"

#include <algorithm>
#include <cmath>

namespace Game {

namespace {

constexpr float GROUND_PROBE = 0.25f;
constexpr int BISECTIONS = 20;
constexpr float PI = 3.14159265358979f;
constexpr float SPAWN_SHIFT = 64;
constexpr float SPAWN_SHIFT_STEP = 4;
constexpr float SPAWN_DROP = 4096;

bool PlayerSolid(const World& world, const Vec3& origin) {
    return world.BoxSolid(origin, PLAYER_MINS, PLAYER_MAXS);
}

// The box meets the world somewhere on its way from one origin to another along one axis: the way
// sweeps out one larger box, so nothing thin is passed over.
bool SweepSolid(const World& world, const Vec3& from, const Vec3& to) {
    Vec3 mins = PLAYER_MINS, maxs = PLAYER_MAXS;
    for (int k = 0; k < 3; k++) {
        mins[k] += std::min(to[k] - from[k], 0.0f);
        maxs[k] += std::max(to[k] - from[k], 0.0f);
    }
    return world.BoxSolid(from, mins, maxs);
}

float ShortToAngle(int value) {
    return static_cast<float>(value & 0xFFFF) * (360.0f / 65536.0f);
}

// The last open point on the way along one axis from start (open) towards blocked.
Vec3 LastOpenPoint(const World& world, const Vec3& start, Vec3 blocked) {
    Vec3 open = start;
    for (int i = 0; i < BISECTIONS; i++) {
        Vec3 mid{(open.x + blocked.x) / 2, (open.y + blocked.y) / 2, (open.z + blocked.z) / 2};
        (SweepSolid(world, start, mid) ? blocked : open) = mid;
    }
    return open;
}

bool OnGround(const World& world, const Vec3& origin) {
    return PlayerSolid(world, {origin.x, origin.y, origin.z - GROUND_PROBE});
}

void SetOrigin(PlayerState& ps, const Vec3& origin) {
    for (int k = 0; k < 3; k++) ps.origin[k] = origin[k];
}

} // namespace

int AngleToShort(float degrees) {
    return static_cast<int>(std::lround(degrees * 65536.0f / 360.0f)) & 0xFFFF;
}

Vec3 Origin(const PlayerState& ps) {
    return {ps.origin[0], ps.origin[1], ps.origin[2]};
}

Vec3 SpawnOnFloor(const World& world, const Vec3& spot) {
    // The nearest height with room for the box, above the spot first.
    Vec3 start = spot;
    for (float shift = 0; PlayerSolid(world, start); shift = shift > 0 ? -shift : SPAWN_SHIFT_STEP - shift) {
        if (shift > SPAWN_SHIFT) return spot;
        start.z = spot.z + shift;
    }
    Vec3 end{start.x, start.y, start.z - SPAWN_DROP};
    if (!SweepSolid(world, start, end)) return start;
    return LastOpenPoint(world, start, end);
}

MoveResult PlayerMove(const World& world, PlayerState& ps, const usercmd_t& cmd, int msec) {
    for (int k = 0; k < 3; k++) ps.viewangles[k] = ShortToAngle(cmd.angles[k] + ps.delta_angles[k]);
    msec = std::clamp(msec, 0, MAX_MOVE_MSEC);
    const float dt = static_cast<float>(msec) / 1000.0f;

    Vec3 origin = Origin(ps);
    bool grounded = OnGround(world, origin);

    // Walking: the command's direction on the horizontal plane, at full speed for a full stick.
    float yaw = ps.viewangles[1] * PI / 180.0f;
    float fx = std::cos(yaw), fy = std::sin(yaw);
    float forward = cmd.forwardmove, right = cmd.rightmove;
    float wx = forward * fx + right * fy, wy = forward * fy - right * fx;
    float length = std::sqrt(wx * wx + wy * wy);
    float scale = std::max(std::fabs(forward), std::fabs(right)) / 127.0f;
    ps.velocity[0] = length > 0 ? wx / length * MOVE_SPEED * scale : 0;
    ps.velocity[1] = length > 0 ? wy / length * MOVE_SPEED * scale : 0;

    if (grounded) {
        ps.velocity[2] = cmd.upmove > 0 ? JUMP_VELOCITY : std::max(ps.velocity[2], 0.0f);
    }
    if (!grounded || ps.velocity[2] > 0) ps.velocity[2] -= GRAVITY * dt;

    for (int axis = 0; axis < 3; axis++) {
        Vec3 next = origin;
        next[axis] += ps.velocity[axis] * dt;
        if (next[axis] == origin[axis]) continue;
        if (!SweepSolid(world, origin, next) || PlayerSolid(world, origin)) {
            origin = next;
            continue;
        }
        // Blocked on this axis: come to rest against it (landing, when falling).
        origin = LastOpenPoint(world, origin, next);
        ps.velocity[axis] = 0;
    }
    SetOrigin(ps, origin);
    ps.groundEntityNum = OnGround(world, origin) ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    ps.commandTime = cmd.serverTime;
    if (origin.z < world.Mins().z) return MoveResult::FELL_OUT;
    return MoveResult::MOVED;
}

} // namespace Game
