/*
 * Packs program binaries into cache files and decides whether such a file may be reused.
 * MakeCacheFile stores the key's values in the header, and CheckCacheFile compares them with the
 * key of the program now wanted, stopping at the first mismatch.
 */
#include "common/Sprintf.h"
#include "renderer/gl/ProgramCacheFile.h"

#include <cstring>

namespace GLSL {

CacheCheck CheckCacheFile(std::string_view file, const ProgramCacheKey& key, ProgramCacheHeader& header) {
    if (file.size() < sizeof(ProgramCacheHeader)) return CacheCheck::TOO_SHORT;
    std::memcpy(&header, file.data(), sizeof(header));
    if (header.version != PROGRAM_CACHE_VERSION || header.driverHash != key.driverHash) return CacheCheck::STALE_DRIVER;
    // Must precede the loop, as it keeps the index inside both arrays.
    if (header.macroCount != key.macroTypes.size() || header.macroCount > PROGRAM_CACHE_MACRO_SLOTS) return CacheCheck::OTHER_MACROS;
    for (uint32_t i = 0; i < header.macroCount; ++i) {
        if (header.macroTypes[i] != key.macroTypes[i]) return CacheCheck::OTHER_MACROS;
    }
    if (header.sourceChecksum != key.sourceChecksum) return CacheCheck::OTHER_SOURCE;
    // The binary must fill the rest exactly: a file of 1064 bytes needs a binaryLength of 1000.
    if (file.size() - sizeof(header) != header.binaryLength) return CacheCheck::WRONG_SIZE;
    return CacheCheck::USABLE;
}

std::string MakeCacheFile(const ProgramCacheKey& key, uint32_t binaryFormat, std::string_view binary) {
    ProgramCacheHeader header{};
    header.version = PROGRAM_CACHE_VERSION;
    header.sourceChecksum = key.sourceChecksum;
    header.driverHash = key.driverHash;
    // Only ten types fit, yet macroCount keeps the full number, so CheckCacheFile answers
    // OTHER_MACROS for a larger key.
    for (std::size_t i = 0; i < key.macroTypes.size() && i < PROGRAM_CACHE_MACRO_SLOTS; ++i) header.macroTypes[i] = key.macroTypes[i];
    header.macroCount = static_cast<uint32_t>(key.macroTypes.size());
    header.binaryFormat = binaryFormat;
    header.binaryLength = static_cast<uint32_t>(binary.size());
    std::string file(sizeof(header), '\0');
    std::memcpy(file.data(), &header, sizeof(header));
    file.append(binary);
    return file;
}

std::string CacheFileName(std::string_view name, uint32_t permutationIndex) {
    std::string n(name);
    return Str::Sprintf("glsl/%s/%s_%u.bin", n, n, permutationIndex);
}

} // namespace GLSL
