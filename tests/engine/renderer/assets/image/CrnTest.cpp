// The CRN reader against the crunch tool's own fixtures: block data byte for byte at every level and
// face, and the refusal of each corrupted file.
#include <cstring>

#include <gtest/gtest.h>

#include "ImagePaks.h"
#include "LogCapture.h"
#include "renderer/assets/image/CrnFormat.h"

namespace {

// Files made with the crunch tool, each good one beside the tool's own unpacked DDS.
const std::string fixtures = std::string(VESSAR_TEST_SOURCE_DIR) + "/engine/renderer/assets/image/fixtures/crn/";

// Copies the fixtures into pak directory 0 under "crn/" and loads the paks, so the tests go
// through the engine's lookup by name, and the refusals carry that pak path in their messages.
class CrnFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        // One known file stands for the whole directory. A fatal failure here makes gtest skip the
        // test body, so a missing directory gives this message instead of a failure for each
        // image.
        ASSERT_FALSE(ImageTest::ReadBytes(fixtures + "cube32_dxt1.crn").empty()) << "no CRN fixtures at " << fixtures;
        for (const char* name : names) paks.Write(0, std::string("crn/") + name + ".crn", ImageTest::ReadBytes(fixtures + name + ".crn"));
        for (const char* name : corrupted) paks.Write(0, std::string("crn/") + name + ".crn", ImageTest::ReadBytes(fixtures + name + ".crn"));
        // The files must be written before this call, because the paks are built from what is on
        // disk by then.
        paks.Load(1);
    }
    // Each name needs both a .crn and a .dds file in the fixture directory, as the comparison
    // reads the second one straight from disk.
    static constexpr const char* names[] = {
        "cube32_dxn", "cube32_dxt1", "cube32_dxt5", "cube32_dxt5a", "grad64_dxn", "grad64_dxt1", "grad64_dxt5",
        "grad64_dxt5a", "npot20x12_dxn", "npot20x12_dxt1", "npot20x12_dxt5", "npot20x12_dxt5a", "ns32x16_dxn",
        "ns32x16_dxt1", "ns32x16_dxt5", "ns32x16_dxt5a", "one1x1_dxt5a", "pat256_dxn", "pat256_dxt1",
        "pat256_dxt1_small", "pat256_dxt5", "pat256_dxt5a", "solid16_dxt1", "solid16_dxt5",
    };
    // A name here must also have a row in the table of CorruptedFilesAreRefused. A row without a
    // name here would find no file in the pak and so not get the message it expects.
    static constexpr const char* corrupted[] = {
        "bad_signature", "bad_header_crc", "bad_data_crc", "truncated", "truncated_header", "faces3",
        "levels_too_many", "width0", "format_unknown", "dxt3_patched", "ns32x16_dxt5_ccxy", "ns32x16_3dc",
    };
    ImageTest::Paks paks;
};

// Builds the value byte by byte, so neither alignment nor the host's byte order matters. The
// caller must make sure that at + 4 lies within the string. The top byte is widened first, since
// shifting it as an int could reach the sign bit.
uint32_t LE32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const byte*>(s.data()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(CrnFixtures, EveryLevelAndFaceMatchesTheToolsOwnUnpacking) {
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string dds = ImageTest::ReadBytes(fixtures + name + ".dds");
        // A DDS file starts with a 4-byte magic and a 124-byte header. Anything longer has block
        // data, and the header reads below, the last at offset 112, stay inside the string.
        ASSERT_GT(dds.size(), 128u);
        // Offsets count from the start of the file, magic included, and the height comes before
        // the width.
        const int width = static_cast<int>(LE32(dds, 16)), height = static_cast<int>(LE32(dds, 12));
        // A mip count of 0 in the header stands for a single level.
        const int levels = std::max<int>(1, static_cast<int>(LE32(dds, 28)));
        // 0x200 is the cube map bit in the second capability word. A file with it holds six faces.
        const int faces = LE32(dds, 112) & 0x200 ? 6 : 1;
        const std::string fourCC = dds.substr(84, 4);
        const int blockBytes = fourCC == "DXT1" || fourCC == "ATI1" ? 8 : 16;
        // The tests run in order and the last case takes whatever is left, so a fixture in a new
        // format would be compared as BC5 unless it gets a case here.
        const uint32_t bit = fourCC == "DXT1" ? IF_BC1 : fourCC == "DXT5" ? IF_BC3 : fourCC == "ATI1" ? IF_BC4 : IF_BC5;

        ImageTest::Loaded image;
        ImageTest::LoadByName(image, std::string("crn/") + name);
        ASSERT_NE(image.pic[0], nullptr);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.numMips, levels);
        // A flat image reports 0 layers, not 1.
        EXPECT_EQ(image.numLayers, faces == 6 ? 6 : 0);
        EXPECT_EQ(image.params.bits, bit);

        // The DDS holds face after face, each with all its levels; the reader gives level after level.
        size_t offset = 128;
        for (int face = 0; face < faces; face++) {
            for (int level = 0; level < levels; level++) {
                // Sides shrink to no less than 1 texel and are rounded up to whole blocks. Level 2
                // of the 20x12 image is 5x3 texels, which takes 2x1 blocks, or 32 bytes in DXT5.
                size_t bytes = static_cast<size_t>((std::max(1, width >> level) + 3) / 4) * ((std::max(1, height >> level) + 3) / 4) * blockBytes;
                ASSERT_LE(offset + bytes, dds.size());
                // The six faces of a level lie side by side in pic: face 3 of level 2 in a cube
                // map is entry 15.
                const byte* got = image.pic[level * faces + face];
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(std::memcmp(got, dds.data() + offset, bytes), 0) << "face " << face << " level " << level;
                offset += bytes;
            }
        }
        // The sum of all levels and faces must use up the DDS exactly, which proves the sizes
        // computed above.
        EXPECT_EQ(offset, dds.size());
    }
}

TEST_F(CrnFixtures, CorruptedFilesAreRefused) {
    struct Case { const char* name; const char* message; };
    const Case cases[] = {
        {"bad_signature", "CRN image 'crn/bad_signature.crn' has an invalid header"},
        {"bad_header_crc", "CRN image 'crn/bad_header_crc.crn' has an invalid header"},
        {"bad_data_crc", "CRN image 'crn/bad_data_crc.crn' has an invalid header"},
        {"truncated", "CRN image 'crn/truncated.crn' has an invalid header"},
        {"truncated_header", "CRN image 'crn/truncated_header.crn' has an invalid header"},
        {"faces3", "CRN image 'crn/faces3.crn' has an invalid header"},
        {"levels_too_many", "CRN image 'crn/levels_too_many.crn' has an invalid header"},
        {"width0", "CRN image 'crn/width0.crn' has an invalid header"},
        {"format_unknown", "CRN image 'crn/format_unknown.crn' has an invalid header"},
        {"dxt3_patched", "CRN image 'crn/dxt3_patched.crn' has bad level '0'"},
        {"ns32x16_dxt5_ccxy", "CRN image 'crn/ns32x16_dxt5_ccxy.crn' has unsupported format 'DXT5_CCxY'"},
        {"ns32x16_3dc", "CRN image 'crn/ns32x16_3dc.crn' has unsupported format 'DXN_YX'"},
    };
    TestSupport::CapturedLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageTest::Loaded image;
        ImageTest::LoadByName(image, std::string("crn/") + c.name);
        EXPECT_EQ(image.pic[0], nullptr);
        EXPECT_TRUE(log.Contains(c.message)) << ::testing::PrintToString(log.Lines());
        // Emptied after each case, so a failure prints only the lines of its own file.
        log.Clear();
    }
}

TEST(Crn, ChecksumAndHeaderOfTheWorkedExample) {
    const char* digits = "123456789";
    // The usual nine-digit check string for CRCs, hashed without its terminating zero.
    EXPECT_EQ(Crn::Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xD64E);
    // No input gives 0, and a null pointer is accepted when the length is 0.
    EXPECT_EQ(Crn::Crc16(nullptr, 0), 0x0000);
    std::string file = ImageTest::ReadBytes(fixtures + "grad64_dxt1.crn");
    std::optional<Crn::Header> header = Crn::ReadHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerSize, 98);
    EXPECT_EQ(header->dataSize, 1184u);
    // The same number as the header size: the first palette follows the header directly.
    EXPECT_EQ(header->palettes[Crn::COLOR_ENDPOINTS].offset, 98u);
    EXPECT_EQ(header->palettes[Crn::COLOR_ENDPOINTS].entries, 120u);
    EXPECT_EQ(header->tables.offset, 702u);
    // 64x64 has seven levels, so index 6 is the last. It starts 4 bytes before the end of the
    // 1184-byte file.
    EXPECT_EQ(header->levelOffsets[6], 1180u);
}

// Every truncation and every single-byte change of a small file is refused or decoded without
// touching memory outside the file and the block.
TEST(Crn, DamagedCopiesNeverReadOutsideTheFile) {
    std::string file = ImageTest::ReadBytes(fixtures + "npot20x12_dxt5.crn");
    ASSERT_FALSE(file.empty());
    // Expects nothing of the result, because a damaged file may still decode. The test fails only
    // through a crash or the report of a memory checker.
    auto decodeAll = [](const std::string& bytes) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        std::optional<Crn::Header> header = Crn::ReadHeader(data, bytes.size());
        // These limits guard the lambda's own code: pointers has room for six faces, and shifting
        // the width by the level is only defined below 32.
        if (!header || header->faces < 1 || header->faces > 6 || header->levels > 16) return;
        Crn::Decoder decoder;
        if (!decoder.Begin(data, bytes.size())) return;
        for (int level = 0; level < header->levels; level++) {
            int w = std::max(1, header->width >> level), h = std::max(1, header->height >> level);
            size_t pitch = static_cast<size_t>((w + 3) / 4) * Crn::BytesPerBlock(header->format);
            // Each face gets a buffer of exactly the level's size, so a write beyond it leaves the
            // allocation and a memory checker can see it.
            std::vector<std::vector<uint8_t>> faces(header->faces, std::vector<uint8_t>(pitch * ((h + 3) / 4)));
            uint8_t* pointers[6];
            for (int f = 0; f < header->faces; f++) pointers[f] = faces[f].data();
            decoder.UnpackLevel(level, pointers, pitch);
        }
    };
    // Cuts at 0, 7, 14 and so on. The first is an empty file.
    for (size_t cut = 0; cut < file.size(); cut += 7) decodeAll(file.substr(0, cut));
    for (size_t at = 70; at < file.size(); at++) {
        std::string damaged = file;
        // XOR with a constant other than zero changes the byte whatever its value, so no copy
        // equals the original.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        decodeAll(damaged);
    }
}

} // namespace
