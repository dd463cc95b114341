// Image records: the list and name hash, the creators, lookup by name with loading on a miss,
// cube-map lookup, texture modes, bindless handles, and the image start and shutdown.
#include "renderer/assets/Assets.h"

#include <cstring>
#include <strings.h>

#include "framework/Errors.h"
#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"

// Makes, finds and releases image records. The creators pass pixels to imageUpload, then register
// the returned record in the list and in a name hash. The finders walk the hash first and read the
// paks only on a miss, freeing the pixels once the upload has returned or thrown. R_InitImages
// empties both containers before it creates the built-in set, and R_ShutdownImages releases what
// the list holds, so a record must be in the list to be released.
std::vector<Image*> images;
// R_ShutdownImages releases through the uploader set at that time, so it should be the one that
// made the records.
Upload* imageUpload = &glUpload;
BuiltinImages builtinImages;

namespace {

// Heads of the chains linked through Image::next. New records go in front, so of several images
// with one name a lookup finds the latest.
Image* imageHashTable[IMAGE_HASH_SIZE];

// A filter pair selectable by name. Magnification has no mipmap variants in GL, so maximize is
// GL_NEAREST or GL_LINEAR.
struct TextureMode {
    const char* name;
    GLenum minimize, maximize;
};
const TextureMode textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

std::string StripExtension(std::string_view name) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/sky" stays whole, while
    // "env/sky.ktx" becomes "env/sky".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(name);
    return std::string(name.substr(0, dot));
}

} // namespace

// Weights each character by its position plus 119, so that reordered letters tend to land in
// different buckets. "a" and "A" both give 119 × 97 = 11543, and 11543 & 4095 = bucket 3351. The
// unsigned sum may wrap without harm.
int R_ImageHash(std::string_view name) {
    uint32_t sum = 0;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        sum += static_cast<uint32_t>(i + 119) * c;
    }
    // The mask replaces a modulo, which holds only while IMAGE_HASH_SIZE is a power of two.
    return static_cast<int>(sum & (IMAGE_HASH_SIZE - 1));
}

// An unhashed record cannot be found by name, but it is still refiltered and released through the
// list. Duplicate names are not rejected.
void R_AddImage(Image* image, bool linkIntoHashTable) {
    images.push_back(image);
    if (linkIntoHashTable) {
        int hash = R_ImageHash(image->name);
        image->next = imageHashTable[hash];
        imageHashTable[hash] = image;
    }
}

namespace {
void ExportWhenAsked(Image* image) {
    // A null cvar pointer counts as off.
    if (r_exportTextures && r_exportTextures->intValue) SaveImageKTX(image);
}
} // namespace

// The pixels stay the caller's, and pic may be null for an image without initial contents. If the
// upload throws, nothing has been registered yet.
Image* R_CreateImage(const char* name, const byte* const* pic, int width, int height, int numMips, const ImageParams& params) {
    Log::Debug("Creating image %s (%d×%d, %d mips)", name, width, height, numMips);
    Image* image = imageUpload->Image2D(name, pic, width, height, numMips, params);
    R_AddImage(image, true);
    ExportWhenAsked(image);
    return image;
}

Image* R_Create3DImage(const char* name, const byte* data, int width, int height, int numLayers, const ImageParams& params) {
    Image* image = imageUpload->Image3D(name, data, width, height, numLayers, params);
    R_AddImage(image, true);
    ExportWhenAsked(image);
    return image;
}

Image* R_CreateCubeImage(const char* name, const byte* const* faces, int width, int height, const ImageParams& params) {
    Image* image = imageUpload->CubeImage(name, faces, width, height, params);
    R_AddImage(image, true);
    ExportWhenAsked(image);
    return image;
}

// The params go both ways: on a miss, the bits the file reader adds stay in the caller's request.
// On a hit the record is returned as it was first made, whatever the request says.
Image* R_FindImageFile(const char* imageName, ImageParams& params) {
    if (!imageName) return nullptr;
    std::string name(imageName, strnlen(imageName, 1023));
    for (Image* image = imageHashTable[R_ImageHash(name)]; image; image = image->next) {
        if (strncasecmp(name.c_str(), image->name, MAX_IMAGE_NAME) != 0) continue;
        // Returned ahead of the checks below, so shaders may ask for the white image with
        // differing settings without a warning.
        if (name == "_white") return image;
        // A mismatch is only reported: the settings of the first request stay in force for
        // everyone who shares the image.
        if ((image->bits & IF_NOPICMIP) != (params.bits & IF_NOPICMIP)) {
            Log::Warn("reused image '%s' with mixed allowPicmip parm for shader", name);
        }
        if (image->wrapType != params.wrapType) Log::Warn("reused image '%s' with mixed glWrapType parm for shader", name);
        return image;
    }

    ImagePixels pic{};
    int width = 0, height = 0, numLayers = 0, numMips = 0;
    // R_LoadImage takes the name by address. The separate pointer keeps name unchanged as the key
    // the image is stored under.
    const char* cursor = name.c_str();
    // The block-compression bits describe the data read, so a request reused from an earlier
    // compressed image must not carry them into this one.
    params.bits &= ~IF_BC_ANY;
    R_LoadImage(&cursor, pic, &width, &height, &numLayers, &numMips, params);
    if (!pic[0]) return nullptr;
    // Layered files are cube maps, which R_FindCubeImage handles, so here they count as not found.
    if (numLayers > 0) {
        R_FreeImagePixels(pic);
        return nullptr;
    }

    if ((params.bits & IF_LIGHTMAP) && assetGlobals.legacyOverBrightClamping && assetGlobals.mapOverBrightBits != 0) {
        // Every supplied level is shifted, so that mipmaps match the top level.
        for (int level = 0; level < std::max(numMips, 1); level++) {
            // Level sizes halve and stop at 1: a 16×4 lightmap is shifted as 16×4, 8×2, 4×1 and
            // 2×1. Readers that leave numMips at 0 still get their one level shifted.
            R_ShiftLightmapPixels(pic[level], std::max(width >> level, 1), std::max(height >> level, 1), params.bits,
                                  assetGlobals.mapOverBrightBits);
        }
    }
    Image* image = nullptr;
    // The creator does not take the pixels over, so they must be freed when it throws as well as
    // after success.
    try {
        image = R_CreateImage(name.c_str(), pic, width, height, numMips, params);
    } catch (...) {
        R_FreeImagePixels(pic);
        throw;
    }
    R_FreeImagePixels(pic);
    // Only surface textures are seen at a slant; lightmaps are smooth, and the built-in tables and
    // targets are read at computed places where more samples only cost (llvmpipe takes each one).
    if (image->mipmapped && image->type == GL_TEXTURE_2D && !(image->bits & IF_LIGHTMAP)) imageUpload->Anisotropic(image);
    return image;
}

// Never touches the paks. The name must not be null, since the hash builds a string_view from it.
Image* R_FindMadeImage(const char* name) {
    for (Image* image = imageHashTable[R_ImageHash(name)]; image; image = image->next) {
        if (strcasecmp(name, image->name) == 0) return image;
    }
    return nullptr;
}

// Tries, in order, a record already made, a single file holding six faces, and six separate face
// files. The record is stored under the name as requested, so the next call hits the hash.
Image* R_FindCubeImage(const char* imageName, ImageParams& params) {
    if (!imageName) return nullptr;
    std::string name(imageName, strnlen(imageName, 1023));
    for (Image* image = imageHashTable[R_ImageHash(name)]; image; image = image->next) {
        if (strcasecmp(name.c_str(), image->name) == 0) return image;
    }

    // A request for "env/sky.png" looks for "env/sky" with each cube loader's extension in turn.
    std::string base = StripExtension(name).substr(0, MAX_IMAGE_NAME - 1);
    for (const ImageLoader& loader : cubeImageLoaders) {
        std::string path = Str::Sprintf("%s.%s", base, loader.ext);
        if (!FS::PakPath::FileExists(path)) continue;
        Log::Debug("found %s cube map '%s'", loader.ext, base);
        ImagePixels pic{};
        int width = 0, height = 0, numLayers = 0, numMips = 0;
        // Each candidate file works on its own copy, so the compression bits of a rejected file
        // reach neither the next attempt nor the caller. The copy is handed back only when the
        // file is used.
        ImageParams fileParams = params;
        fileParams.bits &= ~IF_BC_ANY;
        loader.loader(path.c_str(), pic, &width, &height, &numLayers, &numMips, fileParams, 0);
        // A cube map needs exactly six layers of square faces. Any other file is dropped below and
        // the search goes on.
        if (numLayers == 6 && pic[0] && width == height) {
            Image* image = nullptr;
            try {
                image = R_CreateCubeImage(name.c_str(), pic, width, height, fileParams);
            } catch (...) {
                R_FreeImagePixels(pic);
                throw;
            }
            R_FreeImagePixels(pic);
            params = fileParams;
            return image;
        }
        R_FreeImagePixels(pic);
    }

    // Face files are always uncompressed RGBA.
    params.bits &= ~IF_BC_ANY;
    byte* faces[6] = {};
    int size = 0;
    if (!R_LoadCubeFaces(name.c_str(), params, faces, &size)) return nullptr;
    Image* image = nullptr;
    try {
        image = R_CreateCubeImage(name.c_str(), faces, size, size, params);
    } catch (...) {
        R_FreeCubePics(faces, 6);
        throw;
    }
    R_FreeCubePics(faces, 6);
    return image;
}

void GL_TextureMode(const char* mode) {
    const TextureMode* chosen = nullptr;
    for (const TextureMode& candidate : textureModes) {
        if (strcasecmp(candidate.name, mode) == 0) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) {
        Log::Warn("bad filter name");
        return;
    }
    // Refilter is given only the image, so the new filters must be in the globals before the loop
    // runs.
    gl_filter_min = chosen->minimize;
    gl_filter_max = chosen->maximize;
    for (Image* image : images) {
        // Images made with an explicit filter, such as FT_LINEAR or FT_NEAREST, do not follow the
        // global mode.
        if (image->filterType != FT_DEFAULT) continue;
        imageUpload->Refilter(image);
    }
}

// The containers are emptied without releasing anything, so images of an earlier run must already
// have gone through R_ShutdownImages. The settings come before the built-in images and any
// lightmap load that reads them.
void R_InitImages() {
    Log::Debug("------- R_InitImages -------");
    std::memset(imageHashTable, 0, sizeof(imageHashTable));
    images.clear();
    images.reserve(4096);
    builtinImages = BuiltinImages{};
    // Keeps the shift between 0 and 3 bits; at 0 R_FindImageFile skips the lightmap shift.
    assetGlobals.mapOverBrightBits = std::clamp(r_mapOverBrightBits.Get(), 0, 3);
    assetGlobals.legacyOverBrightClamping = r_forceLegacyOverBrightClamping.Get();
    R_CreateBuiltinImages();
}

void R_ShutdownImages() {
    Log::Debug("------- R_ShutdownImages -------");
    // Must come before the list is cleared, as the list is what names the records to release.
    for (Image* image : images) imageUpload->ReleaseImage(image);
    images.clear();
    std::memset(imageHashTable, 0, sizeof(imageHashTable));
    builtinImages = BuiltinImages{};
    // These two are copies of built-in pointers and would dangle if only builtinImages were reset.
    glGlobals.defaultImage = nullptr;
    glGlobals.blackImage = nullptr;
}
