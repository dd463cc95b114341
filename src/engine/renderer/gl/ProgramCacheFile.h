// The program binary cache file "glsl/NAME/NAME_INDEX.bin": a 64-byte header of sixteen 32-bit
// words in the machine's byte order, then the program binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t PROGRAM_CACHE_VERSION = 5;
constexpr int PROGRAM_CACHE_MACRO_SLOTS = 10;

struct ProgramCacheHeader {
    uint32_t version;
    uint32_t sourceChecksum;
    uint32_t driverHash;
    uint32_t macroTypes[PROGRAM_CACHE_MACRO_SLOTS];
    uint32_t macroCount;
    uint32_t binaryFormat;
    uint32_t binaryLength;
};
static_assert(sizeof(ProgramCacheHeader) == 64);

namespace GLSL {

// What a cache file is expected to match.
struct ProgramCacheKey {
    uint32_t sourceChecksum;
    uint32_t driverHash;
    std::vector<uint32_t> macroTypes;   // in the program's macro order
};

enum class CacheCheck {
    USABLE,           // the binary starts at byte 64 and has the header's length
    TOO_SHORT,        // fewer than 64 bytes: compile silently
    STALE_DRIVER,     // another version or driver: invalidate the cache
    OTHER_MACROS,     // compile silently
    OTHER_SOURCE,     // compile silently
    WRONG_SIZE,       // the binary length disagrees with the file size: warn
};

// Checks a whole cache file against the key; `header` is filled when the file holds one.
CacheCheck CheckCacheFile(std::string_view file, const ProgramCacheKey& key, ProgramCacheHeader& header);

// Header and binary, ready to be written.
std::string MakeCacheFile(const ProgramCacheKey& key, uint32_t binaryFormat, std::string_view binary);

// "glsl/%s/%s_%u.bin".
std::string CacheFileName(std::string_view name, uint32_t permutationIndex);

} // namespace GLSL
