// r_exportTextures: a created texture read back from GL and written as a KTX 1.1 file below
// "texexp/" in the home path, every level and face.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/FileSystem.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/image/tr_image.h"

namespace {

// Reads a texture's real format and sizes from GL, builds the file in memory and writes it in one
// go. SaveImageKTX binds the image, looks up its internal format, appends the header, then appends
// a size and the faces for one level after another, the largest first. The table row decides both
// the transfer format asked of GL and the bytes reserved for it, so the two must agree or the
// readback would overrun its space. An unlisted format or an oversized level ends the export with
// a warning, the texture unbound and no file written.
constexpr const char EXPORT_FILE[] = "texexp/%s.ktx";
constexpr const char UNSUPPORTED[] = "KTX image '%s' format '%x' is not supported";
constexpr uint8_t KTX_IDENTIFIER[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

struct KtxFormat {
    GLenum internalFormat;
    GLenum type;       // 0 for compressed formats
    uint32_t typeSize;
    GLenum format;     // 0 for compressed formats
    GLenum baseFormat;
    // Times typeSize this gives the bytes of a texel, so packed depth-stencil counts as one
    // component of 4 bytes.
    uint32_t components;
};

// Sized formats the renderer creates, and the compressed ones it uploads.
constexpr KtxFormat FORMATS[] = {
    {GL_RGB8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_SRGB8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_R8, GL_UNSIGNED_BYTE, 1, GL_RED, GL_RED, 1},
    {GL_RG8, GL_UNSIGNED_BYTE, 1, GL_RG, GL_RG, 2},
    {GL_RGBA16, GL_UNSIGNED_SHORT, 2, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA16F, GL_FLOAT, 4, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA32F, GL_FLOAT, 4, GL_RGBA, GL_RGBA, 4},
    {GL_RGB16F, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_RGB32F, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_R16F, GL_FLOAT, 4, GL_RED, GL_RED, 1},
    {GL_R32F, GL_FLOAT, 4, GL_RED, GL_RED, 1},
    {GL_RG16F, GL_FLOAT, 4, GL_RG, GL_RG, 2},
    {GL_RG32F, GL_FLOAT, 4, GL_RG, GL_RG, 2},
    {GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT, 2, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH_COMPONENT32, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH24_STENCIL8, GL_UNSIGNED_INT_24_8, 4, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, 1},
    {GL_RGBA32UI, GL_UNSIGNED_INT, 4, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 1, 0, GL_RGB, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RED_RGTC1, 0, 1, 0, GL_RED, 0},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, 0, 1, 0, GL_RED, 0},
    {GL_COMPRESSED_RG_RGTC2, 0, 1, 0, GL_RG, 0},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, 0, 1, 0, GL_RG, 0},
};

const KtxFormat* FindFormat(GLenum internalFormat) {
    for (const KtxFormat& f : FORMATS)
        if (f.internalFormat == internalFormat) return &f;
    return nullptr;
}

// Rounds up to a multiple of 4, 5 becoming 8. The result is cut to 32 bits, so level sizes are
// checked against 2^31 before they come here.
uint32_t RoundUp4(uint64_t size) { return static_cast<uint32_t>((size + 3) & ~uint64_t(3)); }

bool MipmapFilter(GLint filter) {
    return filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_NEAREST || filter == GL_NEAREST_MIPMAP_LINEAR ||
           filter == GL_LINEAR_MIPMAP_LINEAR;
}

// Writes the host's byte order; the endianness word goes through here too, so a reader can tell
// which order was used.
void Append32(std::vector<uint8_t>& out, uint32_t value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

std::string R_TextureExportName(const char* imageName) {
    std::string path = Str::Sprintf(EXPORT_FILE, std::string(imageName).substr(0, 1023));
    // Index 7 is the first character after "texexp/", so that slash survives while those of the
    // image name don't: "gfx/a_b" becomes "texexp/gfxzazb.ktx".
    for (std::size_t i = 7; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (!std::isalnum(c) && c != '.' && c != '-') path[i] = 'z';
    }
    return path;
}

void SaveImageKTX(Image* image) {
    const std::string path = R_TextureExportName(image->name);
    GL_Bind(image);
    const bool cube = image->type == GL_TEXTURE_CUBE_MAP;
    const uint32_t faces = cube ? 6 : 1;
    // Level queries need a single face of a cube map, not the cube map target; the first face
    // stands for all six.
    const GLenum query = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : image->type;
    const GLint internalFormat = R_TextureLevelParameter(query, 0, GL_TEXTURE_INTERNAL_FORMAT);
    const KtxFormat* format = FindFormat(static_cast<GLenum>(internalFormat));
    if (!format) {
        Log::Warn(UNSUPPORTED, path, internalFormat);
        GL_Unbind(image);
        return;
    }
    const GLint width = R_TextureLevelParameter(query, 0, GL_TEXTURE_WIDTH);
    const GLint height = R_TextureLevelParameter(query, 0, GL_TEXTURE_HEIGHT);
    const GLint depth = R_TextureLevelParameter(query, 0, GL_TEXTURE_DEPTH);
    // A KTX header gives 0 for a dimension the texture lacks; the level loop turns it back into 1
    // for its sizes.
    uint32_t pixelHeight = static_cast<uint32_t>(height), pixelDepth = 0;
    if (cube) pixelHeight = static_cast<uint32_t>(width);
    else if (image->type == GL_TEXTURE_1D) pixelHeight = 0;
    else if (image->type == GL_TEXTURE_3D) pixelDepth = static_cast<uint32_t>(depth);
    uint32_t levels = 1;
    // Without a mipmapping filter just the base level is exported. Otherwise the chain runs down
    // to 1: a largest side of 300 is halved eight times, giving 9 levels.
    if (MipmapFilter(R_TextureParameter(image->type, GL_TEXTURE_MIN_FILTER))) {
        int largest = std::max({width, height, depth, 1});
        while (largest > 1) largest /= 2, ++levels;
    }

    std::vector<uint8_t> file(KTX_IDENTIFIER, KTX_IDENTIFIER + 12);
    // Thirteen words after the 12-byte identifier make the 64-byte header. The zeros stand for no
    // array elements and no key/value data, so the first level starts right behind it.
    for (uint32_t value : {0x04030201u, static_cast<uint32_t>(format->type), format->typeSize, static_cast<uint32_t>(format->format),
                           static_cast<uint32_t>(internalFormat), static_cast<uint32_t>(format->baseFormat), static_cast<uint32_t>(width),
                           pixelHeight, pixelDepth, 0u, faces, levels, 0u}) {
        Append32(file, value);
    }
    // Must match the row rounding below: with this alignment GL pads a row of 5 one-byte texels to
    // 8 bytes.
    R_PackAlignment(4);
    for (uint32_t level = 0; level < levels; ++level) {
        const uint64_t w = std::max<uint64_t>(static_cast<uint64_t>(width) >> level, 1);
        const uint64_t h = std::max<uint64_t>(pixelHeight >> level, 1);
        const uint64_t d = std::max<uint64_t>(pixelDepth >> level, 1);
        uint64_t size = 0;
        if (format->type) {
            size = RoundUp4(format->components * format->typeSize * w) * h * d;
        } else {
            const GLint compressed = R_TextureLevelParameter(query, static_cast<int>(level), GL_TEXTURE_COMPRESSED_IMAGE_SIZE);
            size = compressed > 0 ? static_cast<uint64_t>(compressed) : 0;
        }
        if (size > (uint64_t(1) << 31)) {
            Log::Warn(UNSUPPORTED, path, internalFormat);
            GL_Unbind(image);
            return;
        }
        // One face's size, written once per level even for a cube map.
        Append32(file, RoundUp4(size));
        for (uint32_t face = 0; face < faces; ++face) {
            const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : image->type;
            const std::size_t at = file.size();
            // Growing the vector may move it, so the place is kept as an offset and the pointer
            // taken afterwards.
            file.resize(at + RoundUp4(size), 0);
            // Nothing was reserved for an empty level, so there is no room to read into.
            if (size == 0) continue;
            R_ReadTextureLevel(target, static_cast<int>(level), format->format, format->type, file.data() + at);
        }
    }
    GL_Unbind(image);
    FS_WriteFile(path.c_str(), file.data(), static_cast<int>(file.size()));
}
