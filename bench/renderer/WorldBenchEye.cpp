/*
 * Turns a map's name into a camera position by the steps a joining player goes through. The map's
 * bytes are opened as a BSP, the lumps the game's world is built from are copied out of it, and
 * that world is then used to set the first spawn point on the floor. Spawn points come from the
 * entity text, which is parsed here with regular expressions. A failure at any step ends the
 * search with no eye.
 */
#include "WorldBenchEye.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "common/BspReader.h"
#include "filesystem/FileSystem.h"
#include "modules/sgame/GameMovement.h"
#include "modules/sgame/GameWorld.h"

namespace WorldBench {

namespace {

// The lump's bytes; nothing when it lies outside the file.
std::optional<std::vector<uint8_t>> LumpBytes(const BSP::File& file, int lump) {
    const std::optional<BSP::LumpView> view = file.Lump(lump);
    if (!view) return std::nullopt;
    return std::vector<uint8_t>(view->data, view->data + view->length);
}

// The numbers of a field such as "x y z"; 0 where the field has fewer.
Game::Vec3 Numbers(const std::string& text) {
    // strtof skips leading blanks and leaves end at p when it finds no number, which stops the
    // loop.
    Game::Vec3 v;
    const char* p = text.c_str();
    for (int k = 0; k < 3; k++) {
        char* end = nullptr;
        v[k] = std::strtof(p, &end);
        if (end == p) break;
        p = end;
    }
    return v;
}

struct Spot {
    Game::Vec3 origin;
    float yaw = 0;
};

std::vector<Spot> SpawnSpots(const std::string& entities) {
    std::vector<Spot> deathmatch, start;
    // A block is a brace pair with no brace inside it; a pair is two quoted strings with blanks
    // between, the key and then its value.
    const std::regex block("\\{[^{}]*\\}"), pair("\"([^\"]*)\"\\s+\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(entities.begin(), entities.end(), block); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        std::map<std::string, std::string> fields;
        for (auto f = std::sregex_iterator(text.begin(), text.end(), pair); f != std::sregex_iterator(); ++f) {
            fields[(*f)[1]] = (*f)[2];
        }
        if (!fields.count("origin")) continue;
        // "angles" holds three numbers with yaw second, "angle" holds yaw alone: "0 90 0" and "90"
        // both give 90. "angles" wins when both are there, and with neither the yaw is 0.
        Spot spot{Numbers(fields["origin"]), fields.count("angles") ? Numbers(fields["angles"]).y : Numbers(fields["angle"]).x};
        if (fields["classname"] == "info_player_deathmatch") deathmatch.push_back(spot);
        if (fields["classname"] == "info_player_start") start.push_back(spot);
    }
    return deathmatch.empty() ? start : deathmatch;
}

} // namespace

std::optional<Eye> SpawnEye(const std::string& map) {
    const std::string bytes = FS::PakPath::ReadFile("maps/" + map + ".bsp");
    BSP::File file;
    // Open, like Build below, gives a value that tests true on failure.
    if (file.Open(bytes)) return std::nullopt;
    Game::World::LumpBytes lumps;
    for (size_t i = 0; i < Game::World::NUM_LUMPS; i++) {
        // lumps[i] must hold the lump that LUMPS[i] names, so both are filled by the same index.
        std::optional<std::vector<uint8_t>> lump = LumpBytes(file, Game::World::LUMPS[i]);
        if (!lump) return std::nullopt;
        lumps[i] = std::move(*lump);
    }
    Game::World world;
    if (Game::World::Build(lumps, world)) return std::nullopt;
    const std::optional<std::vector<uint8_t>> entities = LumpBytes(file, LUMP_ENTITIES);
    if (!entities) return std::nullopt;
    const std::vector<Spot> spots = SpawnSpots(std::string(entities->begin(), entities->end()));
    if (spots.empty()) return std::nullopt;

    const Game::Vec3 feet = Game::SpawnOnFloor(world, spots[0].origin);
    Eye eye;
    eye.origin[0] = feet.x;
    eye.origin[1] = feet.y;
    eye.origin[2] = feet.z + float(Game::DEFAULT_VIEWHEIGHT);
    eye.yaw = spots[0].yaw;
    return eye;
}

} // namespace WorldBench
