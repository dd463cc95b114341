// Shared by the world benchmark's files: where the stand-in game puts the player of a map.
#pragma once

#include <optional>
#include <string>

#include "WorldBenchRun.h"

namespace WorldBench {

// The eye of the first player to join maps/MAP.bsp of the mounted paks: the game's first spawn point
// (deathmatch points before start points), its box set on the floor, at the game's view height, facing
// the point's angle. Nothing when the map cannot be read.
std::optional<Eye> SpawnEye(const std::string& map);

} // namespace WorldBench
