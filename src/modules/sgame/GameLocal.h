// Shared by the sgame's own files: the level with its entities and clients, and the engine calls
// they make. The entity and client records live in the region the engine reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/GameModuleLayout.h"
#include "common/InfoValue.h"
#include "common/SharedMemory.h"
#include "modules/sgame/GameMovement.h"
#include "modules/sgame/GameWorld.h"

namespace Game {

// The records of the shared region, in the sizes the engine is told.
struct gentity_t {
    sharedEntity_t shared;
    int32_t moduleOwned;
};
static_assert(sizeof(gentity_t) == GENTITY_SIZE);

struct gclient_t {
    PlayerState ps;
    uint8_t moduleOwned[GAME_CLIENT_SIZE - PLAYERSTATE_SIZE];
};
static_assert(sizeof(gclient_t) == GAME_CLIENT_SIZE);

// The last entity number a map entity may take: 8190 and 8191 mean the world and no entity.
constexpr int MAX_LEVEL_ENTITIES = MAX_GENTITIES - 2;

enum class EntityKind { FREE, PLAYER, BOBBING, DOOR, OTHER };

// What the module keeps about an entity beside its shared record.
struct EntityInfo {
    EntityKind kind = EntityKind::FREE;
    std::string classname;
    Vec3 base;
    float bobHeight = 0;
    int bobPeriodMs = 0;
    bool doorOpen = false;
};

enum class ClientState { FREE, CONNECTED, SPAWNED };

struct ClientInfo {
    ClientState state = ClientState::FREE;
    bool bot = false;
    std::string name;
    std::string challenge;  // the pubkey challenge the client must answer, empty when none is due
    int botTurnTime = 0;
    int cmdAngles[3] = {};  // of the last command run, from which a spawn turns the view
};

struct SpawnPoint {
    Vec3 origin;
    Vec3 angles;  // pitch, yaw, roll
};

struct Level {
    int maxClients = 0;
    int time = 0;
    int previousTime = 0;
    std::string mapName;
    World world;
    std::vector<SpawnPoint> spawnPoints;
    size_t nextSpawn = 0;
    IPC::SharedMemory region;
    int numEntities = 0;
    std::vector<EntityInfo> entities;
    std::vector<ClientInfo> clients;
};

extern Level level;

gentity_t& Entity(int num);
gclient_t& Client(int num);
bool ValidClient(int num);

// ---- GameMain.cpp: engine calls ----
void LogLine(const std::string& line);
void SendServerCommand(int clientNum, const std::string& text);
void SetConfigstring(int index, const std::string& text);
// Tells the engine the entity count after it grew.
void UpdateEntityCount();

// ---- GameEntities.cpp ----
// Walks the entity string: keeps spawn points, links the other entities that have an origin.
void SpawnMapEntities();
// Sets the entity's origin, cluster and area from its position.
void LinkEntity(int num, const Vec3& origin);
void UnlinkEntity(int num);
// Bobbing entities and doors, once per step.
void RunEntities();
// The portal counts outlive a restart of the module on the same map: open doors close first.
void CloseDoors();
SpawnPoint NextSpawnPoint();

// ---- GameClients.cpp ----
std::pair<bool, std::string> ClientConnect(int clientNum, bool firstTime, bool bot);
void ClientBegin(int clientNum);
void ClientUserinfoChanged(int clientNum);
void ClientDisconnect(int clientNum);
void ClientCommand(int clientNum, const std::string& text);
void ClientThink(int clientNum);
// Moves a player by one command; bots come here with their own commands.
void RunPlayerCommand(int clientNum, const usercmd_t& cmd);
void Respawn(int clientNum);

// ---- GameBots.cpp ----
void RegisterBotCommands();
void RunBots();

// ---- GameText.cpp ----
// Words separated by blanks; double quotes group.
std::vector<std::string> Tokenize(const std::string& text);
// One argument of command text: in double quotes, with quotes and backslashes escaped.
std::string Quote(const std::string& text);
// An info value without the characters that separate keys, values and commands.
std::string InfoSafe(const std::string& text);
// Text from players (names, chat) with its line breaks made blanks, so it cannot start a command.
std::string OneLine(std::string text);

} // namespace Game
