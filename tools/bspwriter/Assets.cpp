// The shader script and textures of a bspwriter map, drawn here from simple patterns.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BspWriter.h"

namespace BspWriter {
namespace {

void WriteTga(const std::filesystem::path& path, int size, const std::function<Vec3(int x, int y)>& pattern) {
    std::filesystem::create_directories(path.parent_path());
    std::string file = EncodeTga(size, size, [&](int x, int y) {
        Vec3 c = pattern(x, y);
        std::array<uint8_t, 3> rgb;
        for (int k = 0; k < 3; k++) rgb[k] = static_cast<uint8_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255));
        return rgb;
    });
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) throw SceneError("cannot write " + path.string());
}

// The names here must match those that Builder::Run gives its shaders, and the image paths those
// that WriteAssets writes. Walls and floors multiply their texture by the lightmap; curves and
// meshes have no lightmap and take their light from the vertex colours.
const char* const SCRIPT = R"(// The built-in map's materials; bspwriter writes this file and its textures.
textures/vessar/wall
{
	{
		map textures/vessar/wall.tga
	}
	{
		map $lightmap
		blendFunc GL_DST_COLOR GL_ZERO
	}
}

textures/vessar/floor
{
	{
		map textures/vessar/floor.tga
	}
	{
		map $lightmap
		blendFunc GL_DST_COLOR GL_ZERO
	}
}

textures/vessar/curve
{
	{
		map textures/vessar/curve.tga
		rgbGen vertex
	}
}

textures/vessar/mesh
{
	{
		map textures/vessar/mesh.tga
		rgbGen vertex
	}
}

textures/vessar/fog
{
	surfaceparm fog
	surfaceparm nonsolid
	surfaceparm trans
	fogparms ( 0.55 0.6 0.7 ) 384
}

textures/vessar/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	skyparms textures/vessar/env/sky - -
	{
		map textures/vessar/clouds.tga
		blendFunc GL_ONE GL_ONE
		tcMod scroll 0.01 0.005
	}
}
)";

} // namespace

// Writes an uncompressed true-colour image: an 18-byte header with sizes low byte first, then
// three bytes per pixel in blue, green, red order. The descriptor byte stays zero, which puts the
// origin at the bottom left, so texel(x, 0) is the bottom row.
std::string EncodeTga(int width, int height, const std::function<std::array<uint8_t, 3>(int x, int y)>& texel) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = static_cast<char>(width & 0xff);
    file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 0xff);
    file[15] = static_cast<char>(height >> 8);
    file[16] = 24;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            std::array<uint8_t, 3> rgb = texel(x, y);
            for (int k : {2, 1, 0}) file.push_back(static_cast<char>(rgb[k]));
        }
    }
    return file;
}

// Replaces whatever files of these names exist under dir, making the directories as needed. The
// patterns use no random numbers, so each run draws the same images.
void WriteAssets(const std::string& dir) {
    std::filesystem::path root(dir);
    std::filesystem::create_directories(root / "scripts");
    std::ofstream script(root / "scripts/vessar_plaza.shader", std::ios::binary | std::ios::trunc);
    script << SCRIPT;
    if (!script) throw SceneError("cannot write the shader script");

    const int size = 64;
    WriteTga(root / "textures/vessar/wall.tga", size, [](int x, int y) {
        // Bricks: mortar lines every 16 rows and, offset per course, every 32 columns.
        int course = y / 16;
        // An odd course shifts its joints by half a brick: in row 17, course 1, the joint falls at
        // x = 16, since 16 + 16 is a multiple of 32.
        bool mortar = y % 16 == 0 || (x + course * 16) % 32 == 0;
        // The remainder runs from 0 to 4, so bricks vary between 0.72 and 0.88 and stay lighter
        // than the mortar.
        float shade = mortar ? 0.55f : 0.72f + 0.04f * static_cast<float>((x * 7 + y * 13) % 5);
        return Vec3{shade, shade * 0.78f, shade * 0.62f};
    });
    WriteTga(root / "textures/vessar/floor.tga", size, [](int x, int y) {
        // Squares of 16 texels: at (20, 5) the sum is 1 + 0, which is odd and so dark.
        bool dark = ((x / 16) + (y / 16)) % 2;
        float v = dark ? 0.35f : 0.6f;
        return Vec3{v, v, v * 1.05f};
    });
    WriteTga(root / "textures/vessar/curve.tga", size, [](int x, int) {
        float v = 0.6f + 0.3f * std::sin(static_cast<float>(x) * 0.2f);
        return Vec3{v * 0.9f, v * 0.85f, v * 0.7f};
    });
    WriteTga(root / "textures/vessar/mesh.tga", size, [](int x, int y) {
        float v = 0.5f + 0.25f * std::sin(static_cast<float>(y) * 0.4f) * std::cos(static_cast<float>(x) * 0.1f);
        return Vec3{v * 0.6f, v * 0.75f, v};
    });
    // Added to the sky box, so mostly black: only the puffs brighten it. Whole periods, so it tiles.
    WriteTga(root / "textures/vessar/clouds.tga", size, [](int x, int y) {
        const float turn = 6.2831853f / size;
        // Two waves across and three up fit the image, the vertical one bending the horizontal
        // one. The negative halves are cut to black and the peaks reach 0.3.
        float v = std::max(0.0f, std::sin(2 * turn * static_cast<float>(x) + std::cos(3 * turn * static_cast<float>(y)) * 2)) * 0.3f;
        return Vec3{v, v, v};
    });
    for (const char* face : {"rt", "lf", "bk", "ft", "up", "dn"}) {
        bool up = std::string(face) == "up", down = std::string(face) == "dn";
        WriteTga(root / (std::string("textures/vessar/env/sky_") + face + ".tga"), size, [=](int, int y) {
            // Row 0 is the bottom of the image, so the sides brighten upwards. Their top row has
            // height 1 like the "up" face and their bottom row 0 like "dn", so the colours meet at
            // the edges of the box.
            float height = up ? 1.0f : down ? 0.0f : static_cast<float>(y) / (size - 1);
            return Vec3{0.35f + 0.3f * height, 0.5f + 0.3f * height, 0.85f + 0.1f * height};
        });
    }
}

} // namespace BspWriter
