// Reading a map's BSP file and its optional entity override from the loaded paks.
#include "collision/cm_local.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"

void CM_LoadMap(std::string_view name) {
    cmLog.Debug("CM_LoadMap(%s)", std::string(name));
    // The empty map needs no file.
    if (name.empty()) {
        CM_LoadMapFromMemory(name, {}, std::nullopt);
        return;
    }

    std::string bspPath = "maps/" + std::string(name) + ".bsp";
    std::error_code err;
    std::string bsp = FS::PakPath::ReadFile(bspPath, err);
    if (err) Sys::Drop("Could not load %s", bspPath);

    std::optional<std::string> entities;
    std::string entPath = "maps/" + std::string(name) + ".ent";
    std::string text = FS::PakPath::ReadFile(entPath, err);
    if (!err) {
        entities = std::move(text);
    } else if (err != std::error_code(static_cast<int>(FS::filesystem_error::no_such_file), FS::filesystem_category())) {
        Sys::Drop("Could not read file 'maps/%s.ent': %s", std::string(name), err.message());
    }

    CM_LoadMapFromMemory(name, bsp, entities);
}
