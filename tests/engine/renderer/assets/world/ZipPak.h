// Shared by the renderer tests and benchmarks: one zip pak, mounted whole from its file.
#pragma once

#include <optional>
#include <string>

#include "filesystem/FileSystem.h"

inline void MountZipPak(const std::string& name, const std::string& path) {
    FS::PakInfo pak;
    pak.name = name;
    pak.type = FS::PakType::ZIP;
    pak.path = path;
    FS::PakPath::LoadPak(pak, std::nullopt, "", false);
}
