// Stage image loading: map texts resolved into a stage's texture bundles, the typed loaders of the
// keywords that name a map kind, and the DarkPlaces companion images of a colour map.
#include "renderer/assets/shade/tr_shader.h"

#include <cstring>
#include <string>

#include "framework/CvarSystem.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/assets/Assets.h"

namespace {

// Compares without regard to case, so "$White" and "$white" name the same image.
bool Is(const char* token, const char* word) { return !Br_stricmp(token, word); }

// The built-in image a "$white"-style alias names, or null.
Image* AliasImage(const char* name) {
    // Each row ties four spellings to a member of BuiltinImages. The member pointer is resolved at
    // lookup time, so the static table doesn't hold on to an image pointer.
    struct Alias {
        const char* words[4];
        Image* BuiltinImages::*image;
    };
    static const Alias aliases[] = {
        {{"$whiteimage", "$white", "_white", "*white"}, &BuiltinImages::whiteImage},
        {{"$blackimage", "$black", "_black", "*black"}, &BuiltinImages::blackImage},
        {{"$flatimage", "$flat", "_flat", "*flat"}, &BuiltinImages::flatImage},
    };
    for (const Alias& alias : aliases) {
        for (const char* word : alias.words) {
            if (Is(name, word)) return builtinImages.*alias.image;
        }
    }
    return nullptr;
}

// A map kind the configuration switches off loads nothing and is no error.
bool SwitchedOff(int mapType) {
    switch (mapType) {
    case ST_GLOWMAP: return !r_glowMapping->intValue;
    // Relief mapping alone is reason enough to load a normal map, as its alpha channel may hold
    // the height.
    case ST_NORMALMAP: return !glConfig2.normalMapping && !glConfig2.reliefMapping;
    case ST_HEIGHTMAP: return !glConfig2.reliefMapping;
    case ST_PHYSICALMAP: return !glConfig2.physicalMapping;
    case ST_SPECULARMAP: return !glConfig2.specularMapping;
    case ST_REFLECTIONMAP: return !r_reflectionMapping->intValue;
    default: return false;
    }
}

void SetImage(textureBundle_t& bundle, Image* image) {
    bundle.image[0] = image;
    bundle.numImages = 1;
}

// Sets the stage options that belong to a map kind and then loads. They have to come first,
// because LoadMap reads the cube map, wrap, filter and picmip settings from the stage.
bool LoadTypedText(shaderStage_t* stage, const char* text, int mapType, int bundle) {
    if (mapType == ST_REFLECTIONMAP) {
        stage->overrideWrapType = true;
        stage->wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        stage->isCubeMap = true;
    }
    if (mapType == ST_NORMALMAP && r_highQualityNormalMapping->intValue) {
        stage->noPicMip = true;
        stage->overrideFilterType = true;
        stage->filterType = FT_LINEAR;
    }
    return LoadMap(stage, text, mapType, bundle);
}

struct ExtraMap {
    const char* suffix;
    const char* description;
    int kind;
    int bundle;
};
// Both glow suffixes fill the same bundle, so if both images exist the later row, "_luma",
// replaces the first.
const ExtraMap darkPlacesExtraMapTable[] = {
    {"_norm", "DarkPlaces normal map", MAP_NORMAL_HEIGHT, TB_NORMALMAP},
    {"_bump", "DarkPlaces height map", MAP_HEIGHT, TB_HEIGHTMAP},
    {"_gloss", "DarkPlaces specular map", MAP_SPECULAR, TB_SPECULARMAP},
    {"_glow", "DarkPlaces glow map", MAP_GLOW, TB_GLOWMAP},
    {"_luma", "Tenebrae glow map", MAP_GLOW, TB_GLOWMAP},
};

} // namespace

bool R_ImageNameFits(const char* name) {
    // One character is kept for the terminator, so the longest name that fits has MAX_IMAGE_NAME -
    // 1 characters.
    if (std::strlen(name) < MAX_IMAGE_NAME) return true;
    Log::Warn("image name '%s' in shader '%s' is longer than %d characters", name, shader.name, MAX_IMAGE_NAME - 1);
    return false;
}

// Resolves a map text into one bundle. True means "no error", not "image present": a switched-off
// kind and "$lightmap" both succeed with the bundle untouched, so callers that need the image must
// test for it. mapType steers switches and flags but does not become the stage's type.
bool LoadMap(shaderStage_t* stage, const char* text, int mapType, int bundleIndex) {
    if (!text || !text[0]) {
        Log::Warn("NULL parameter for LoadMap in shader '%s'", shader.name);
        return false;
    }
    const char* cursor = text;
    // Only the first word is compared with the built-in names; the image lookups below get the
    // whole text.
    std::string name = COM_ParseExt(&cursor, false);
    if (SwitchedOff(mapType)) return true;

    textureBundle_t& bundle = stage->bundle[bundleIndex];
    if (Image* alias = AliasImage(name.c_str())) {
        SetImage(bundle, alias);
        return true;
    }
    if (Is(name.c_str(), "$lightmap")) {
        // Only the type changes here; the image is filled in by SelectStages once the shader is
        // finished.
        stage->type = ST_LIGHTMAP;
        return true;
    }
    // A stage with lightmap coordinates loads its own image only in MAP light mode with light
    // styles on. Otherwise it becomes black and the file is not looked up.
    if (stage->tcGen_Lightmap && !(r_lightMode.Get() == MAP && r_lightStyles->intValue)) {
        SetImage(bundle, builtinImages.blackImage);
        return true;
    }

    ImageParams params;
    if (stage->noPicMip || stage->highQuality || stage->forceHighQuality || shader.noPicMip) params.bits |= IF_NOPICMIP;
    if (stage->fitScreen || shader.fitScreen) params.bits |= IF_FITSCREEN;
    if (mapType == ST_NORMALMAP || mapType == ST_HEATHAZEMAP || mapType == ST_LIQUIDMAP) params.bits |= IF_NORMALMAP;
    if (stage->stateBits & GLS_ATEST_BITS) params.bits |= IF_ALPHATEST;
    // A filter or wrap setting on the stage wins over the one of the shader.
    params.filterType = stage->overrideFilterType ? stage->filterType : shader.filterType;
    params.wrapType = stage->overrideWrapType ? stage->wrapType : shader.wrapType;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;

    // Image records hold 63 characters; a longer name must fail here, not as a drop in the image code.
    if (!R_ImageNameFits(text)) return false;
    Image* image = stage->isCubeMap ? R_FindCubeImage(text, params) : R_FindImageFile(text, params);
    if (!image) {
        Log::Warn(stage->isCubeMap ? "R_FindCubeImage could not find image '%s' in shader '%s'"
                                   : "R_FindImageFile could not find image '%s' in shader '%s'",
                  text, shader.name);
        return false;
    }
    SetImage(bundle, image);
    return true;
}

// Gathers the rest of the line into one text with single spaces between the words. The cursor is
// left so that the stage parser can continue from there.
bool R_ParseMapText(const char** text, char buffer[MAP_TEXT_SIZE]) {
    buffer[0] = '\0';
    for (;;) {
        const char* before = *text;
        const char* token = COM_ParseExt(text, false);
        if (!token[0]) {
            // Stay on this line, as the stage parser expects.
            if (*text) *text = before;
            break;
        }
        // A stage written on one line ends its map text at the closing brace.
        if (!std::strcmp(token, "}")) {
            *text = before;
            break;
        }
        // The extra 1 is the separating space, and the sum must stay below the size to leave room
        // for the terminator. A word that doesn't fit ends the text, and what was gathered so far
        // is still used.
        if (std::strlen(buffer) + std::strlen(token) + 1 >= MAP_TEXT_SIZE) break;
        if (buffer[0]) Br_strcat(buffer, MAP_TEXT_SIZE, " ");
        Br_strcat(buffer, MAP_TEXT_SIZE, token);
    }
    if (!buffer[0]) {
        Log::Warn("'map' missing parameter in shader '%s'", shader.name);
        return false;
    }
    return true;
}

// Maps a keyword's kind to the stage type whose loading rules apply. The stage's own type is left
// alone, so a companion image can go into a colour map stage.
bool LoadTypedMap(shaderStage_t* stage, const char* text, int kind, int bundle) {
    switch (kind) {
    case MAP_COLOR: return LoadTypedText(stage, text, ST_DIFFUSEMAP, bundle);
    case MAP_NORMAL: return LoadTypedText(stage, text, ST_NORMALMAP, bundle);
    case MAP_NORMAL_HEIGHT: {
        if (!LoadTypedText(stage, text, ST_NORMALMAP, bundle)) return false;
        // The image can be null here, since a switched-off normal map counts as success. Both
        // flags are needed: a normal map with an alpha channel is taken to carry the height there.
        const Image* image = stage->bundle[bundle].image[0];
        if (image && (image->bits & (IF_NORMALMAP | IF_ALPHA)) == (IF_NORMALMAP | IF_ALPHA)) {
            Log::Debug("Found heightmap embedded in normalmap '%s'", text);
            stage->isHeightMapInNormalMap = true;
        }
        return true;
    }
    case MAP_HEIGHT: return LoadTypedText(stage, text, ST_HEIGHTMAP, bundle);
    case MAP_SPECULAR: return LoadTypedText(stage, text, ST_SPECULARMAP, bundle);
    case MAP_GLOW: return LoadTypedText(stage, text, ST_GLOWMAP, bundle);
    case MAP_REFLECTION: return LoadTypedText(stage, text, ST_REFLECTIONMAP, bundle);
    default: return false;
    }
}

bool ParseTypedMap(const char** text, shaderStage_t* stage, int kind, int bundle) {
    char buffer[MAP_TEXT_SIZE];
    if (!R_ParseMapText(text, buffer)) return false;
    return LoadTypedMap(stage, buffer, kind, bundle);
}

// Looks for companion images beside a colour map: a base of "textures/wall" is tried as
// "textures/wall_norm", "textures/wall_bump" and so on. Names starting with the marks of built-in
// images are passed over.
void R_FindDarkPlacesExtraMaps(shaderStage_t* stage, const char* colorMapName) {
    if (!r_dpMaterial.Get()) return;
    if (colorMapName[0] == '$' || colorMapName[0] == '*' || colorMapName[0] == '_') return;
    Log::Debug("looking for DarkPlaces extra maps for color map: '%s'", colorMapName);
    char base[MAX_SHADER_NAME];
    R_StripNameExtension(colorMapName, base);
    bool found = false;
    for (const ExtraMap& row : darkPlacesExtraMapTable) {
        std::string name = std::string(base) + row.suffix;
        if (name.size() >= MAX_IMAGE_NAME) continue;
        std::string prefix;
        // Probing first keeps LoadMap from warning about each companion a texture doesn't have.
        if (R_FindImageLoader(name, prefix) < 0) continue;
        Log::Debug("found extra %s '%s'", row.description, name);
        LoadTypedMap(stage, name.c_str(), row.kind, row.bundle);
        // A format already set on the stage is kept; only an unset one becomes 1, 1, 1.
        if (row.bundle == TB_NORMALMAP && !stage->normalFormat[0]) {
            stage->normalFormat[0] = stage->normalFormat[1] = stage->normalFormat[2] = 1;
        }
        found = true;
    }
    // The collapsed type sends the stage to the light mapping pass, which can use the extra
    // bundles; as a plain colour map it would get the generic pass.
    if (found) {
        stage->type = ST_COLLAPSE_COLORMAP;
        stage->collapseType = COLLAPSE_PHONG;
        stage->hasExtraMaps = true;
    }
}
