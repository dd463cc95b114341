// Images: the built-in set, the readers of image files, the creators and lookup by name. The records and
// their textures come from the upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/gl/GL.h"
#include "renderer/gl/Upload.h"
#include "renderer/gl/tr_upload.h"

// The images the rest of the renderer refers to directly (glGlobals.defaultImage and glGlobals.blackImage also hold two).
struct BuiltinImages {
    Image* defaultImage;
    Image* whiteImage;
    Image* blackImage;
    Image* redImage;
    Image* greenImage;
    Image* blueImage;
    Image* flatImage;
    Image* cinematicImage[32];
    Image* quadraticImage;
    Image* randomNormalsImage;
    Image* fogImage;
    Image* noFalloffImage;
    Image* contrastRenderFBOImage;
    Image* bloomRenderFBOImage[2];
    Image* currentRenderImage[2];
    Image* currentDepthImage;
    Image* depthImage;
    int depthImageLevels;
    Image* depthtile1RenderImage;
    Image* depthtile2RenderImage;
    Image* lighttileRenderImage;
    Image* portalRenderImage;
    Image* shadowMapFBOImage[10];
    Image* shadowClipMapFBOImage[10];
    Image* sunShadowMapFBOImage[10];
    Image* sunShadowClipMapFBOImage[10];
    Image* shadowCubeFBOImage[5];
    Image* shadowClipCubeFBOImage[5];
    Image* blackCubeImage;
    Image* whiteCubeImage;
    Image* colorGradeImage;
};
extern BuiltinImages builtinImages;

constexpr int MAX_TEXTURE_MIPS = 16;
constexpr int MAX_TEXTURE_LAYERS = 6;
constexpr int IMAGE_HASH_SIZE = 4096;

// Pixel pointers: entry (level × layers + layer). Readers point every entry into one heap block at entry 0,
// which the caller releases with R_FreeImagePixels.
using ImagePixels = byte* [MAX_TEXTURE_MIPS * MAX_TEXTURE_LAYERS];

// A reader: path in the loaded paks, pixels, width, height, layers (6 for a cube map, else left as it was),
// levels (left as it was by readers of uncompressed formats), request (bits may gain a BC flag), alpha byte.
using ImageLoaderFunc = void (*)(const char* name, byte** pic, int* width, int* height, int* numLayers,
                                 int* numMips, ImageParams& params, byte alphaByte);
struct ImageLoader {
    const char* ext;
    ImageLoaderFunc loader;
};
extern const ImageLoader imageLoaders[8];
extern const ImageLoader cubeImageLoaders[2];

void LoadWEBP(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadPNG(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadTGA(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadJPG(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadDDS(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadKTX(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);
void LoadCRN(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte alphaByte);

// Releases the block of a reader's result (entry 0) and clears every entry.
void R_FreeImagePixels(byte** pic);

// Index into imageLoaders of the file chosen for a base name (earliest loaded pak wins, table order
// within one pak, "dds/" fallback), or -1; prefix receives "" or "dds/".
int R_FindImageLoader(std::string_view baseName, std::string& prefix);
// Resolves a name to a file of the loaded paks and reads it; no pixels when nothing fits.
void R_LoadImage(const char** name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params);

// Six face files named after one of the four conventions, turned into GL's face orientation and resized
// to one square size (the largest side); false when no convention has six usable faces. Free the faces
// with R_FreeCubePics.
bool R_LoadCubeFaces(const char* name, const ImageParams& params, byte* faces[6], int* size);
// Frees the non-null entries from count - 1 down to 0 and clears them.
void R_FreeCubePics(byte** pic, int count);

// Hash bucket of an image name: case and slash direction do not matter.
int R_ImageHash(std::string_view name);

// ---- Records, creation and lookup (GL) ----

// Every image in creation order.
extern std::vector<Image*> images;
// What the image creators upload with: GL for the renderer, a RecordingUpload for callers without GL.
extern Upload* imageUpload;

// Adds a made record to the image list and, when asked, to the name hash.
void R_AddImage(Image* image, bool linkIntoHashTable);
Image* R_CreateImage(const char* name, const byte* const* pic, int width, int height, int numMips, const ImageParams& params);
// Layers are consecutive width × height RGBA slices of data (or data is null).
Image* R_Create3DImage(const char* name, const byte* data, int width, int height, int numLayers, const ImageParams& params);
// Faces +X, -X, +Y, -Y, +Z, -Z.
Image* R_CreateCubeImage(const char* name, const byte* const* faces, int width, int height, const ImageParams& params);
// The image of that name, read from the paks on first use; null when no 2D image file is found.
Image* R_FindImageFile(const char* name, ImageParams& params);
// The image already made under that name (hashed ones only), whatever its kind; null when there is none.
Image* R_FindMadeImage(const char* name);
// The cube map of that name, from one six-face file or six face files; null when none is found.
Image* R_FindCubeImage(const char* name, ImageParams& params);

// Renderer exports: the supplied size of a shader's base image (out arguments may be null; nothing for an
// invalid handle), and a shader for a caller's RGBA pixels named "rocket%d" (0 for an empty size).
void RE_GetTextureSize(int handle, int* width, int* height);
int RE_GenerateTexture(const unsigned char* pixels, int width, int height);

// Creates the built-in images for the current cvars and screen size.
void R_CreateBuiltinImages();
// "listImages [pattern]".
void R_ListImages_f();

// Clears the hash, sets the lightmap settings from their cvars and creates the built-in images.
void R_InitImages();
// Releases every image through imageUpload and empties the list and hash.
void R_ShutdownImages();
// Sets the global filters and applies them to every mipmapped image; an unknown name changes nothing.
void GL_TextureMode(const char* mode);

// The legacy over-bright shift of one RGB triple: brighter by the shift, scaled back by the largest
// channel past white.
void R_ShiftColorBits(byte* rgb, int shift);
// The two 5-6-5 endpoints at the start of a colour block, over-bright shifted.
void R_ShiftLightmapColor565(byte* endpoints, int overBrightBits);
// Shifts a lightmap's RGBA texels or colour endpoints in place (BC4 and BC5 stay as they are).
void R_ShiftLightmapPixels(byte* data, int width, int height, uint32_t bits, int overBrightBits);

// "texexp/NAME.ktx" with every character of the name but letters, digits, '.' and '-' made 'z'.
std::string R_TextureExportName(const char* imageName);
// Reads the texture back from GL and writes it as a KTX file at R_TextureExportName; a format
// without a KTX mapping is skipped with a warning.
void SaveImageKTX(Image* image);
