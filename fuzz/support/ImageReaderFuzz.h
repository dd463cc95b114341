// Shared by the image reader fuzz targets: the input becomes a file of a directory pak, the reader runs
// on it, and every level and face it returns must lie inside the block it allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

#include "FuzzSupport.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "renderer/assets/image/tr_image.h"

namespace ImageReaderFuzz {

// Writes the input to a scratch folder, lets the loader read it back through the pak file system,
// and checks what it returns. The folder and its pak are set up once per process; the file is
// rewritten on each call, and the first write comes before the pak is loaded. A drop must leave
// pic[0] null, and a null pic[0] ends the run early. Otherwise each level and face is
// bounds-checked against the block at pic[0], which is then freed.
inline int Run(const uint8_t* data, size_t size, const char* extension, ImageLoaderFunc loader) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = [] {
        char pattern[] = "/tmp/image_fuzz_XXXXXX";
        std::string path = mkdtemp(pattern);
        return path;
    }();
    const std::string name = std::string("input.") + extension;
    const std::string path = dir + "/" + name;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    static const bool loaded = [&] {
        FS::PakInfo pak;
        pak.name = "fuzz";
        pak.type = FS::PakType::DIR;
        pak.path = dir + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        return true;
    }();
    (void)loaded;

    ImagePixels pic{};
    int width = 0, height = 0, layers = 0, mips = 0;
    ImageParams params;
    try {
        loader(name.c_str(), pic, &width, &height, &layers, &mips, params, 255);
    } catch (const Sys::DropErr&) {
        FuzzSupport::Check(pic[0] == nullptr);
        return 0;
    }
    if (!pic[0]) return 0;

    FuzzSupport::Check(width >= 1 && height >= 1 && width <= 0xFFFF && height <= 0xFFFF);
    const byte* begin = pic[0];
    const byte* end = begin + malloc_usable_size(pic[0]);
    const int faces = layers > 0 ? layers : 1;
    const int levels = mips > 0 ? mips : 1;
    FuzzSupport::Check(faces * levels <= MAX_TEXTURE_MIPS * MAX_TEXTURE_LAYERS);
    const int blockBytes = params.bits & (IF_BC1 | IF_BC4) ? 8 : params.bits & IF_BC_ANY ? 16 : 0;
    for (int level = 0; level < levels; level++) {
        const size_t w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        // Compressed sizes round up to whole 4x4 blocks: a 5x5 level at 8 bytes a block takes 2 *
        // 2 * 8 = 32 bytes, uncompressed 5 * 5 * 4 = 100.
        const size_t bytes = blockBytes ? ((w + 3) / 4) * ((h + 3) / 4) * blockBytes : w * h * 4;
        for (int face = 0; face < faces; face++) {
            // Entries run level by level: with 6 faces, level 2 face 1 is entry 13.
            const byte* entry = pic[level * faces + face];
            FuzzSupport::Check(entry && entry >= begin && entry <= end && bytes <= static_cast<size_t>(end - entry));
            // The volatile target keeps this read of the last byte from being optimised away.
            volatile byte last = entry[bytes - 1];
            (void)last;
        }
    }
    R_FreeImagePixels(pic);
    return 0;
}

} // namespace ImageReaderFuzz
