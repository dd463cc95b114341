// Every reader through real files in directory paks: texels, levels and flags, and the refusals of
// malformed files.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "ImagePaks.h"
#include "LogCapture.h"

namespace {

using ImageTest::Loaded;

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
void PutLE16(std::string& s, size_t at, uint16_t v) { s[at] = static_cast<char>(v); s[at + 1] = static_cast<char>(v >> 8); }
void PutLE32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A TGA of the picture: type 2 or 3 uncompressed, or type 10 as alternating runs and literal packets.
std::string MakeTGA(const std::vector<byte>& rgba, int width, int height, int type, int pixelSize, bool topFirst) {
    std::string file(18, '\0');
    file[2] = static_cast<char>(type);
    PutLE16(file, 12, static_cast<uint16_t>(width));
    PutLE16(file, 14, static_cast<uint16_t>(height));
    file[16] = static_cast<char>(pixelSize);
    file[17] = topFirst ? 0x20 : 0;
    std::vector<std::string> pixels;
    for (int row = 0; row < height; row++) {
        int y = topFirst ? row : height - 1 - row;
        for (int x = 0; x < width; x++) {
            const byte* t = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            if (pixelSize == 8) pixels.push_back(std::string(1, static_cast<char>(t[0])));
            else if (pixelSize == 24) pixels.push_back(Bytes({t[2], t[1], t[0]}));
            else pixels.push_back(Bytes({t[2], t[1], t[0], t[3]}));
        }
    }
    if (type != 10) {
        for (const std::string& p : pixels) file += p;
        return file;
    }
    // Runs of equal pixels become run packets (they may cross rows), the rest literal packets.
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) run++;
        if (run > 1) {
            file += static_cast<char>(0x80 | (run - 1));
            file += pixels[i];
            i += run;
        } else {
            size_t count = std::min<size_t>(3, pixels.size() - i);
            file += static_cast<char>(count - 1);
            for (size_t k = 0; k < count; k++) file += pixels[i + k];
            i += count;
        }
    }
    return file;
}

std::string MakeKTX(bool swapped, uint32_t internalFormat, uint32_t width, uint32_t height, uint32_t faces,
                    const std::vector<std::string>& levels) {
    std::string file = Bytes({0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A});
    auto word = [&](uint32_t v) {
        std::string w(4, '\0');
        PutLE32(w, 0, swapped ? __builtin_bswap32(v) : v);
        file += w;
    };
    word(0x04030201);
    for (uint32_t v : {0u, 1u, 0u, internalFormat, 0u, width, height, 0u, 0u, faces, static_cast<uint32_t>(levels.size()), 4u}) word(v);
    file += std::string(4, 'k');
    for (const std::string& level : levels) {
        word(static_cast<uint32_t>(level.size()));
        for (uint32_t f = 0; f < faces; f++) file += level + std::string((4 - level.size() % 4) % 4, '\0');
    }
    return file;
}

class ImageReaders : public ::testing::Test {
protected:
    void TearDown() override { FS::PakPath::ClearPaks(); }
    ImageTest::Paks paks;
};

TEST_F(ImageReaders, LosslessFormatsGiveTheFileTexels) {
    const int w = 5, h = 3;
    std::vector<byte> picture = ImageTest::Picture(w, h, false);
    std::vector<byte> opaque = ImageTest::Picture(w, h, true);
    const auto& dir = paks.Root();
    struct Case { std::string name; std::string data; std::vector<byte> expected; };
    std::vector<Case> cases = {
        {"a.png", ImageTest::Convert(dir, picture, w, h, "", "a.png"), picture},
        {"b.webp", ImageTest::Convert(dir, picture, w, h, "-define webp:lossless=true", "b.webp"), picture},
        {"c.png", ImageTest::Convert(dir, opaque, w, h, "-type TrueColor", "c.png"), opaque},
    };
    for (int type : {2, 10}) {
        for (int size : {24, 32}) {
            for (bool top : {false, true}) {
                cases.push_back({Str::Sprintf("t%d_%d_%d.tga", type, size, top), MakeTGA(size == 32 ? picture : opaque, w, h, type, size, top),
                                 size == 32 ? picture : opaque});
            }
        }
    }
    std::vector<byte> grey = opaque;
    for (size_t i = 0; i < grey.size(); i += 4) grey[i + 1] = grey[i + 2] = grey[i];
    cases.push_back({"grey.tga", MakeTGA(grey, w, h, 3, 8, false), grey});
    cases.push_back({"greytop.tga", MakeTGA(grey, w, h, 3, 8, true), grey});
    // Runs that cross row ends: a one-colour picture is a single run packet.
    std::vector<byte> flat(w * h * 4, 77);
    cases.push_back({"flat.tga", MakeTGA(flat, w, h, 10, 32, false), flat});

    for (const Case& c : cases) paks.Write(0, c.name, c.data);
    paks.Load(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        Loaded image;
        ImageTest::LoadByName(image, c.name);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(image.Texels(), c.expected);
        EXPECT_EQ(image.numLayers, 0);
        EXPECT_EQ(image.params.bits, 0u);
    }
}

TEST_F(ImageReaders, GreyPalettedAndLossyFiles) {
    const auto& dir = paks.Root();
    // Grey PNG: R = G = B.
    std::vector<byte> grey(4 * 2 * 4);
    for (size_t i = 0; i < grey.size(); i += 4) grey[i] = grey[i + 1] = grey[i + 2] = static_cast<byte>(i * 7), grey[i + 3] = 255;
    paks.Write(0, "grey.png", ImageTest::Convert(dir, grey, 4, 2, "-colorspace Gray -type Grayscale", "grey.png"));
    // 1-bit palette with one transparent colour.
    std::vector<byte> twoColours(8 * 2 * 4);
    for (size_t i = 0; i < twoColours.size(); i += 4) {
        bool on = (i / 4) % 3 == 0;
        twoColours[i] = on ? 255 : 0, twoColours[i + 1] = 0, twoColours[i + 2] = 0, twoColours[i + 3] = on ? 255 : 0;
    }
    std::string palette = ImageTest::Convert(dir, twoColours, 8, 2, "-define png:bit-depth=1 -define png:color-type=3", "PNG8:pal.png");
    ASSERT_EQ(palette.at(24), 1);  // bit depth 1
    ASSERT_EQ(palette.at(25), 3);  // palette colour type
    paks.Write(0, "pal.png", palette);
    std::vector<byte> opaque = ImageTest::Picture(16, 8, true);
    paks.Write(0, "photo.jpg", ImageTest::Convert(dir, opaque, 16, 8, "-quality 100", "photo.jpg"));
    paks.Load(1);

    Loaded greyImage;
    ImageTest::LoadByName(greyImage, "grey.png");
    EXPECT_EQ(greyImage.Texels(), grey);

    Loaded paletted;
    ImageTest::LoadByName(paletted, "pal.png");
    ASSERT_EQ(paletted.width, 8);
    std::vector<byte> texels = paletted.Texels();
    for (size_t i = 0; i < texels.size(); i += 4) {
        if (twoColours[i + 3] == 255) {
            EXPECT_EQ(texels[i], 255);
            EXPECT_EQ(texels[i + 3], 255);
        } else {
            EXPECT_EQ(texels[i + 3], 0) << i;
        }
    }

    Loaded photo;
    ImageTest::LoadByName(photo, "photo.jpg");
    ASSERT_EQ(photo.width, 16);
    ASSERT_EQ(photo.height, 8);
    std::vector<byte> decoded = photo.Texels();
    for (size_t i = 0; i < decoded.size(); i++) {
        if (i % 4 == 3) EXPECT_EQ(decoded[i], 255);
        else EXPECT_NEAR(decoded[i], opaque[i], 24) << i;
    }
}

TEST_F(ImageReaders, CompressedFilesGiveTheirLevels) {
    const auto& dir = paks.Root();
    std::vector<byte> picture = ImageTest::Picture(256, 128, false);
    std::string dxt1 = ImageTest::Convert(dir, picture, 256, 128, "-define dds:compression=dxt1 -define dds:mipmaps=8", "a.dds");
    std::string dxt5 = ImageTest::Convert(dir, picture, 64, 64, "-define dds:compression=dxt5 -define dds:mipmaps=6", "b.dds");
    ASSERT_EQ(dxt1.size(), 21992u);
    paks.Write(0, "dxt1.dds", dxt1);
    paks.Write(0, "dxt5.dds", dxt5);
    std::string l0(16 * 4, '\0'), l1(4 * 4, '\0'), l2(4, '\0');
    for (size_t i = 0; i < l0.size(); i++) l0[i] = static_cast<char>(i);
    for (size_t i = 0; i < l1.size(); i++) l1[i] = static_cast<char>(200 + i);
    l2 = "\x01\x02\x03\x04";
    paks.Write(0, "native.ktx", MakeKTX(false, GL_RGBA8, 4, 4, 1, {l0, l1, l2}));
    paks.Write(0, "swapped.ktx", MakeKTX(true, GL_RGBA8, 4, 4, 1, {l0, l1, l2}));
    std::string block(8, '\x11');
    paks.Write(0, "cube.ktx", MakeKTX(false, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8, 6, {block + block + block + block, block}));
    paks.Load(1);

    Loaded a;
    ImageTest::LoadByName(a, "dxt1.dds");
    EXPECT_EQ(a.width, 256);
    EXPECT_EQ(a.height, 128);
    EXPECT_EQ(a.numMips, 9);
    EXPECT_EQ(a.params.bits, static_cast<uint32_t>(IF_BC1));
    const int sizes[] = {16384, 4096, 1024, 256, 64, 16, 8, 8, 8};
    size_t offset = 0;
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(a.pic[i] - a.pic[0], static_cast<ptrdiff_t>(offset)) << i;
        EXPECT_EQ(std::memcmp(a.pic[i], dxt1.data() + 128 + offset, sizes[i]), 0) << i;
        offset += sizes[i];
    }

    Loaded b;
    ImageTest::LoadByName(b, "dxt5.dds");
    EXPECT_EQ(b.numMips, 7);
    EXPECT_EQ(b.params.bits, static_cast<uint32_t>(IF_BC3));

    for (const char* name : {"native.ktx", "swapped.ktx"}) {
        SCOPED_TRACE(name);
        Loaded k;
        ImageTest::LoadByName(k, name);
        EXPECT_EQ(k.width, 4);
        EXPECT_EQ(k.numMips, 3);
        EXPECT_EQ(k.params.bits, 0u);
        ASSERT_NE(k.pic[2], nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(k.pic[0]), l0.size()), l0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(k.pic[1]), l1.size()), l1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(k.pic[2]), 4), l2);
    }

    Loaded cube;
    ImageTest::LoadByName(cube, "cube.ktx");
    EXPECT_EQ(cube.numLayers, 6);
    EXPECT_EQ(cube.numMips, 2);
    EXPECT_EQ(cube.params.bits, static_cast<uint32_t>(IF_BC1));
    for (int entry = 0; entry < 12; entry++) ASSERT_NE(cube.pic[entry], nullptr) << entry;
    EXPECT_EQ(cube.pic[6] - cube.pic[5], 32);
    EXPECT_EQ(std::memcmp(cube.pic[11], block.data(), 8), 0);
}

// Crafted files: each gives its reader's message and no pixels (drops for TGA and JPEG headers).
TEST_F(ImageReaders, MalformedFilesAreRefusedWithTheirMessage) {
    const auto& dir = paks.Root();
    std::vector<byte> picture = ImageTest::Picture(4, 4, false);
    std::string tga = MakeTGA(picture, 4, 4, 2, 32, false);
    auto tgaWith = [&](size_t at, int value) { std::string t = tga; t[at] = static_cast<char>(value); return t; };
    std::string tgaBig = tga;
    PutLE16(tgaBig, 12, 0xFFFF);
    PutLE16(tgaBig, 14, 0xFFFF);
    std::string dds = ImageTest::Convert(dir, picture, 4, 4, "-define dds:compression=dxt1 -define dds:mipmaps=0", "x.dds");
    auto ddsWith = [&](size_t at, uint32_t value) { std::string d = dds; PutLE32(d, at, value); return d; };
    std::string ddsRaw = ImageTest::Convert(dir, picture, 4, 4, "-define dds:compression=none -define dds:mipmaps=0", "y.dds");
    std::string ktx = MakeKTX(false, GL_RGBA8, 4, 4, 1, {std::string(64, 'x')});
    auto ktxWith = [&](size_t at, uint32_t value) { std::string k = ktx; PutLE32(k, at, value); return k; };
    std::string png = ImageTest::Convert(dir, picture, 4, 4, "", "x.png");
    std::string jpg = ImageTest::Convert(dir, picture, 4, 4, "", "x.jpg");
    std::string cmyk = ImageTest::Convert(dir, picture, 4, 4, "-colorspace CMYK", "c.jpg");
    std::string webp = ImageTest::Convert(dir, picture, 4, 4, "", "x.webp");

    struct Case { std::string name; std::string data; std::string message; bool drop; };
    const std::vector<Case> cases = {
        {"type.tga", tgaWith(2, 1), "TGA image 'type.tga' has unsupported image type (1). Only type 2 (uncompressed RGB), 3 (gray), and 10 (compressed RGB) TGA images supported", true},
        {"map.tga", tgaWith(1, 1), "TGA image 'map.tga' has color map and not supported", true},
        {"size16.tga", tgaWith(16, 16), "TGA image 'size16.tga' has unsupported pixel size (16). Only 32 or 24 bit images supported (except gray ones)", true},
        {"grey16.tga", tgaWith(2, 3).replace(16, 1, 1, 16), "TGA image 'grey16.tga' has illegal pixel_size (16)", true},
        {"empty.tga", tgaWith(12, 0).replace(13, 1, 1, 0), "TGA image 'empty.tga' has an invalid image size", true},
        {"huge.tga", tgaBig, "TGA image 'huge.tga' has an invalid image size", true},
        {"big.tga", tgaWith(13, 0x20), "TGA image 'big.tga' is truncated", true},
        {"bigrle.tga", MakeTGA(picture, 4, 4, 10, 32, false).replace(13, 1, 1, 0x20), "TGA image 'bigrle.tga' is truncated", true},
        {"short.tga", tga.substr(0, tga.size() - 1), "TGA image 'short.tga' is truncated", true},
        {"shortrle.tga", MakeTGA(picture, 4, 4, 10, 32, false).substr(0, 30), "TGA image 'shortrle.tga' is truncated", true},
        {"cmyk.jpg", cmyk, "JPG image 'cmyk.jpg' has an invalid format: 4x4*4=64, components: 4", true},
        {"cut.jpg", jpg.substr(0, 20), "JPG image 'cut.jpg' could not be decoded", false},
        {"noise.jpg", std::string(100, 'j'), "JPG image 'noise.jpg' could not be decoded", false},
        {"cut.png", png.substr(0, 20), "PNG image 'cut.png' has first exception handler called", false},
        {"noise.webp", std::string(64, 'w'), "WebP image 'noise.webp' has an invalid format", false},
        {"cut.webp", webp.substr(0, 40), "WebP image 'cut.webp' has", false},
        {"id.dds", "XXXX" + dds.substr(4), "DDS image 'id.dds' has invalid DDS id", false},
        {"header.dds", dds.substr(0, 100), "DDS image 'header.dds' has invalid DDS header", false},
        {"mips.dds", [&] { std::string d = ddsWith(28, 17); d[10] |= 0x2; return d; }(), "DDS image 'mips.dds' has too many mip levels (17 > 16)", false},
        {"npot.dds", ddsWith(16, 100).replace(12, 4, std::string("\x64\0\0\0", 4)), "DDS image 'npot.dds' is 2D compressed texture and it's values are not power of two: width (100), height (100)", false},
        {"fourcc.dds", ddsWith(84, 0x31495858), "DDS image 'fourcc.dds' is compressed, but FOURCC 0x31495858 is unsupported", false},
        {"shortdds.dds", dds.substr(0, 130), "DDS image 'shortdds.dds' is shorter than its compressed data", false},
        {"cubec.dds", ddsWith(112, 0x200), "DDS image 'cubec.dds' is unsupported compressed volume texture", false},
        {"cubeu.dds", ddsRaw.empty() ? "" : [&] { std::string d = ddsRaw; PutLE32(d, 112, 0x200); return d; }(), "DDS image 'cubeu.dds' is an uncompressed cube map or volume, which is unsupported", false},
        {"bits.dds", [&] { std::string d = ddsRaw; PutLE32(d, 88, 24); return d; }(), "DDS image 'bits.dds' is not compressed, but RGB bit depth (24) is unsupported", false},
        {"rawshort.dds", ddsRaw.substr(0, 128 + 63), "DDS image 'rawshort.dds' is shorter than its pixel data", false},
        {"id.ktx", "x" + ktx.substr(1), "KTX image 'id.ktx' has an invalid format", false},
        {"endian.ktx", ktxWith(12, 7), "KTX image 'endian.ktx' has unknown endianness value '7'", false},
        {"typesize.ktx", ktxWith(20, 2), "KTX image 'typesize.ktx' isn't supported. Header glTypeSize '2' should be 1", false},
        {"array.ktx", ktxWith(48, 1), "KTX image 'array.ktx' isn't supported. Header numberOfArrayElements '1' should be 0", false},
        {"faces.ktx", ktxWith(52, 2), "KTX image 'faces.ktx' isn't supported. Header numberOfFaces '2' should be 1 or 6", false},
        {"levels.ktx", ktxWith(56, 17), "KTX image 'levels.ktx' isn't supported. Header numberOfMipmapLevels is too large ('17' > '16')", false},
        {"width.ktx", ktxWith(36, 0), "KTX image 'width.ktx' isn't supported. Header pixelWidth '0' and pixelHeight '4' should be nonzero", false},
        {"depth.ktx", ktxWith(44, 1), "KTX image 'depth.ktx' isn't supported. Header pixelDepth '1' should be 0", false},
        {"format.ktx", ktxWith(28, 0x1234), "KTX image 'format.ktx' has unsupported glInternalFormat value '4660'", false},
        {"kv.ktx", ktxWith(60, 1000), "KTX image 'kv.ktx' has bad bytesOfKeyValueData or texture data", false},
        {"data.ktx", ktx.substr(0, ktx.size() - 1), "KTX image 'data.ktx' has bad header or texture data", false},
        {"imagesize.ktx", ktxWith(68, 60), "KTX image 'imagesize.ktx' has bad header or texture data", false},
    };
    for (const Case& c : cases) paks.Write(0, c.name, c.data);
    paks.Load(1);
    TestSupport::CapturedLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        Loaded image;
        std::optional<std::string> drop = TestSupport::DropMessage([&] { ImageTest::LoadByName(image, c.name); });
        EXPECT_EQ(image.pic[0], nullptr);
        if (c.drop) {
            EXPECT_EQ(drop, std::optional<std::string>(c.message));
        } else {
            EXPECT_FALSE(drop) << *drop;
            EXPECT_TRUE(log.Contains(c.message)) << ::testing::PrintToString(log.Lines());
        }
        log.Clear();
    }
}

} // namespace
