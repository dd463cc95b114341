// Shared by the image readers only: reading a file of the loaded paks, the size limit and the pixel block.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "renderer/assets/image/tr_image.h"

namespace ImageFile {

// The whole file from the loaded paks; nothing (and no message) when it cannot be read.
inline std::optional<std::string> Read(const char* name) {
    std::error_code err;
    std::string data = FS::PakPath::ReadFile(name, err);
    if (err) return std::nullopt;
    return data;
}

// The largest image a reader hands on: the sides fit the image record, the texel count the JPEG limit.
constexpr uint64_t MAX_TEXELS = 0x1FFFFFFF;
constexpr uint64_t MAX_SIDE = 0xFFFF;
inline bool SizeFits(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_TEXELS;
}

// A zeroed block, released with std::free (R_FreeImagePixels); running out is fatal.
inline byte* AllocPixels(size_t size) { return static_cast<byte*>(Z_Malloc(size)); }

inline uint32_t ReadLE32(const byte* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t ReadLE16(const byte* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace ImageFile
