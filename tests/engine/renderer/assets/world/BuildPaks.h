// Shared by the renderer tests and benchmarks: the engine's own paks, from the build's pkg folder.
#pragma once

#include <string>

#include "ZipPak.h"

namespace BuildPaks {

// Mounts the build's zip pak of that name, whole.
inline void Mount(const std::string& name) { MountZipPak(name, std::string(VESSAR_BIN_DIR) + "/pkg/" + name + "_0.54.1.vsk"); }

// The base pak: the engine's scripts, fonts and default images.
inline void MountBase() { Mount("ashgrove"); }
// The built-in map.
inline void MountPlaza() { Mount("map-plaza"); }

} // namespace BuildPaks
