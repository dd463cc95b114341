// Arbitrary entity records in the module's shared region to the snapshot walk and the frame building, on
// three generated rooms joined by portals.
//
// Input: a selector byte (low two bits: the room the viewer stands in, 3 for a point outside the map; bit 2:
// client 0 also builds and sends a snapshot), then the bytes laid over the first entity records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "MapFixtures.h"
#include "ServerFuzz.h"
#include "collision/CollisionMap.h"
#include "common/GameModuleLayout.h"

namespace {

constexpr int CLIENTS = 2;
constexpr int ENTITIES = 24;
constexpr int ENTITY_SIZE = (sizeof(Game::sharedEntity_t) + 3) & ~3;
constexpr int CLIENT_SIZE = Game::GCLIENT_COPIED_SIZE;

// Where the viewer stands: inside room 0, 1 or 2, or (3) below the map.
void ViewPoint(int room, float out[3]) {
    out[0] = 256.0f * room + 64;
    out[1] = 64;
    out[2] = room == 3 ? -4096.0f : 32;
}

struct Setup {
    Setup() {
        FuzzSupport::StartServer("sv-snapshot-fuzz", CLIENTS);
        CM_LoadMapFromMemory("fuzz", CollisionFixtures::Bytes(CollisionFixtures::ThreeRooms()), std::nullopt);
        FuzzSupport::MapRegion(ENTITIES, ENTITY_SIZE, CLIENT_SIZE);
        sv.state = SS_GAME;
        SV_InstallNetcodeTable(Game::EncodeNetcodeTable(Game::PlayerStateFieldTable()), Game::PLAYERSTATE_SIZE);
    }
    // Client 0 in the given room, connected and active, with no frames behind it.
    void ResetClient(int room) {
        FuzzSupport::ResetClient(CS_ACTIVE, 4321);
        uint8_t* ps = SV_GameClientNum(0);
        std::memset(ps, 0, CLIENT_SIZE);
        float origin[3];
        ViewPoint(room, origin);
        std::memcpy(ps + Game::GCLIENT_ORIGIN, origin, sizeof(origin));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static Setup setup;
    if (size < 1) return 0;
    const int room = data[0] & 3;
    setup.ResetClient(room);
    uint8_t* records = reinterpret_cast<uint8_t*>(SV_GentityNum(0));
    std::memset(records, 0, size_t(ENTITY_SIZE) * ENTITIES);
    std::memcpy(records, data + 1, std::min(size - 1, size_t(ENTITY_SIZE) * ENTITIES));
    try {
        sv.snapshotCounter++;
        clientSnapshot_t frame;
        int numbers[SNAPSHOT_ENTITIES_PER_CLIENT];
        int count = 0;
        float point[3];
        ViewPoint(room, point);
        SV_AddEntitiesVisibleFromPoint(point, &frame, 0, numbers, &count);
        FuzzSupport::Check(count >= 0 && count <= SNAPSHOT_ENTITIES_PER_CLIENT);
        for (int i = 0; i < count; i++) FuzzSupport::Check(numbers[i] >= 0 && numbers[i] < ENTITIES);
        if (data[0] & 4) SV_SendClientSnapshot(&svs.clients[0]);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
