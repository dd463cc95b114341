/*
 * Tests the BSP reader on small files built in memory, without map files on disk. The first two
 * tests start from the file GoodFile makes; the header test damages a fresh copy in one way per
 * case, so a failure points to a single cause. The visibility test builds its lump directly from
 * 32-bit words. Tables hold the expected results, and each case's text is printed when a check
 * fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/BspReader.h"

namespace {

constexpr size_t HEADER = sizeof(dheader_t);

// A file of version 46 with two planes in LUMP_PLANES and every other lump empty at the end of the header.
std::string GoodFile() {
    dheader_t header{};
    std::memcpy(&header.ident, "IBSP", 4);
    header.version = BSP_VERSION_BRUME3;
    // Empty lumps still need an offset inside the file, and the end of the header is one in every
    // file built here.
    for (lump_t& lump : header.lumps) lump = {int32_t(HEADER), 0};
    header.lumps[LUMP_PLANES] = {int32_t(HEADER), int32_t(2 * sizeof(dplane_t))};
    std::string file(HEADER, '\0');
    std::memcpy(file.data(), &header, HEADER);
    // The two planes differ in their distances, so reading record 1 from the wrong place gives a
    // value other than -4.
    dplane_t planes[2] = {{{1, 0, 0}, 8}, {{0, 0, 1}, -4}};
    file.append(reinterpret_cast<const char*>(planes), sizeof(planes));
    return file;
}

// Refers to the string's own bytes, so the string must hold a full header, and the reference is
// lost when the string is resized.
dheader_t& HeaderOf(std::string& file) { return *reinterpret_cast<dheader_t*>(file.data()); }

TEST(BspReader, ChecksHeaderAndLumps) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        std::optional<BSP::Error> open;
        // Empty means that the planes lump must be accepted; the field is not looked at when open
        // holds an error.
        std::optional<BSP::Error> planes;  // of a file that opened
    };
    // The good file is 144 + 32 = 176 bytes long, so one more byte of lump ends at 177 and is
    // refused. In the last case 0x7ffffff0 twice is 0xffffffe0, which is -32 as a signed 32-bit
    // number and would seem to lie before the end of the file.
    const std::vector<Case> cases = {
        {"good", [](std::string&) {}, std::nullopt, std::nullopt},
        {"version 47", [](std::string& f) { HeaderOf(f).version = BSP_VERSION_TARNWICK; }, std::nullopt, std::nullopt},
        {"any identification", [](std::string& f) { std::memcpy(f.data(), "VSRB", 4); }, std::nullopt, std::nullopt},
        {"empty file", [](std::string& f) { f.clear(); }, BSP::Error::SHORT_FILE, std::nullopt},
        {"one byte short of a header", [](std::string& f) { f.resize(HEADER - 1); }, BSP::Error::SHORT_FILE, std::nullopt},
        {"version 45", [](std::string& f) { HeaderOf(f).version = 45; }, BSP::Error::BAD_VERSION, std::nullopt},
        {"version 48", [](std::string& f) { HeaderOf(f).version = 48; }, BSP::Error::BAD_VERSION, std::nullopt},
        {"lump one byte past the end", [](std::string& f) { HeaderOf(f).lumps[LUMP_PLANES].filelen += 1; }, std::nullopt,
         BSP::Error::LUMP_OUTSIDE},
        {"file cut inside a lump", [](std::string& f) { f.resize(f.size() - 4); }, std::nullopt, BSP::Error::LUMP_OUTSIDE},
        {"negative offset", [](std::string& f) { HeaderOf(f).lumps[LUMP_PLANES].fileofs = -16; }, std::nullopt,
         BSP::Error::LUMP_OUTSIDE},
        {"negative length", [](std::string& f) { HeaderOf(f).lumps[LUMP_PLANES].filelen = -16; }, std::nullopt,
         BSP::Error::LUMP_OUTSIDE},
        {"offset and length past 32 bits", [](std::string& f) { HeaderOf(f).lumps[LUMP_PLANES] = {0x7ffffff0, 0x7ffffff0}; },
         std::nullopt, BSP::Error::LUMP_OUTSIDE},
    };
    for (const Case& c : cases) {
        std::string file = GoodFile();
        c.change(file);
        BSP::File bsp;
        EXPECT_EQ(bsp.Open(file), c.open) << c.what;
        // A file that did not open has no header to take lumps from.
        if (c.open) continue;
        std::optional<BSP::LumpView> planes = bsp.Lump(LUMP_PLANES);
        // Lump must withhold its view exactly where CheckLump reports an error, so the two ways of
        // asking cannot drift apart.
        EXPECT_EQ(planes.has_value(), !c.planes) << c.what;
        EXPECT_EQ(BSP::CheckLump(bsp.Header(), LUMP_PLANES, bsp.Size()), c.planes) << c.what;
        // A header read from its own bytes gives the same answers against the file size, as a module reading
        // only the first bytes does.
        dheader_t header;
        EXPECT_EQ(BSP::ReadHeader(file.data(), HEADER, header), std::nullopt) << c.what;
        EXPECT_EQ(BSP::CheckLump(header, LUMP_PLANES, int64_t(file.size())), c.planes) << c.what;
    }
}

TEST(BspReader, CountsWholeRecordsOnly) {
    std::string file = GoodFile();
    BSP::File bsp;
    ASSERT_EQ(bsp.Open(file), std::nullopt);
    BSP::LumpView planes = *bsp.Lump(LUMP_PLANES);
    EXPECT_EQ(planes.Count<dplane_t>(), 2u);
    EXPECT_EQ(planes.Get<dplane_t>(1).dist, -4.0f);
    // The count depends on the record type alone: the same 32 bytes are 2 planes of 16 or 8
    // integers of 4.
    EXPECT_EQ(planes.Count<int32_t>(), 8u);
    // 32 bytes are neither whole shaders (72) nor whole nodes (36); an empty lump holds none of anything.
    EXPECT_EQ(planes.Count<dshader_t>(), std::nullopt);
    EXPECT_EQ(planes.Count<dnode_t>(), std::nullopt);
    // Zero records is a valid count, unlike the empty result for a size that does not divide
    // evenly.
    EXPECT_EQ(bsp.Lump(LUMP_LEAFS)->Count<dleaf_t>(), 0u);
    // Leaves 28 bytes, which is one plane and a rest; the count must then be empty, not rounded
    // down to 1.
    planes.length -= 4;
    EXPECT_EQ(planes.Count<dplane_t>(), std::nullopt);
}

// Reading the header and judging the rows are separate steps: ReadVisHeader succeeds once the two
// leading words are there, even with senseless values, and RowsFit then tells whether the rows may
// be used.
TEST(BspReader, ReadsTheVisibilityHeader) {
    struct Case {
        const char* what;
        std::vector<int32_t> words;  // the lump as 32-bit words
        bool header;
        bool fits;
    };
    // Two clusters of 4 bytes need 8 bytes of rows, so two words fit and one does not. 0x10000
    // times 0x10000 is 2^32, which wraps to 0 in 32 bits and would seem to fit.
    const std::vector<Case> cases = {
        {"two clusters of four bytes", {2, 4, 0x03, 0x03}, true, true},
        {"no clusters", {0, 0}, true, true},
        {"rows cut short", {2, 4, 0x03}, true, false},
        {"negative clusters", {-1, 4, 0}, true, false},
        {"negative row size", {1, -4, 0}, true, false},
        {"product past 32 bits", {0x10000, 0x10000, 0}, true, false},
        {"shorter than the header", {2}, false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        // The view takes its length in bytes, hence the factor 4. For the empty case the pointer
        // may be null, so the length has to be looked at before any read.
        BSP::LumpView lump{reinterpret_cast<const uint8_t*>(c.words.data()), c.words.size() * 4};
        std::optional<BSP::VisHeader> vis = BSP::ReadVisHeader(lump);
        ASSERT_EQ(vis.has_value(), c.header) << c.what;
        if (!vis) continue;
        EXPECT_EQ(vis->numClusters, c.words[0]) << c.what;
        EXPECT_EQ(vis->clusterBytes, c.words[1]) << c.what;
        // The rows point into the lump itself and are not a copy, so the lump's bytes must outlive
        // the header read from them.
        EXPECT_EQ(vis->rows, lump.data + VIS_HEADER_SIZE) << c.what;
        EXPECT_EQ(vis->rowsLength, lump.length - VIS_HEADER_SIZE) << c.what;
        EXPECT_EQ(vis->RowsFit(), c.fits) << c.what;
    }
}

} // namespace
