// Shared by the fuzz targets that read their input as one file of a directory pak: the pak is made and
// loaded once, and each input is written over the file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "filesystem/FileSystem.h"

namespace DirPakFuzz {

// A directory pak under /tmp holding an empty file at folder/file, loaded; its root path.
inline std::string MakePak(const std::string& folder, const std::string& file) {
    char pattern[] = "/tmp/pak_fuzz_XXXXXX";
    std::string path = mkdtemp(pattern);
    mkdir((path + "/" + folder).c_str(), 0700);
    if (FILE* f = std::fopen((path + "/" + folder + "/" + file).c_str(), "wb")) std::fclose(f);
    FS::PakInfo pak;
    pak.name = "fuzz";
    pak.type = FS::PakType::DIR;
    pak.path = path + "/";
    FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    return path;
}

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace DirPakFuzz
