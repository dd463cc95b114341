// Shared by the image tests: directory paks written in a temporary folder and loaded in order, and
// ImageMagick runs that turn raw RGBA texels into files of other formats.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "filesystem/FileSystem.h"
#include "renderer/assets/image/tr_image.h"

namespace ImageTest {

class Paks {
public:
    ~Paks() { FS::PakPath::ClearPaks(); }

    // The folder of pak number index (created on first use); load them with Load.
    std::string Dir(int index) const { return root / ("pak" + std::to_string(index)); }
    void Write(int index, const std::string& name, const std::string& data) const {
        root.WriteFile("pak" + std::to_string(index) + "/" + name, data);
    }
    // Loads paks 0 .. count-1 in that order.
    void Load(int count) const {
        for (int i = 0; i < count; i++) {
            root.WriteFile("pak" + std::to_string(i) + "/.keep", "");
            FS::PakInfo pak;
            pak.name = "pak" + std::to_string(i);
            pak.type = FS::PakType::DIR;
            pak.path = Dir(i) + "/";
            FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        }
    }
    const TestSupport::TempDir& Root() const { return root; }

private:
    TestSupport::TempDir root;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs convert on raw RGBA texels of that size; the file's bytes ("" when convert failed). The output
// may name ImageMagick's format first ("PNG8:a.png").
inline std::string Convert(const TestSupport::TempDir& dir, const std::vector<byte>& rgba, int width, int height,
                           const std::string& options, const std::string& output) {
    std::string raw = dir / "source.rgba";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    size_t colon = output.find(':');
    std::string format = colon == std::string::npos ? "" : output.substr(0, colon + 1);
    std::string out = dir / output.substr(colon == std::string::npos ? 0 : colon + 1);
    std::remove(out.c_str());
    std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) + " -depth 8 rgba:'" +
                          raw + "' " + options + " " + format + "'" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return ReadBytes(out);
}

// A small picture where every texel differs: red by column, green by row, blue and alpha mixed.
inline std::vector<byte> Picture(int width, int height, bool opaque) {
    std::vector<byte> texels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            byte* t = &texels[(static_cast<size_t>(y) * width + x) * 4];
            t[0] = static_cast<byte>(x * 40 + 10);
            t[1] = static_cast<byte>(y * 50 + 20);
            t[2] = static_cast<byte>((x * 7 + y * 13) * 3);
            t[3] = opaque ? 255 : static_cast<byte>(255 - (x + y) * 10);
        }
    }
    return texels;
}

// A reader's result that frees itself.
struct Loaded {
    ImagePixels pic{};
    int width = 0, height = 0, numLayers = 0, numMips = 0;
    ImageParams params;
    ~Loaded() { R_FreeImagePixels(pic); }
    std::vector<byte> Texels() const {
        if (!pic[0]) return {};
        return std::vector<byte>(pic[0], pic[0] + static_cast<size_t>(width) * height * 4);
    }
};

inline void LoadByName(Loaded& result, const std::string& name) {
    const char* cursor = name.c_str();
    R_LoadImage(&cursor, result.pic, &result.width, &result.height, &result.numLayers, &result.numMips, result.params);
}

} // namespace ImageTest
