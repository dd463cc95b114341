// Shared by the font and glyph benchmarks: DejaVu Sans from fonts-dejavu-core in a directory pak, and
// the file-system imports the font code reads it through.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filesystem/FileSystem.h"
#include "renderer/frame/Frame.h"

namespace FontBench {

constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* FONT = "fonts/DejaVuSans.ttf";

inline std::string ReadDejaVu() {
    std::ifstream in(DEJAVU, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) std::abort();
    return bytes;
}

// A directory pak holding the font as FONT, mounted once per program and removed at its exit.
struct Pak {
    std::string dir;
    Pak() {
        char pattern[] = "/tmp/vessar-fontbench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/fonts");
        std::filesystem::copy_file(DEJAVU, dir + "/" + FONT);
        FS::PakInfo pak;
        pak.name = "fontbench";
        pak.type = FS::PakType::DIR;
        pak.path = dir + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    ~Pak() {
        std::error_code err;
        std::filesystem::remove_all(dir, err);
    }
};

inline void MountDejaVu() { static Pak pak; }

} // namespace FontBench
