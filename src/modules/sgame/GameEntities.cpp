// The map's entities: spawn points, linked entities with their clusters and areas, bobbing
// entities and doors that open the area portal they stand in.
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/printf.h>

#include "common/GameCalls.h"
#include "modules/runtime/VMMain.h"
#include "modules/sgame/GameLocal.h"

namespace Game {

namespace {

// Turns the map's entity string into spawn points and numbered entities, then keeps those entities
// moving each step. SpawnMapEntities takes blocks from ReadEntity until none comes back and gives
// whatever is not a spawn point a slot after the client slots. The module's own data sits in
// level.entities and the engine's view in the shared record of the same number, which LinkEntity
// fills. RunEntities works from both. The region and the world must be in place before anything is
// linked, since linking writes to one and queries the other.
constexpr float DOOR_RANGE = 192;
// How far to each side of a door its two areas are looked for.
constexpr float DOOR_PROBE = 32;
constexpr float DEFAULT_BOB_HEIGHT = 32;
constexpr float DEFAULT_BOB_SECONDS = 4;
constexpr float TWO_PI = 6.28318530718f;

using Fields = std::map<std::string, std::string>;

std::string Token(bool& more) {
    std::string token;
    VM::SendMsg<GetEntityTokenMsg>(more, token);
    return token;
}

// One "{ key value ... }" block; none at the end of the string or after a malformed block.
std::optional<Fields> ReadEntity() {
    bool more = false;
    std::string token = Token(more);
    if (token.empty()) return std::nullopt;
    if (token != "{") {
        LogLine(fmt::sprintf("sgame: entity string: found '%s' where '{' was expected", token));
        return std::nullopt;
    }
    Fields fields;
    while (true) {
        std::string key = Token(more);
        if (key == "}") return fields;
        if (key.empty()) {
            LogLine("sgame: entity string ends inside an entity");
            return std::nullopt;
        }
        std::string value = Token(more);
        // A "}" or an empty token in a value's place ends the reading for good: SpawnMapEntities
        // stops at the first nullopt, so entities before the broken block stay and later ones are
        // not spawned.
        if (value == "}" || value.empty()) {
            LogLine(fmt::sprintf("sgame: entity string: key '%s' has no value", key));
            return std::nullopt;
        }
        fields[key] = value;
    }
}

// Each strtof starts where the last one stopped, and text after the third number is ignored. On
// failure out may be partly written: "10 20" fails at the third number with x and y already set.
bool ParseVector(const std::string& text, Vec3& out) {
    const char* p = text.c_str();
    for (int k = 0; k < 3; k++) {
        char* end = nullptr;
        float v = std::strtof(p, &end);
        if (end == p || !std::isfinite(v)) return false;
        out[k] = v;
        p = end;
    }
    return true;
}

float FieldFloat(const Fields& fields, const char* key, float fallback) {
    auto it = fields.find(key);
    if (it == fields.end()) return fallback;
    char* end = nullptr;
    float v = std::strtof(it->second.c_str(), &end);
    return end == it->second.c_str() || !std::isfinite(v) ? fallback : v;
}

// "angles" (pitch, yaw, roll) or else "angle" (yaw alone).
Vec3 FieldAngles(const Fields& fields) {
    Vec3 angles;
    auto it = fields.find("angles");
    if (it != fields.end() && ParseVector(it->second, angles)) return angles;
    // A failed ParseVector may have left pitch or yaw behind, so all three are cleared before yaw
    // alone is set.
    angles = {};
    angles.y = FieldFloat(fields, "angle", 0);
    return angles;
}

EntityKind KindOf(const std::string& classname) {
    if (classname == "func_bobbing") return EntityKind::BOBBING;
    if (classname == "func_door") return EntityKind::DOOR;
    return EntityKind::OTHER;
}

// The two areas on either side of a door, found along the axis where they differ.
void FindDoorAreas(int num, const Vec3& origin) {
    entityShared_t& r = Entity(num).shared.r;
    for (int axis = 0; axis < 3; axis++) {
        Vec3 a = origin, b = origin;
        a[axis] -= DOOR_PROBE;
        b[axis] += DOOR_PROBE;
        PointInfo pa = level.world.Locate(a), pb = level.world.Locate(b);
        // The first axis with two different valid areas wins: a door at x 100 is probed at 68 and
        // 132. Without such an axis areanum2 keeps the -1 from LinkEntity, and RunEntities passes
        // the door over.
        if (pa.cluster >= 0 && pb.cluster >= 0 && pa.area >= 0 && pb.area >= 0 && pa.area != pb.area) {
            r.areanum = pa.area;
            r.areanum2 = pb.area;
            return;
        }
    }
}

bool PlayerNear(const Vec3& point, float range) {
    for (int n = 0; n < level.maxClients; n++) {
        if (level.clients[n].state != ClientState::SPAWNED) continue;
        Vec3 o = Origin(Client(n).ps);
        float dx = o.x - point.x, dy = o.y - point.y, dz = o.z - point.z;
        if (dx * dx + dy * dy + dz * dz <= range * range) return true;
    }
    return false;
}

} // namespace

// Can be repeated for a moving entity: outside the clusters it is broadcast, and the flag is
// cleared once it is back inside one. The call also resets areanum2, so FindDoorAreas has to come
// after it.
void LinkEntity(int num, const Vec3& origin) {
    sharedEntity_t& e = Entity(num).shared;
    for (int k = 0; k < 3; k++) e.s.origin[k] = e.s.pos.trBase[k] = origin[k];
    PointInfo info = level.world.Locate(origin);
    e.r.linked = 1;
    e.r.lastCluster = 0;
    e.r.originCluster = info.cluster;
    e.r.areanum = info.cluster >= 0 ? info.area : -1;
    e.r.areanum2 = -1;
    if (info.cluster < 0) {
        e.r.numClusters = 0;
        e.r.svFlags |= SVF_BROADCAST;
    } else {
        e.r.numClusters = 1;
        e.r.clusternums[0] = info.cluster;
        e.r.svFlags &= ~SVF_BROADCAST;
    }
}

void UnlinkEntity(int num) {
    Entity(num).shared.r.linked = 0;
}

void SpawnMapEntities() {
    std::vector<SpawnPoint> deathmatch, start;
    while (std::optional<Fields> read = ReadEntity()) {
        Fields& entity = *read;
        const std::string classname = entity["classname"];
        if (classname == "worldspawn") {
            if (entity.count("message")) SetConfigstring(CS_MESSAGE, entity["message"]);
            continue;
        }
        Vec3 origin;
        auto it = entity.find("origin");
        if (it == entity.end() || !ParseVector(it->second, origin)) continue;
        if (classname == "info_player_deathmatch") {
            deathmatch.push_back({origin, FieldAngles(entity)});
            continue;
        }
        if (classname == "info_player_start") {
            start.push_back({origin, FieldAngles(entity)});
            continue;
        }
        // Tested only after the spawn points, which take no slot and so are still collected when
        // the entities are full.
        if (level.numEntities >= MAX_LEVEL_ENTITIES) {
            LogLine(fmt::sprintf("sgame: no room for entity '%s' at %s", classname, it->second));
            continue;
        }
        int num = level.numEntities++;
        EntityInfo& info = level.entities[num];
        info.kind = KindOf(classname);
        info.classname = classname;
        info.base = origin;
        info.bobHeight = FieldFloat(entity, "height", DEFAULT_BOB_HEIGHT);
        // The floor of 0.1 seconds gives at least 100 ms, so a speed of 0 cannot make RunEntities
        // divide by zero.
        info.bobPeriodMs = static_cast<int>(std::max(0.1f, FieldFloat(entity, "speed", DEFAULT_BOB_SECONDS)) * 1000);
        LinkEntity(num, origin);
        if (info.kind == EntityKind::DOOR) FindDoorAreas(num, origin);
    }
    // The info_player_start spots count only when the map has no deathmatch spot.
    level.spawnPoints = deathmatch.empty() ? start : deathmatch;
    LogLine(fmt::sprintf("sgame: %d spawn points, %d entities", static_cast<int>(level.spawnPoints.size()),
                         level.numEntities - level.maxClients));
}

// Hands out the spots in turn: with 3 spots and nextSpawn at 4, index 1 comes next. Without spots
// it returns a default SpawnPoint before the modulo could divide by zero.
SpawnPoint NextSpawnPoint() {
    if (level.spawnPoints.empty()) return {};
    SpawnPoint spot = level.spawnPoints[level.nextSpawn % level.spawnPoints.size()];
    level.nextSpawn++;
    return spot;
}

void RunEntities() {
    for (int num = level.maxClients; num < level.numEntities; num++) {
        EntityInfo& info = level.entities[num];
        if (info.kind == EntityKind::BOBBING) {
            // The remainder is taken in integers, so a large level time costs the phase no
            // precision. With a period of 4000, time 5000 gives phase 0.25 and sine 1: bobHeight
            // above the base.
            float phase = static_cast<float>(level.time % info.bobPeriodMs) / static_cast<float>(info.bobPeriodMs);
            Vec3 origin = info.base;
            origin.z += info.bobHeight * std::sin(phase * TWO_PI);
            LinkEntity(num, origin);
        } else if (info.kind == EntityKind::DOOR) {
            const entityShared_t& r = Entity(num).shared.r;
            if (r.areanum < 0 || r.areanum2 < 0) continue;
            bool open = PlayerNear(info.base, DOOR_RANGE);
            // The engine is told only of changes, so an opening is matched by one closing, here or
            // in CloseDoors.
            if (open == info.doorOpen) continue;
            info.doorOpen = open;
            VM::SendMsg<AdjustAreaPortalStateMsg>(num, open);
        }
    }
}

void CloseDoors() {
    for (int num = level.maxClients; num < level.numEntities; num++) {
        EntityInfo& info = level.entities[num];
        if (info.kind != EntityKind::DOOR || !info.doorOpen) continue;
        info.doorOpen = false;
        VM::SendMsg<AdjustAreaPortalStateMsg>(num, false);
    }
}

} // namespace Game
