// Cube maps from six face files: the four naming conventions, their flips and rotations, one square size.
#include "renderer/assets/image/tr_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Sprintf.h"
#include "framework/Log.h"
#include "framework/Hunk.h"

namespace {

// Loads a cube map from six separate image files, trying the naming conventions in table order
// until one supplies six usable faces. A convention that fails frees what it has loaded before the
// next is tried. The faces of a match are flipped at their own size, resampled to a common square
// where needed and then rotated, so the caller gets six buffers of equal side in the order +X, -X,
// +Y, -Y, +Z, -Z.
struct CubeMapConvention {
    const char* name;
    const char* separator;
    const char* suffixes[6];   // +X, -X, +Y, -Y, +Z, -Z
    // flipX mirrors a face left to right and flipY top to bottom. Both are applied before the
    // rotation, and swapping the two steps would give another orientation.
    bool flipX[6];
    bool flipY[6];
    // 0, 90 or -90 degrees; a positive angle turns counterclockwise.
    int rotation[6];
};

const CubeMapConvention conventions[] = {
    {"OpenGL", "_", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Brume", "_", {"rt", "lf", "bk", "ft", "up", "dn"},
     {true, true, false, true, true, false}, {false, false, true, false, false, true}, {90, -90, 0, 0, 90, -90}},
    {"DarkPlaces", "", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Vantor 3", "_", {"forward", "back", "left", "right", "up", "down"},
     {true, true, false, true, true, false}, {false, false, true, false, false, true}, {90, -90, 0, 0, 90, -90}},
};

// Mirrors the image left to right by reversing each row. Working on whole 32-bit texels keeps the
// four bytes of a texel in order.
void FlipRows(byte* pixels, int width, int height) {
    for (int y = 0; y < height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * width * 4);
        std::reverse(row, row + width);
    }
}

// Mirrors the image top to bottom by swapping rows through a one-row buffer. The middle row of an
// odd height stays in place.
void FlipColumns(byte* pixels, int width, int height) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<byte> temp(rowBytes);
    for (int y = 0; y < height / 2; y++) {
        byte* top = pixels + y * rowBytes;
        byte* bottom = pixels + (height - 1 - y) * rowBytes;
        std::memcpy(temp.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, temp.data(), rowBytes);
    }
}

// Works on square images only. For 90 the texel at the top right (x = size - 1, y = 0) lands at
// row 0, column 0, a counterclockwise turn; any other value turns clockwise, so the caller skips
// 0. The copy is needed because writing in place would overwrite texels not yet read.
void Rotate(byte* pixels, int size, int rotation) {
    std::vector<uint32_t> temp(static_cast<size_t>(size) * size);
    const auto* source = reinterpret_cast<const uint32_t*>(pixels);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const uint32_t texel = source[static_cast<size_t>(y) * size + x];
            if (rotation == 90) temp[static_cast<size_t>(size - 1 - x) * size + y] = texel;
            else temp[static_cast<size_t>(x) * size + size - 1 - y] = texel;
        }
    }
    std::memcpy(pixels, temp.data(), temp.size() * 4);
}

} // namespace

// Frees the first count faces and nulls their pointers, so a second call frees nothing twice. Null
// entries are fine, as std::free ignores them.
void R_FreeCubePics(byte** pic, int count) {
    for (int i = count - 1; i >= 0; i--) {
        std::free(pic[i]);
        pic[i] = nullptr;
    }
}

// For the name "sky" the first faces tried are sky_px, sky_rt, skypx and sky_forward. On success
// the caller owns the six buffers, each of size × size × 4 bytes; size is written only then.
bool R_LoadCubeFaces(const char* name, const ImageParams& params, byte* faces[6], int* size) {
    for (const CubeMapConvention& convention : conventions) {
        int widths[6] = {}, heights[6] = {};
        bool usable = true;
        for (int i = 0; i < 6 && usable; i++) {
            std::string path = Str::Sprintf("%s%s%s", name, convention.separator, convention.suffixes[i]);
            if (path.size() > 1023) path.resize(1023);
            Log::Debug("looking for %s cube map face '%s'", convention.name, path);
            // Each face reads into its own copy: a compressed face must not mark the faces of later conventions.
            ImageParams faceParams = params;
            // Cleared before loading, so that a compression bit found afterwards comes from this
            // face and not from the caller's parameters.
            faceParams.bits &= ~IF_BC_ANY;
            ImagePixels pic{};
            int layers = 0, mips = 0;
            const char* cursor = path.c_str();
            try {
                R_LoadImage(&cursor, pic, &widths[i], &heights[i], &layers, &mips, faceParams);
            } catch (...) {
                // Face i has not been stored yet, so only the ones before it are released before
                // the exception goes on.
                R_FreeCubePics(faces, i);
                throw;
            }
            faces[i] = pic[0];
            if (!faces[i]) {
                usable = false;
            } else if (faceParams.bits & IF_BC_ANY) {
                Log::Warn("cube map face '%s' has DXTn compression, cube map unusable", path);
                usable = false;
            } else if (layers > 0) {
                Log::Warn("cubemap face '%s' is a multilayer image with %d layer(s), cube map unusable", path, layers);
                usable = false;
            }
            // The count includes the current face, which may be loaded but unusable, or null.
            if (!usable) R_FreeCubePics(faces, i + 1);
        }
        if (!usable) continue;

        int side = 0;
        // The largest width or height of all six faces becomes the common side: 256×256 faces with
        // one of 128×64 give 256.
        for (int i = 0; i < 6; i++) side = std::max({side, widths[i], heights[i]});
        for (int i = 0; i < 6; i++) {
            const int w = widths[i], h = heights[i];
            bool resize = false;
            if (w != h) {
                Log::Warn("cubemap face '%s%s%s' is not a square with %d×%d dimension, resizing to %d×%d", name,
                          convention.separator, convention.suffixes[i], w, h, side, side);
            }
            // This also catches each face that is not square, since its shorter dimension is below
            // side.
            if (w < side || h < side) {
                Log::Warn("cubemap face '%s%s%s' is too small with %d×%d dimension, resizing to %d×%d", name,
                          convention.separator, convention.suffixes[i], w, h, side, side);
                resize = true;
            }
            // The flips use the face's own w and h, so they have to run before the resampling
            // changes its size.
            if (convention.flipX[i]) FlipRows(faces[i], w, h);
            if (convention.flipY[i] && h > 1) FlipColumns(faces[i], w, h);
            if (resize) {
                byte* resized = static_cast<byte*>(Z_Malloc(static_cast<size_t>(side) * side * 4));
                R_ResampleTexture(faces[i], w, h, resized, side, side, false);
                std::free(faces[i]);
                faces[i] = resized;
            }
            // Rotation comes last because it needs a square, and only now does the face measure
            // side × side.
            if (convention.rotation[i] != 0) Rotate(faces[i], side, convention.rotation[i]);
        }
        Log::Debug("found %s multifile cube map '%s'", convention.name, name);
        *size = side;
        return true;
    }
    return false;
}
