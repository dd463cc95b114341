// Shared by the world tests and benchmarks: Debian's nexuiz-data, its two pk3 files mounted as zip paks.
#pragma once

#include <filesystem>
#include <string>

#include "ZipPak.h"

namespace NexuizPaks {

inline const std::string dataDir = "/usr/share/games/nexuiz/data";
inline bool Installed() { return std::filesystem::exists(dataDir + "/data.pk3"); }
inline void Mount() {
    for (const char* name : {"data", "textures"}) MountZipPak(name, dataDir + "/" + name + ".pk3");
}

} // namespace NexuizPaks
