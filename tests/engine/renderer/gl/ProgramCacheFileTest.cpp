/*
 * A cache file is a 64-byte header followed directly by the program binary. The tests build one in
 * memory with MakeCacheFile, then pass it whole or damaged to CheckCacheFile with the same key, so
 * no disk or GL is involved. The byte offsets are literals and must follow any change to the
 * header layout.
 */
#include "renderer/gl/ProgramCacheFile.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// In order: the source checksum, the driver value and the macro types. The damage cases below
// change the first two by one.
const GLSL::ProgramCacheKey key{0x1234, 0xBEEF, {0, 1, 2}};

TEST(ProgramCacheFile, WrittenFileReadsBackUsable) {
    std::string file = GLSL::MakeCacheFile(key, 0x8741, "binary!");
    ASSERT_EQ(file.size(), 64u + 7);
    ProgramCacheHeader header;
    ASSERT_EQ(GLSL::CheckCacheFile(file, key, header), GLSL::CacheCheck::USABLE);
    EXPECT_EQ(header.version, 5u);
    EXPECT_EQ(header.macroCount, 3u);
    EXPECT_EQ(header.macroTypes[2], 2u);
    // Slots past the macro count are zero.
    EXPECT_EQ(header.macroTypes[3], 0u);
    EXPECT_EQ(header.binaryFormat, 0x8741u);
    EXPECT_EQ(header.binaryLength, 7u);
    EXPECT_EQ(file.substr(64), "binary!");
}

TEST(ProgramCacheFile, MismatchesAndDamageAreTold) {
    std::string good = GLSL::MakeCacheFile(key, 1, "0123456789");
    auto patched = [&](std::size_t offset, uint32_t value) {
        std::string file = good;
        std::memcpy(file.data() + offset, &value, 4);
        return file;
    };
    // Each row breaks one thing in a file of 64 + 10 bytes. With the count at offset 52 lowered to
    // 2, the types 0 and 1 still agree with the key, so the count itself must be compared. A count
    // of 0xFFFFFFFF must be refused before it bounds a loop. For the length at offset 60, a 32-bit
    // sum of 64 + 0xFFFFFFFF would wrap to 63.
    struct Case {
        std::string file;
        GLSL::CacheCheck expected;
    } cases[] = {
        {good.substr(0, 63), GLSL::CacheCheck::TOO_SHORT},
        {"", GLSL::CacheCheck::TOO_SHORT},
        {patched(0, 4), GLSL::CacheCheck::STALE_DRIVER},
        {patched(8, 0xBEEE), GLSL::CacheCheck::STALE_DRIVER},
        {patched(52, 2), GLSL::CacheCheck::OTHER_MACROS},
        {patched(52, 0xFFFFFFFF), GLSL::CacheCheck::OTHER_MACROS},
        {patched(16, 9), GLSL::CacheCheck::OTHER_MACROS},
        {patched(4, 0x1235), GLSL::CacheCheck::OTHER_SOURCE},
        {good.substr(0, 70), GLSL::CacheCheck::WRONG_SIZE},
        {good + "x", GLSL::CacheCheck::WRONG_SIZE},
        {patched(60, 0xFFFFFFFF), GLSL::CacheCheck::WRONG_SIZE},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ProgramCacheHeader header;
        EXPECT_EQ(GLSL::CheckCacheFile(cases[i].file, key, header), cases[i].expected) << "case " << i;
    }
}

TEST(ProgramCacheFile, NameHoldsTheProgramTwiceAndTheIndex) {
    EXPECT_EQ(GLSL::CacheFileName("generic", 5), "glsl/generic/generic_5.bin");
}

} // namespace
