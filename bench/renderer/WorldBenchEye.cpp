#include "WorldBenchEye.h"

#include <cstdlib>
#include <map>
#include <regex>
#include <vector>

#include "filesystem/FileSystem.h"
#include "modules/sgame/GameMovement.h"
#include "modules/sgame/GameWorld.h"

namespace WorldBench {

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, Game::World::Lump lump) {
    return std::vector<uint8_t>(file.begin() + lump.offset, file.begin() + lump.offset + lump.length);
}

// The numbers of a field such as "x y z"; 0 where the field has fewer.
Game::Vec3 Numbers(const std::string& text) {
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
    const std::regex block("\\{[^{}]*\\}"), pair("\"([^\"]*)\"\\s+\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(entities.begin(), entities.end(), block); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        std::map<std::string, std::string> fields;
        for (auto f = std::sregex_iterator(text.begin(), text.end(), pair); f != std::sregex_iterator(); ++f) {
            fields[(*f)[1]] = (*f)[2];
        }
        if (!fields.count("origin")) continue;
        Spot spot{Numbers(fields["origin"]), fields.count("angles") ? Numbers(fields["angles"]).y : Numbers(fields["angle"]).x};
        if (fields["classname"] == "info_player_deathmatch") deathmatch.push_back(spot);
        if (fields["classname"] == "info_player_start") start.push_back(spot);
    }
    return deathmatch.empty() ? start : deathmatch;
}

} // namespace

std::optional<Eye> SpawnEye(const std::string& map) {
    const std::string bytes = FS::PakPath::ReadFile("maps/" + map + ".bsp");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    const std::vector<uint8_t> header(file.begin(), file.begin() + std::min(file.size(), sizeof(dheader_t)));
    if (file.empty() || Game::World::CheckHeader(header, int64_t(file.size()))) return std::nullopt;
    Game::World::LumpBytes lumps;
    for (size_t i = 0; i < Game::World::NUM_LUMPS; i++) lumps[i] = Slice(file, Game::World::LumpOf(header, Game::World::LUMPS[i]));
    Game::World world;
    if (Game::World::Build(lumps, world)) return std::nullopt;
    const std::vector<uint8_t> entities = Slice(file, Game::World::LumpOf(header, LUMP_ENTITIES));
    const std::vector<Spot> spots = SpawnSpots(std::string(entities.begin(), entities.end()));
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
