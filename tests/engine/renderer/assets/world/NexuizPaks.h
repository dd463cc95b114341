// Shared by the world tests and benchmarks: Debian's nexuiz-data, its two pk3 files mounted as zip paks.
#pragma once

#include <filesystem>
#include <string>

#include "filesystem/FileSystem.h"

namespace NexuizPaks {

inline const std::string dataDir = "/usr/share/games/nexuiz/data";
inline bool Installed() { return std::filesystem::exists(dataDir + "/data.pk3"); }
inline void Mount() {
    for (const char* name : {"data", "textures"}) {
        FS::PakInfo pak;
        pak.name = name;
        pak.type = FS::PakType::ZIP;
        pak.path = dataDir + "/" + name + ".pk3";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
}

} // namespace NexuizPaks
