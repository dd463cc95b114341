// The BSP maps of Debian's nexuiz-data, read straight from its pk3 (a zip archive) with minizip.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <unzip.h>

namespace CollisionFixtures {

constexpr const char* NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3";

struct MapBytes {
    std::string path;
    std::string bytes;
};

// Every "maps/*.bsp" entry of the archive, in archive order; empty when the archive is missing.
inline std::vector<MapBytes> ReadNexuizMaps() {
    std::vector<MapBytes> maps;
    unzFile zip = unzOpen(NEXUIZ_DATA_PAK);
    if (!zip) return maps;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) continue;
        std::string path = name;
        if (path.rfind("maps/", 0) != 0 || path.size() < 4 || path.compare(path.size() - 4, 4, ".bsp") != 0) continue;
        std::string bytes(info.uncompressed_size, '\0');
        if (unzOpenCurrentFile(zip) != UNZ_OK) continue;
        int read = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip);
        if (read != static_cast<int>(bytes.size())) continue;
        maps.push_back({std::move(path), std::move(bytes)});
    }
    unzClose(zip);
    return maps;
}

// "maps/NAME.bsp" -> "NAME".
inline std::string MapName(const std::string& path) { return path.substr(5, path.size() - 9); }

} // namespace CollisionFixtures
