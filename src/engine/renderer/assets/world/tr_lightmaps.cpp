// Lightmaps of a world (internal 128 x 128 ones, external image folders with deluxe maps, RGBE files),
// the legacy over-bright shift, and the light modes and factors settled at the end of a load.
#include <algorithm>
#include <cmath>

#include "filesystem/FileSystem.h"
#include "framework/LegacyString.h"
#include "framework/Parse.h"
#include "renderer/assets/world/tr_world.h"

namespace {

// Extensions of lightmap files, in the order that decides which group a folder uses.
const char* const lightmapExtensions[] = {".png", ".tga", ".webp", ".crn", ".jpg", ".jpeg"};

// The length test comes first because name.size() - n would wrap for a name shorter than the
// suffix. For "lm.PNG" and ".png" the comparison starts at offset 2.
bool EndsWithNoCase(const std::string& name, const char* suffix) {
    size_t n = std::strlen(suffix);
    return name.size() >= n && !Br_stricmp(name.c_str() + name.size() - n, suffix);
}

// A dot counts as the start of an extension only after the last slash: "maps/foo.bsp" gives
// "maps/foo", while "maps.d/foo" is kept whole.
std::string MapFolder(const char* mapName) {
    std::string folder = mapName;
    size_t dot = folder.rfind('.');
    size_t slash = folder.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) folder.resize(dot);
    return folder;
}

ImageParams LightmapParams(uint32_t bits, int filter, int wrap) {
    ImageParams params;
    params.bits = bits;
    params.filterType = filter;
    params.wrapType = {wrap, wrap};
    return params;
}

// Source texels are three bytes and are widened to four with full alpha. The division ignores an
// incomplete map at the end of the lump. A lump shorter than one map leaves the lists empty, and
// SetupSurface then turns every number from 0 up into -1.
void LoadInternalLightmaps(const mapLump_t& lump) {
    R_SyncRenderThread();
    size_t count = lump.length / LIGHTMAP_BYTES;
    if (count == 0) return;
    if (count >= MAX_INTERNAL_LIGHTMAPS) {
        Log::defaultLogger.Warn("number of lightmaps > MAX_LIGHTMAPS");
        count = MAX_INTERNAL_LIGHTMAPS;
    }
    // A lone lightmap is made twice; the second is a copy of the first, not the bytes after the lump.
    size_t images = std::max<size_t>(count, 2);
    std::vector<uint8_t> texels(LIGHTMAP_SIZE * LIGHTMAP_SIZE * 4);
    ImageParams params = LightmapParams(IF_NOPICMIP | IF_LIGHTMAP, FT_DEFAULT, WT_CLAMP);
    // With deluxe mapping the internal maps alternate with direction maps like the external ones.
    bool deluxe = renderState.worldDeluxeMapping;
    for (size_t i = 0; i < images; i++) {
        const uint8_t* source = lump.data + std::min(i, count - 1) * LIGHTMAP_BYTES;
        for (int p = 0; p < LIGHTMAP_SIZE * LIGHTMAP_SIZE; p++) {
            uint8_t* t = &texels[4 * p];
            std::memcpy(t, source + 3 * p, 3);
            t[3] = 255;
            // Odd maps under deluxe mapping hold directions, not colours, so the brightness shift
            // must leave them alone.
            if (assetGlobals.legacyOverBrightClamping && !(deluxe && (i & 1))) R_ShiftLightmapColor(t);
        }
        const byte* pic = texels.data();
        std::string name = Str::Sprintf("_internalLightMap%d", static_cast<int>(i));
        // Each list is packed separately: map 0 becomes lightmaps[0], map 1 deluxemaps[0] and map
        // 2 lightmaps[1]. SetupSurface halves the file's numbers to match.
        if (deluxe && (i & 1)) {
            renderState.deluxemaps.push_back(
                R_CreateImage(name.c_str(), &pic, LIGHTMAP_SIZE, LIGHTMAP_SIZE, 1, LightmapParams(IF_NOPICMIP | IF_NORMALMAP, FT_DEFAULT, WT_CLAMP)));
        } else {
            renderState.lightmaps.push_back(R_CreateImage(name.c_str(), &pic, LIGHTMAP_SIZE, LIGHTMAP_SIZE, 1, params));
        }
    }
}

// Both flags go off together. SetupSurface then gives surfaces no lightmap, and R_SetLightModes
// falls back from MAP to VERTEX.
void NoLightmapFiles() {
    Log::defaultLogger.Warn("no lightmap files found");
    renderState.worldLightMapping = false;
    renderState.worldDeluxeMapping = false;
}

// Colour comes from the .hdr files and directions from the ordinary image files in the same
// folder. The two kinds do not alternate in one list here, so each is read in full into its own
// list.
void LoadRGBELightmaps(const std::string& folder) {
    R_SyncRenderThread();
    std::vector<std::string> files;
    for (const std::string& file : FS::PakPath::ListFilesRecursive(folder)) {
        if (EndsWithNoCase(file, ".hdr")) files.push_back(file);
    }
    // A file's place in the sorted list becomes its lightmap number, so the order must not depend
    // on how the folder was listed.
    std::sort(files.begin(), files.end(), R_CompareLightmapNames);
    if (files.empty()) {
        NoLightmapFiles();
        return;
    }
    for (const std::string& file : files) {
        Log::defaultLogger.Debug("...loading external lightmap as RGB8 LDR '%s/%s'", folder, file);
        std::string path = folder + "/" + file;
        std::error_code err;
        std::string data = FS::PakPath::ReadFile(path, err);
        // Skipping an unreadable file would move every later lightmap down by one number, so the
        // load is dropped instead.
        if (err) Sys::Drop("RGBE image '%s' is not found", path);
        rgbeImage_t image = R_DecodeRGBE(path.c_str(), data);
        const byte* pic = image.pixels.data();
        renderState.lightmaps.push_back(R_CreateImage(path.c_str(), &pic, image.width, image.height, 1,
                                                      LightmapParams(IF_NOPICMIP | IF_LIGHTMAP, FT_DEFAULT, WT_CLAMP)));
    }
    if (!renderState.worldDeluxeMapping) return;
    std::vector<std::string> deluxe = R_ListLightmapFiles(folder);
    // Without direction files, lightmapping is switched off as well, although the .hdr images are
    // already in the list.
    if (deluxe.empty()) {
        NoLightmapFiles();
        return;
    }
    Log::defaultLogger.Debug("...loading %i deluxemaps", static_cast<int>(deluxe.size()));
    for (const std::string& file : deluxe) {
        Log::defaultLogger.Debug("...loading external lightmap '%s/%s'", folder, file);
        ImageParams params = LightmapParams(IF_NOPICMIP | IF_NORMALMAP, FT_DEFAULT, WT_CLAMP);
        renderState.deluxemaps.push_back(R_FindImageFile((folder + "/" + file).c_str(), params));
    }
}

// Light and direction maps share one sorted list, so pairs must be neighbours by name: with deluxe
// mapping, lm_0000 is a lightmap and lm_0001 its deluxe map. A file absent from the middle would
// swap the roles of those after it.
void LoadExternalLightmaps(const std::string& folder) {
    std::vector<std::string> files = R_ListLightmapFiles(folder);
    if (files.empty()) {
        NoLightmapFiles();
        return;
    }
    Log::defaultLogger.Debug("...loading %i lightmaps", static_cast<int>(files.size()));
    R_SyncRenderThread();
    for (size_t j = 0; j < files.size(); j++) {
        Log::defaultLogger.Debug("...loading external lightmap '%s/%s'", folder, files[j]);
        std::string path = folder + "/" + files[j];
        if (renderState.worldDeluxeMapping && (j & 1)) {
            ImageParams params = LightmapParams(IF_NOPICMIP | IF_NORMALMAP, FT_LINEAR, WT_CLAMP);
            renderState.deluxemaps.push_back(R_FindImageFile(path.c_str(), params));
        } else {
            ImageParams params = LightmapParams(IF_NOPICMIP | IF_LIGHTMAP, FT_LINEAR, WT_CLAMP);
            // The result is stored even when null, which keeps later numbers in place.
            // R_LoadLightmaps replaces nulls at the end.
            renderState.lightmaps.push_back(R_FindImageFile(path.c_str(), params));
        }
    }
}

} // namespace

// Vertex colours in CopyVerts go through this same shift, which keeps them on one scale with the
// lightmap texels. Callers test legacyOverBrightClamping themselves.
void R_ShiftLightmapColor(uint8_t rgb[3]) { R_ShiftColorBits(rgb, assetGlobals.mapOverBrightBits); }

// Names compare character by character, not by numeric value: "lm_10" sorts before "lm_2", so
// numbered files need leading zeros. A name that is a prefix of another comes first, and equal
// names give false, as std::sort requires.
bool R_CompareLightmapNames(const std::string& a, const std::string& b) {
    // Folding to upper case matters for the order: '_' (95) sorts after the letters (65 to 90),
    // whereas lower-case folding would put it before them and could renumber lightmaps.
    auto fold = [](unsigned char c) -> unsigned char {
        if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
        if (c == '\\' || c == ':') return '/';
        return c;
    };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = fold(a[i]), cb = fold(b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// Formats are never merged, since the same lightmap stored in two formats would then take two
// numbers. A folder with one .png and ten .tga files yields just the .png.
std::vector<std::string> R_ListLightmapFiles(const std::string& folder) {
    std::vector<std::string> groups[std::size(lightmapExtensions)];
    for (const std::string& file : FS::PakPath::ListFilesRecursive(folder)) {
        for (size_t g = 0; g < std::size(lightmapExtensions); g++) {
            if (EndsWithNoCase(file, lightmapExtensions[g])) {
                groups[g].push_back(file);
                break;
            }
        }
    }
    for (std::vector<std::string>& group : groups) {
        if (group.empty()) continue;
        std::sort(group.begin(), group.end(), R_CompareLightmapNames);
        return group;
    }
    return {};
}

// Needs worldDeluxeMapping and worldHDR_RGBE settled beforehand, and must run before
// R_LoadSurfaces, which checks its numbers against the list built here. Maps inside the file win
// over an external folder, and the RGBE flag matters only when the lump is empty.
void R_LoadLightmaps(const bspFile_t& file) {
    renderState.worldLightMapping = r_precomputedLighting->floatValue != 0 && assetGlobals.lightMode == MAP;
    if (!renderState.worldLightMapping && !renderState.worldDeluxeMapping) return;
    const mapLump_t& lump = file.lumps[LUMP_LIGHTMAPS];
    if (lump.length > 0) {
        LoadInternalLightmaps(lump);
    } else if (renderState.worldHDR_RGBE) {
        LoadRGBELightmaps(MapFolder(file.name));
    } else {
        LoadExternalLightmaps(MapFolder(file.name));
    }
    // The sort key holds 9 bits of lightmap number.
    if (renderState.lightmaps.size() > static_cast<size_t>(MAX_LIGHTMAPS)) {
        Log::defaultLogger.Warn("LoadMap: %s has %d lightmaps, only the first %d are used", file.name,
                      static_cast<int>(renderState.lightmaps.size()), MAX_LIGHTMAPS);
        // SetupSurface compares against this shortened size, so surfaces that used a removed
        // lightmap get -1.
        renderState.lightmaps.resize(MAX_LIGHTMAPS);
    }
    // A failed file leaves no image; the surfaces using it are drawn without a lightmap image.
    for (Image*& image : renderState.lightmaps) {
        if (!image) image = builtinImages.whiteImage;
    }
}

// Runs after the lightmaps and the light grid, because the modes depend on which of them were
// really loaded.
void R_SetLightModes() {
    renderState.mapLightFactor = renderState.mapInverseLightFactor = 1.0f;
    // With legacy clamping the shift was already applied to the texels and vertex colours, so the
    // factors stay 1. Otherwise the brightness is applied as a power of two: 2 bits give 4 and an
    // inverse of 0.25.
    if (!assetGlobals.legacyOverBrightClamping) {
        renderState.mapLightFactor = std::ldexp(1.0f, assetGlobals.mapOverBrightBits);
        renderState.mapInverseLightFactor = 1.0f / renderState.mapLightFactor;
    }
    assetGlobals.mapInverseLightFactor = renderState.mapInverseLightFactor;

    renderState.worldLight = assetGlobals.lightMode;
    renderState.worldDeluxe = 0;
    renderState.modelDeluxe = 0;
    if (assetGlobals.lightMode == FULLBRIGHT) {
        renderState.modelLight = FULLBRIGHT;
        return;
    }
    if (assetGlobals.lightMode == MAP) {
        // MAP mode without usable lightmaps falls back to vertex colours. Deluxe mapping of the
        // world is enabled only when lightmapping itself is on.
        if (!renderState.worldLightMapping) renderState.worldLight = VERTEX;
        else if (renderState.worldDeluxeMapping) renderState.worldDeluxe = 2;
    }
    renderState.modelLight = GRID;
    // Without a grid image models have no light source and become full bright, and a world that
    // was to use the grid takes its vertex colours.
    if (!renderState.lightGrid1Image) {
        renderState.modelLight = FULLBRIGHT;
        if (renderState.worldLight == GRID) renderState.worldLight = VERTEX;
    }
    if (r_deluxeMapping->floatValue != 0 && renderState.lightGrid2Image) renderState.modelDeluxe = 1;
}
