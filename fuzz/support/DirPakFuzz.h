// Shared by the fuzz targets that read their input as one file of a directory pak: the pak is made and
// loaded once, and each input is written over the file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "filesystem/FileSystem.h"

namespace DirPakFuzz {

// The paks made by this process, removed when it exits.
inline std::vector<std::string>& MadePaks() {
    static std::vector<std::string> paths;
    return paths;
}

inline void RemoveMadePaks() {
    std::error_code ignored;
    for (const std::string& path : MadePaks()) std::filesystem::remove_all(path, ignored);
}

// A directory pak under /tmp holding an empty file at each of the paths, loaded; its root path. The
// folder goes when the process exits.
inline std::string MakePak(std::initializer_list<std::string> files) {
    char pattern[] = "/tmp/pak_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::string path = pattern;
    if (MadePaks().empty()) std::atexit(RemoveMadePaks);
    MadePaks().push_back(path);
    for (const std::string& file : files) {
        const size_t slash = file.rfind('/');
        if (slash != std::string::npos) mkdir((path + "/" + file.substr(0, slash)).c_str(), 0700);
        if (FILE* f = std::fopen((path + "/" + file).c_str(), "wb")) std::fclose(f);
    }
    FS::PakInfo pak;
    pak.name = "fuzz";
    pak.type = FS::PakType::DIR;
    pak.path = path + "/";
    FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    return path;
}

// The same with the one file folder/file.
inline std::string MakePak(const std::string& folder, const std::string& file) { return MakePak({folder + "/" + file}); }

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace DirPakFuzz
