// The GL texture of an image record and its upload: size rules, internal format, compressed levels or
// resampled texels, filters and wraps.
#include "renderer/gl/tr_upload.h"

#include <cstring>
#include <memory>
#include <vector>

#include "framework/Errors.h"
#include "framework/Hunk.h"

// Creates image records with a GL texture name and fills those textures. The upload binds the
// texture, gets the final size from the size rules, picks a GL format from the image's bits and
// the driver's abilities, and then sends either compressed blocks level by level or RGBA texels
// layer by layer. Filters and wraps follow while the texture is still bound, since these GL calls
// act on the binding. The format and size are stored in the record, where a postponed storage
// allocation reads them later. The remaining functions read a bound texture back.
GLenum gl_filter_min = GL_LINEAR_MIPMAP_LINEAR, gl_filter_max = GL_LINEAR;

namespace {

// How one image is handed to GL. The defaults describe plain 8-bit RGBA, so a branch of
// ChooseFormat that only warns falls back to that. A nonzero blockBytes is what sends the upload
// down the compressed path.
struct Format {
    GLenum internal = GL_RGBA8;
    GLenum format = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    int blockBytes = 0;          // compressed data
    bool transcodeBC5 = false;
    bool noPixels = false;       // storage only
};

// A cvar pointer that is still null reads as 0, which switches the matching size rule off.
int LegacyInt(legacyCvar_t* cvar) { return cvar ? cvar->intValue : 0; }

bool HasS3TC() { return GLEW_EXT_texture_compression_s3tc || GLEW_EXT_texture_compression_dxt1; }

constexpr uint32_t FLOAT_BITS = IF_RGBA16F | IF_RGBA32F | IF_TWOCOMP16F | IF_TWOCOMP32F | IF_ONECOMP16F | IF_ONECOMP32F;

// Stops at the first texel whose alpha byte, the fourth of each RGBA group, is not 255. Null
// layers are skipped and count as opaque.
bool AnyAlpha(const byte* const* pic, int layers, size_t texels) {
    for (int layer = 0; layer < layers; layer++) {
        const byte* p = pic[layer];
        if (!p) continue;
        for (size_t i = 0; i < texels; i++) {
            if (p[i * 4 + 3] != 255) return true;
        }
    }
    return false;
}

// The tests run in order of priority, so the first matching bit decides even when several are set.
// The texels are looked at only when no format bit matched and alpha need not be kept; pic must
// then point at the first level that is uploaded, with firstLevelTexels texels in each layer.
Format ChooseFormat(const char* name, uint32_t bits, const byte* const* pic, int layers, size_t firstLevelTexels) {
    Format f;
    const bool rg = glConfig2.textureRGAvailable;
    if (bits & IF_DEPTH16) f.internal = GL_DEPTH_COMPONENT16, f.format = GL_DEPTH_COMPONENT;
    else if (bits & IF_DEPTH24) f.internal = GL_DEPTH_COMPONENT24, f.format = GL_DEPTH_COMPONENT;
    else if (bits & IF_DEPTH32) f.internal = GL_DEPTH_COMPONENT32, f.format = GL_DEPTH_COMPONENT;
    else if (bits & IF_PACKED_DEPTH24_STENCIL8) {
        // The packed type has no matching 8-bit source texels, so supplied pixels are ignored and
        // only storage is made.
        f.internal = GL_DEPTH24_STENCIL8, f.format = GL_DEPTH_STENCIL, f.type = GL_UNSIGNED_INT_24_8, f.noPixels = true;
    } else if (bits & IF_RGBA16) {
        // Without blending support the format stays at the GL_RGBA8 default.
        if (glConfig2.textureRGBA16BlendAvailable != 0) f.internal = GL_RGBA16;
        else Log::Warn("RGBA16 image '%s' cannot be blended", name);
    } else if ((bits & FLOAT_BITS) && !glConfig2.textureFloatAvailable) {
        // The float branches below are skipped, which leaves GL_RGBA8.
        Log::Warn("floating point image '%s' cannot be loaded", name);
    } else if (bits & IF_RGBA16F) f.internal = GL_RGBA16F;
    else if (bits & IF_RGBA32F) f.internal = GL_RGBA32F;
    else if (bits & IF_TWOCOMP16F) f.internal = rg ? GL_RG16F : GL_LUMINANCE_ALPHA16F_ARB;
    else if (bits & IF_TWOCOMP32F) f.internal = rg ? GL_RG32F : GL_LUMINANCE_ALPHA32F_ARB;
    else if (bits & IF_ONECOMP16F) f.internal = rg ? GL_R16F : GL_ALPHA16F_ARB;
    else if (bits & IF_ONECOMP32F) f.internal = rg ? GL_R32F : GL_ALPHA32F_ARB;
    else if (bits & IF_RGBA32UI) {
        if (!glConfig2.textureIntegerAvailable) Log::Warn("integer image '%s' cannot be loaded", name);
        f.internal = GL_RGBA32UI, f.format = GL_RGBA_INTEGER;
    } else if ((bits & IF_BC_ANY) && !HasS3TC()) {
        Log::Warn("compressed image '%s' cannot be loaded", name);
        // blockBytes stays 0, so the upload takes the uncompressed path. Dropping the pixels keeps
        // the block data from being read there as RGBA texels.
        f.noPixels = true;
    } else if (bits & IF_BC1) f.internal = GL_COMPRESSED_RGB_S3TC_DXT1_EXT, f.blockBytes = 8;
    else if (bits & IF_BC2) f.internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, f.blockBytes = 16;
    else if (bits & IF_BC3) f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, f.blockBytes = 16;
    else if (bits & IF_BC4) {
        f.internal = glConfig2.textureCompressionRGTCAvailable ? GL_COMPRESSED_RED_RGTC1 : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        f.blockBytes = 8;
    } else if (bits & IF_BC5) {
        // Both outcomes below use 16-byte blocks, so the size computations are the same with or
        // without transcoding.
        f.blockBytes = 16;
        if (glConfig2.textureCompressionRGTCAvailable) {
            f.internal = GL_COMPRESSED_RG_RGTC2;
        } else {
            f.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
            f.transcodeBC5 = true;
        }
    } else if (!(bits & IF_KEEP_ALPHA) && pic && pic[0]) {
        // Every layer counts: one translucent face keeps the alpha channel of a cube map.
        const bool translucent = !(bits & IF_LIGHTMAP) && AnyAlpha(pic, layers, firstLevelTexels);
        // Lightmaps are not scanned and get GL_RGB8. The data handed over is still four bytes per
        // texel, as format stays GL_RGBA.
        f.internal = translucent ? GL_RGBA8 : GL_RGB8;
    }
    return f;
}

// Judges the chosen internal format, not the texels. R_UploadImage uses the answer to set
// IF_ALPHA, so an opaque image stored as GL_RGBA8 gets the bit too.
bool HasAlphaChannel(GLenum internal) {
    switch (internal) {
    case GL_RGBA: case GL_RGBA8: case GL_RGBA16: case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT: case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_RGBA16F: case GL_RGBA32F: case GL_RGBA32UI:
        return true;
    default:
        return false;
    }
}

// The driver's mipmap generation compiles code for the formats it meets, at every start; the halving of
// an 8-bit image gives the texels its blit gives, and storage-only levels need none.
bool MakesOwnLevels(const Format& format, bool texels) {
    if (!texels) return true;
    // R_HalveTexture works on four bytes per texel, so both the storage and the supplied data must
    // be of the 8-bit kind.
    return (format.internal == GL_RGBA8 || format.internal == GL_RGB8) && format.format == GL_RGBA &&
           format.type == GL_UNSIGNED_BYTE;
}

// Levels 1 and below of one 2D target from level 0's RGBA texels (null for storage only), halved into
// a scratch buffer of level 1's size.
void UploadLowerLevels(GLenum target, const Format& format, int width, int height, const byte* texels) {
    std::unique_ptr<byte[]> scratch;
    // Level 1 is the largest level written here, so one buffer serves the whole chain. An 8×4
    // image needs 4×2 texels, or 32 bytes.
    if (texels) scratch = std::make_unique_for_overwrite<byte[]>(size_t(std::max(width >> 1, 1)) * std::max(height >> 1, 1) * 4);
    // Runs until both sides are 1: a 4×2 image gets level 1 at 2×1 and level 2 at 1×1, while a 1×1
    // image gets nothing.
    for (int level = 1; width > 1 || height > 1; level++) {
        if (texels) {
            // Must come before width and height are halved, as it takes the size of its input. The
            // first pass reads the caller's texels and leaves them untouched; later passes halve
            // the scratch buffer in place.
            R_HalveTexture(texels, width, height, scratch.get());
            texels = scratch.get();
        }
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
        glTexImage2D(target, level, format.internal, width, height, 0, format.format, format.type, texels);
    }
}

// Works on the texture bound to image->type. It runs after the upload, so for FT_DEFAULT the
// global filters replace the minifying filter set there.
void SetFilters(const char* name, const Image* image) {
    GLenum target = image->type;
    switch (image->filterType) {
    case FT_DEFAULT:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(gl_filter_min));
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(gl_filter_max));
        break;
    case FT_LINEAR:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    case FT_NEAREST:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        break;
    default:
        Log::Warn("unknown filter type for image '%s'", name);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    }
}

// The wrap types that need the texture's border colour, of which there is one for both axes.
bool IsBorder(int wrap) { return wrap == WT_ONE_CLAMP || wrap == WT_ZERO_CLAMP || wrap == WT_ALPHA_ZERO_CLAMP; }

// The GL mode of a wrap type (and its border colour); false for an unknown value.
bool ApplyWrap(GLenum target, GLenum axis, int wrap) {
    // The zero colour is opaque black, while alphaZero is transparent black.
    static const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 1}, alphaZero[4] = {0, 0, 0, 0};
    switch (wrap) {
    case WT_REPEAT: glTexParameteri(target, axis, GL_REPEAT); return true;
    case WT_CLAMP:
    case WT_EDGE_CLAMP: glTexParameteri(target, axis, GL_CLAMP_TO_EDGE); return true;
    // The border cases break out of the switch to reach the shared GL_CLAMP_TO_BORDER call; the
    // others set their mode and return.
    case WT_ONE_CLAMP: glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, one); break;
    case WT_ZERO_CLAMP: glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, zero); break;
    case WT_ALPHA_ZERO_CLAMP: glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, alphaZero); break;
    // An unknown value still leaves the axis in a defined mode, repeat, and the caller does the
    // warning.
    default: glTexParameteri(target, axis, GL_REPEAT); return false;
    }
    glTexParameteri(target, axis, GL_CLAMP_TO_BORDER);
    return true;
}

void SetWraps(const char* name, const Image* image) {
    const GLenum target = image->type;
    const wrapType_t wrap = image->wrapType;
    // Equal axes get their own branch so that an unknown value is reported once instead of once
    // per axis.
    if (wrap.s == wrap.t) {
        bool known = ApplyWrap(target, GL_TEXTURE_WRAP_S, wrap.s);
        ApplyWrap(target, GL_TEXTURE_WRAP_T, wrap.t);
        if (!known) Log::Warn("unknown wrap type for image '%s'", name);
        return;
    }
    // One border colour per texture: the t axis's is set last and stays.
    if (IsBorder(wrap.s) && IsBorder(wrap.t)) Log::Warn("mismatched wrap types for image '%s'", name);
    if (!ApplyWrap(target, GL_TEXTURE_WRAP_S, wrap.s)) Log::Warn("unknown wrap type for image '%s' axis S", name);
    if (!ApplyWrap(target, GL_TEXTURE_WRAP_T, wrap.t)) Log::Warn("unknown wrap type for image '%s' axis T", name);
}

} // namespace

void R_CheckImageName(const char* name) {
    // The limit counts the terminating zero, so 63 characters pass and 64 are a drop.
    if (std::strlen(name) >= MAX_IMAGE_NAME) Sys::Drop("R_AllocImage: \"%s\" image name is too long", name);
}

Image* R_AllocImage(const char* name) {
    Log::Debug("Allocating image %s", name);
    // Checked before anything is allocated, so an overlong name costs neither hunk memory nor a GL
    // texture name.
    R_CheckImageName(name);

    auto* image = static_cast<Image*>(Hunk_Alloc(sizeof(Image), 0));
    image->texture = new Texture;
    glGenTextures(1, &image->texnum);
    // The record and its Texture carry the same GL name.
    image->texture->textureNum = image->texnum;
    // This copy has no bound of its own and relies on the length check above.
    std::strcpy(image->name, name);
    image->numLayers = 1;
    image->mipmapped = false;
    image->anisotropic = false;
    image->storageOnBind = false;
    return image;
}

// pic holds numLayers pointers per level, level after level, so layer k of level j is pic[j *
// numLayers + k]. The image's type, width, height, bits, filterType and wrapType must be set
// before the call. Single layers may be null, and they then get storage without data.
void R_UploadImage(const char* name, const byte* const* pic, int numLayers, int numMips, Image* image, const ImageParams& params) {
    GL_Bind(image);

    ImageSizeRules rules;
    rules.picMip = LegacyInt(r_picMip);
    rules.imageMaxDimension = LegacyInt(r_imageMaxDimension);
    rules.ignoreMaterialMinDimension = LegacyInt(r_ignoreMaterialMinDimension) != 0;
    rules.ignoreMaterialMaxDimension = LegacyInt(r_ignoreMaterialMaxDimension) != 0;
    rules.replaceMinDimensionWithMax = LegacyInt(r_replaceMaterialMinDimensionIfPresentWithMaxDimension) != 0;
    rules.imageFitScreen = r_imageFitScreen.Get();
    rules.vidWidth = glConfig.vidWidth;
    rules.vidHeight = glConfig.vidHeight;
    rules.maxTextureSize = glConfig.maxTextureSize;
    rules.maxCubeMapTextureSize = glConfig2.maxCubeMapTextureSize;
    const bool cube = image->type == GL_TEXTURE_CUBE_MAP;
    const bool volume = image->type == GL_TEXTURE_3D;
    UploadSize size = R_ImageUploadSize(image->width, image->height, numMips, image->bits, cube, params, rules);
    // Stored before the format is chosen, so the record shows when fit-screen was turned into
    // no-picmip.
    image->bits = size.bits;
    // Moves to the first level that is kept. Skipping two levels of a cube map passes over 12
    // pointers.
    if (pic && size.skip > 0) pic += size.skip * numLayers;
    const int w = size.width, h = size.height, levels = size.levels;
    // The size of the first kept level as supplied, before the GL limit. An 8192 wide image with
    // skip 1 has firstWidth 4096, and a limit of 2048 makes w 2048; that difference is what
    // triggers resampling below.
    const int firstWidth = std::max(image->width >> size.skip, 1), firstHeight = std::max(image->height >> size.skip, 1);

    // Comes after pic has been advanced, so the alpha scan reads the level that is really uploaded
    // and with its own dimensions.
    Format format = ChooseFormat(name, image->bits, pic, numLayers, static_cast<size_t>(firstWidth) * firstHeight);
    if (format.noPixels) pic = nullptr;
    Log::Debug("Uploading image %s (%d×%d, %d layers, %0#x type, %0#x format)", name, w, h, numLayers, image->type, format.internal);

    if (format.blockBytes) {
        // BC5 without RGTC: every block becomes BC3, level by level.
        std::vector<byte> transcoded;
        std::vector<const byte*> converted;
        if (pic && format.transcodeBC5) {
            size_t total = 0;
            for (int j = 0; j < levels; j++) {
                // Blocks cover 4×4 texels and partial ones count in full: a side of 10 takes (10 +
                // 3) / 4 = 3 blocks, and a side of 1 still takes one.
                total += static_cast<size_t>((std::max(w >> j, 1) + 3) / 4) * ((std::max(h >> j, 1) + 3) / 4) * 16 * numLayers;
            }
            // Sized once for all levels and layers, because converted keeps pointers into this
            // memory and a later growth would invalidate them.
            transcoded.resize(total);
            converted.resize(static_cast<size_t>(levels) * numLayers);
            byte* out = transcoded.data();
            for (int j = 0; j < levels; j++) {
                const size_t blocks = static_cast<size_t>((std::max(w >> j, 1) + 3) / 4) * ((std::max(h >> j, 1) + 3) / 4);
                for (int k = 0; k < numLayers; k++) {
                    const byte* in = pic[j * numLayers + k];
                    converted[j * numLayers + k] = in ? out : nullptr;
                    if (in) {
                        for (size_t b = 0; b < blocks; b++) R_TranscodeBC5ToBC3(in + 16 * b, out + 16 * b);
                    }
                    // Advances for a null layer as well, which keeps the running position in step
                    // with the total computed above.
                    out += blocks * 16;
                }
            }
            // Both vectors are declared outside this block so that they outlive it, as the upload
            // loop reads through this pointer.
            pic = converted.data();
        }
        for (int j = 0; j < levels; j++) {
            const int wj = std::max(w >> j, 1), hj = std::max(h >> j, 1);
            // GL requires the exact byte count of the level: 16×8 texels with 8-byte blocks give 4
            // * 2 * 8 = 64.
            const GLsizei bytes = ((wj + 3) / 4) * ((hj + 3) / 4) * format.blockBytes;
            for (int k = 0; k < numLayers; k++) {
                // The six cube face targets are consecutive values, so the layer number selects
                // the face.
                const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + k : GL_TEXTURE_2D;
                glCompressedTexImage2D(target, j, format.internal, wj, hj, 0, bytes, pic ? pic[j * numLayers + k] : nullptr);
            }
        }
        // The supplied levels are the whole chain: a shorter one must not leave the texture incomplete.
        glTexParameteri(image->type, GL_TEXTURE_MAX_LEVEL, levels - 1);
        image->mipmapped = levels > 1;
    } else {
        // Reserves every slice at once; the loop below then fills the slices that have texels one
        // by one.
        if (volume) glTexImage3D(GL_TEXTURE_3D, 0, format.internal, w, h, numLayers, 0, format.format, format.type, nullptr);
        // A layer is copied only to be resampled or renormalised; the driver reads the others as they are.
        std::unique_ptr<byte[]> buffer;
        // Bindless handles need complete textures; colour formats take the same storage call later.
        const bool storageOnBind = params.storageOnBind && !pic && !cube && !volume && numLayers == 1 &&
                                   image->filterType != FT_DEFAULT && format.format == GL_RGBA &&
                                   !glConfig2.bindlessTexturesAvailable;
        for (int i = 0; i < numLayers; i++) {
            // Stays null for a layer without pixels, and glTexImage2D then allocates storage and
            // leaves its contents undefined.
            const byte* texels = nullptr;
            if (pic && pic[i]) {
                const bool normalMap = image->bits & IF_NORMALMAP;
                const bool resampled = firstWidth != w || firstHeight != h;
                texels = pic[i];
                if (resampled || normalMap) {
                    // Allocated on first need and reused by later layers. That works because GL
                    // has read the client memory by the time the upload call returns.
                    if (!buffer) buffer = std::make_unique_for_overwrite<byte[]>(static_cast<size_t>(w) * h * 4);
                    if (resampled) R_ResampleTexture(pic[i], firstWidth, firstHeight, buffer.get(), w, h, normalMap);
                    else std::memcpy(buffer.get(), pic[i], static_cast<size_t>(w) * h * 4);
                    // Done last, since averaging or rounding can leave vectors that are no longer
                    // of unit length.
                    if (normalMap) R_RenormalizeTexels(buffer.get(), static_cast<size_t>(w) * h);
                    texels = buffer.get();
                }
            }
            const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_2D;
            if (volume) {
                if (texels) glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, i, w, h, 1, format.format, format.type, texels);
            } else if (storageOnBind) {
                // No GL call here: the texture has no storage until R_MakeStorageOnBind is called
                // for it.
                image->storageOnBind = true;
            } else {
                glTexImage2D(target, 0, format.internal, w, h, 0, format.format, format.type, texels);
            }
            const bool ownLevels = image->filterType == FT_DEFAULT && !volume && MakesOwnLevels(format, texels != nullptr);
            if (ownLevels) UploadLowerLevels(target, format, w, h, texels);
            // A cube map can have its levels generated only when all six faces exist, so this
            // waits for the last face.
            if (image->filterType == FT_DEFAULT && (!cube || i == 5)) {
                if (!ownLevels) glGenerateMipmap(image->type);
                glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
                image->mipmapped = w > 1 || h > 1;
            }
        }
    }
    GL_CheckErrors();

    // Kept with the internal format because R_MakeStorageOnBind repeats the storage call from
    // these fields.
    image->uploadWidth = static_cast<uint16_t>(w);
    image->uploadHeight = static_cast<uint16_t>(h);
    image->internalFormat = format.internal;

    SetFilters(name, image);
    GL_CheckErrors();
    SetWraps(name, image);
    GL_CheckErrors();

    if (HasAlphaChannel(format.internal)) image->bits |= IF_ALPHA;
    GL_Unbind(image);
}

// Carries out the allocation the upload postponed. Without the flag it does nothing, so repeated
// calls are cheap and do not wipe what has been drawn into the texture.
void R_MakeStorageOnBind(Image* image) {
    if (!image->storageOnBind) return;
    image->storageOnBind = false;
    // The binding is read from GL and put back at the end, so the caller's 2D texture stays bound
    // on the active unit.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, image->texnum);
    // GL_RGBA with GL_UNSIGNED_BYTE suits each postponed image, as the upload postpones only
    // images whose format is GL_RGBA.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(image->internalFormat), image->uploadWidth, image->uploadHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

GLint R_TextureLevelParameter(GLenum target, int level, GLenum name) {
    // GL leaves the variable untouched when the query fails, so the result is then 0.
    GLint value = 0;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

GLint R_TextureParameter(GLenum target, GLenum name) {
    GLint value = 0;
    glGetTexParameteriv(target, name, &value);
    return value;
}

void R_PackAlignment(int alignment) { glPixelStorei(GL_PACK_ALIGNMENT, alignment); }

// The caller must provide room for the whole level, with rows padded to the current pack alignment
// in the uncompressed case.
void R_ReadTextureLevel(GLenum target, int level, GLenum format, GLenum type, void* texels) {
    if (type) glGetTexImage(target, level, format, type, texels);
    else glGetCompressedTexImage(target, level, texels);
}
