#include "modules/sgame/GameMovement.h"

#include <algorithm>
#include <cmath>

namespace Game {

namespace {

constexpr float GROUND_PROBE = 0.25f;
constexpr int BISECTIONS = 20;
constexpr float PI = 3.14159265358979f;

float ShortToAngle(int value) {
    return static_cast<float>(value & 0xFFFF) * (360.0f / 65536.0f);
}

// The last open point on the way from open (not solid) to blocked (solid).
Vec3 LastOpenPoint(const World& world, Vec3 open, Vec3 blocked) {
    for (int i = 0; i < BISECTIONS; i++) {
        Vec3 mid{(open.x + blocked.x) / 2, (open.y + blocked.y) / 2, (open.z + blocked.z) / 2};
        (world.Solid(mid) ? blocked : open) = mid;
    }
    return open;
}

bool OnGround(const World& world, const Vec3& origin) {
    return world.Solid({origin.x, origin.y, origin.z - GROUND_PROBE});
}

void SetOrigin(PlayerState& ps, const Vec3& origin) {
    for (int k = 0; k < 3; k++) ps.origin[k] = origin[k];
}

} // namespace

Vec3 Origin(const PlayerState& ps) {
    return {ps.origin[0], ps.origin[1], ps.origin[2]};
}

Vec3 DropToFloor(const World& world, const Vec3& start, float maxDrop) {
    if (world.Solid(start)) return start;
    Vec3 end{start.x, start.y, start.z - maxDrop};
    if (!world.Solid(end)) return start;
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
        if (!world.Solid(next) || world.Solid(origin)) {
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
