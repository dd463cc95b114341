// The shader registry: handles, the name hash, permanent copies, remapping, the built-in shaders and
// listShaders.
#include "renderer/assets/shade/tr_shader.h"

#include <cstring>
#include <string>

#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"

namespace {

// Keeps the registry that turns names into integer handles, and the globals in which one shader at
// a time is assembled. R_PrepareNewShader resets those globals, a parser or image builder fills
// them, and MakeShaderPermanent copies the result to the hunk and enters it in the handle, sort
// and hash tables. Failed lookups lead to the default shader, which R_InitShaders therefore
// creates before it loads the scripts. Remapping and listing work on the registered copies. The
// name arrays are indexed by type, sort and stage type, so their order must follow those
// constants.
const char* const shaderTypeNames[] = {"2D", "3D_DYNAMIC", "3D_STATIC", "LIGHT"};
const char* const shaderSortNames[] = {"BAD", "PORTAL", "DEPTH", "ENV_FOG", "OPAQUE", "ENV_NOFOG", "DECAL",
    "SEE_THROUGH", "BANNER", "FOG", "UNDERWATER", "WATER", "FAR", "MEDIUM", "CLOSE", "BLEND0", "BLEND1",
    "BLEND2", "BLEND3", "BLEND6", "ALMOST_NEAREST", "NEAREST", "POST_PROCESS"};
// R_StageTypeName checks its index against ST_NUM_TYPES and not against this array, so a new stage
// type needs its name added here at the matching position.
const char* const stageTypeNames[] = {"COLORMAP", "GLOWMAP", "DIFFUSEMAP", "NORMALMAP", "HEIGHTMAP",
    "PHYSICALMAP", "SPECULARMAP", "REFLECTIONMAP", "REFRACTIONMAP", "DISPERSIONMAP", "SKYBOXMAP", "SCREENMAP",
    "PORTALMAP", "HEATHAZEMAP", "LIQUIDMAP", "LIGHTMAP", "STYLELIGHTMAP", "STYLECOLORMAP", "COLLAPSE_COLORMAP",
    "COLLAPSE_DIFFUSEMAP", "COLLAPSE_REFLECTIONMAP", "ATTENUATIONMAP_XY", "ATTENUATIONMAP_XZ"};

bool SameName(const shader_t* s, const char* name) { return Br_stricmp(s->name, name) == 0; }

// The first loaded shader of that stripped name (any type, also one that failed to load), or the
// registered one.
shader_t* ResolveForRemap(const char* name) {
    char stripped[MAX_SHADER_NAME];
    R_StripNameExtension(name, stripped);
    if (stripped[0]) {
        for (shader_t* s = shaderRegistry.hashTable[R_HashShaderName(stripped, SHADER_HASH_SIZE)]; s; s = s->next) {
            if (!SameName(s, stripped)) continue;
            if (s != shaderRegistry.defaultShader) return s;
            break;
        }
    }
    // A failed registration gives handle 0. The default shader is the first one finished after the
    // registry is reset, so handle 0 comes back as that shader and R_RemapShader can tell failure
    // by comparing pointers.
    return R_GetShaderByHandle(RE_RegisterShader(name, 0x1));
}

} // namespace

shaderRegistry_t shaderRegistry;
shaderWorldLight_t shaderWorldLight;
Cvar::Cvar<bool> r_fastsky("r_fastsky", "Clear sky instead of drawing it", 0, false);
Cvar::Cvar<bool> r_dpMaterial("r_dpMaterial", "Enable DarkPlaces material compatibility layer", 0, false);
// The shader being assembled, together with stages, texMods and numStages below. The next shader
// overwrites all four, so a registered shader must not keep pointers into them.
shader_t shader;
shaderStage_t stages[MAX_SHADER_STAGES];
texModInfo_t texMods[MAX_SHADER_STAGES][MAX_TEXMODS];
int numStages;

const char* R_StageTypeName(int type) {
    return type >= 0 && type < ST_NUM_TYPES ? stageTypeNames[type] : nullptr;
}

// Sorts are floats and may lie between the named ones: 6.0 gives "DECAL", while 6.5 gives null,
// which the caller has to handle.
const char* R_ShaderSortName(float sort) {
    int i = static_cast<int>(sort);
    if (static_cast<float>(i) != sort || i < 0 || i >= SS_NUM_SORTS) return nullptr;
    return shaderSortNames[i];
}

// Folds case and backslashes, so spellings that differ only in these share a bucket, and stops at
// the first dot, so an extension does not matter. The size must be a power of two because of the
// final mask. For "ab" and size 1024: 119 * 97 + 120 * 98 = 23303, the shifted xor makes it 23313,
// and the mask leaves bucket 785.
unsigned R_HashShaderName(const char* name, int size) {
    unsigned hash = 0;
    for (unsigned i = 0; name[i] && name[i] != '.'; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
        hash += (i + 119) * c;
    }
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return hash & static_cast<unsigned>(size - 1);
}

void R_StripNameExtension(const char* name, char out[MAX_SHADER_NAME]) {
    Br_strncpyz(out, name, MAX_SHADER_NAME);
    char* slash = std::strrchr(out, '/');
    char* dot = std::strrchr(out, '.');
    // A dot counts only behind the last slash and not as the first character: "textures/wall.tga"
    // becomes "textures/wall", while "base.v2/wall" and ".tga" stay as they are.
    if (dot && dot != out && (!slash || dot > slash)) *dot = '\0';
}

bool R_CheckShaderNameLength(const char* caller, const char* name, const char* suffix) {
    if (std::strlen(name) + std::strlen(suffix) < MAX_SHADER_NAME) return true;
    Log::Warn("%s Shader name %s%s length longer than MAX_QPATH %d", caller, name, suffix, MAX_SHADER_NAME);
    return false;
}

void R_ClearStage(int index) {
    stages[index] = {};
    stages[index].normalScale[0] = stages[index].normalScale[1] = stages[index].normalScale[2] = 1.0f;
    // Bundle 0 alone gets scratch room for texture modifiers. The room is reused from shader to
    // shader, so it is wiped along with the stage.
    stages[index].bundle[0].texMods = texMods[index];
    std::memset(texMods[index], 0, sizeof(texMods[index]));
}

void R_ClearParsedShader() {
    for (int i = 0; i < MAX_SHADER_STAGES; i++) R_ClearStage(i);
}

void R_PrepareNewShader(const char* strippedName, int type, int registerFlags) {
    shader = {};
    shader.reliefDepthScale = 1.0f;
    R_ClearParsedShader();
    numStages = 0;
    Br_strncpyz(shader.name, strippedName, sizeof(shader.name));
    shader.type = type;
    shader.registerFlags = registerFlags;
}

shader_t* MakeShaderPermanent() {
    shaderRegistry_t& r = shaderRegistry;
    // When the registry is full, the new shader is dropped without a hash entry and the caller
    // gets the default shader instead.
    if (r.numShaders == MAX_SHADERS) {
        Log::Warn("MakeShaderPermanent - MAX_SHADERS hit");
        return r.defaultShader;
    }
    auto* s = static_cast<shader_t*>(Hunk_Alloc(sizeof(shader_t), 0));
    *s = shader;
    if (s->sort <= static_cast<float>(SS_OPAQUE)) s->fogPass = 1;
    else if (s->contentFlags & 0x40) s->fogPass = 2;
    else s->fogPass = 0;

    // The index is the handle and stays fixed. The sortedIndex moves when later shaders are
    // inserted before this one, so it must not be stored as a handle.
    s->index = s->sortedIndex = r.numShaders;
    r.shaders[r.numShaders] = s;
    r.sortedShaders[r.numShaders] = s;
    r.numShaders++;

    auto* copies = static_cast<shaderStage_t*>(Hunk_Alloc(static_cast<int>(sizeof(shaderStage_t)) * (numStages ? numStages : 1), 0));
    for (int i = 0; i < numStages; i++) {
        copies[i] = stages[i];
        for (textureBundle_t& bundle : copies[i].bundle) {
            // The copied pointer still leads into the shared texMods array, which the next shader
            // overwrites. A bundle with modifiers therefore gets its own block of exactly
            // numTexMods entries, and one without gets null.
            if (!bundle.numTexMods) {
                bundle.texMods = nullptr;
                continue;
            }
            int bytes = static_cast<int>(sizeof(texModInfo_t) * bundle.numTexMods);
            auto* mods = static_cast<texModInfo_t*>(Hunk_Alloc(bytes, 0));
            std::memcpy(mods, bundle.texMods, bytes);
            bundle.texMods = mods;
        }
    }
    s->stages = copies;
    s->stagesEnd = copies + numStages;

    int i = s->sortedIndex;
    // Insertion from the end, with each shader that moves up having its sortedIndex corrected.
    // Sorts 3, 5, 5 and a new 4 shift both fives and put the new one at position 1. The strict
    // comparison keeps shaders of equal sort in order of registration.
    for (; i > 0 && r.sortedShaders[i - 1]->sort > s->sort; i--) {
        r.sortedShaders[i] = r.sortedShaders[i - 1];
        r.sortedShaders[i]->sortedIndex++;
    }
    r.sortedShaders[i] = s;
    s->sortedIndex = i;

    unsigned hash = R_HashShaderName(s->name, SHADER_HASH_SIZE);
    s->next = r.hashTable[hash];
    r.hashTable[hash] = s;
    return s;
}

shader_t* R_GetShaderByHandle(int handle) {
    if (handle < 0 || handle >= shaderRegistry.numShaders) {
        Log::Warn("R_GetShaderByHandle: out of range hShader '%d'", handle);
        return shaderRegistry.defaultShader;
    }
    return shaderRegistry.shaders[handle];
}

int RE_RegisterShader(const char* name, int registerFlags) {
    if (!R_CheckShaderNameLength("RE_RegisterShader", name, "")) return 0;
    int type = registerFlags & RSF_LIGHT_ATTENUATION ? SHADER_LIGHT : SHADER_2D;
    shader_t* s = R_FindOrParseShader(name, type, registerFlags);
    // Zero is both the failure value and the default shader's handle, so a caller can draw with
    // the result without testing it.
    if (!s || s->defaultShader) return 0;
    return s->index;
}

const char* RE_ShaderNameFromHandle(int handle) { return R_GetShaderByHandle(handle)->name; }

int R_RegisterImageShader(const char* name, Image* image) {
    for (shader_t* s = shaderRegistry.hashTable[R_HashShaderName(name, SHADER_HASH_SIZE)]; s; s = s->next) {
        // On a match the image argument is ignored: a name already registered keeps the image it
        // has. The name is compared as given, without stripping an extension.
        if (SameName(s, name) && (s->type == SHADER_2D || s->defaultShader)) return s->index;
    }
    R_PrepareNewShader(name, SHADER_2D, 0);
    shader.cullType = CT_TWO_SIDED;
    stages[0].active = true;
    stages[0].bundle[0].image[0] = image;
    stages[0].bundle[0].numImages = 1;
    stages[0].rgbGen = CGEN_VERTEX;
    stages[0].alphaGen = AGEN_VERTEX;
    stages[0].stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    numStages = 1;
    return FinishShader()->index;
}

void R_RemapShader(const char* oldName, const char* newName, const char*) {
    shader_t* from = ResolveForRemap(oldName);
    if (from == shaderRegistry.defaultShader) {
        Log::Warn("R_RemapShader: shader %s not found", oldName);
        return;
    }
    shader_t* to = ResolveForRemap(newName);
    if (to == shaderRegistry.defaultShader) {
        Log::Warn("R_RemapShader: new shader %s not found", newName);
        return;
    }
    if (from->autoSpriteMode != to->autoSpriteMode) {
        Log::Warn("R_RemapShader: shaders %s and %s have different autoSprite modes", oldName, newName);
        return;
    }
    char stripped[MAX_SHADER_NAME];
    R_StripNameExtension(oldName, stripped);
    // A name can be registered once per type, so the whole registry is walked and each shader of
    // that name is redirected. The target itself gets null instead of a link to itself, so mapping
    // a name back to itself undoes its earlier remap.
    for (int i = 0; i < shaderRegistry.numShaders; i++) {
        shader_t* s = shaderRegistry.shaders[i];
        if (SameName(s, stripped)) s->remappedShader = s == to ? nullptr : to;
    }
}

void R_InitShaders() {
    Cvar::Latch(r_fastsky);
    Cvar::Latch(r_dpMaterial);
    shaderRegistry = {};
    shaderWorldLight = {};
    R_ClearShaderScripts();
    r_portalDefaultRange = Cvar_Get("r_portalDefaultRange", "1024", 0);

    Log::Debug("----- CreateInternalShaders -----");
    // Built from code because no script is loaded yet. It needs builtinImages.defaultImage to be
    // set beforehand, and has to be stored before the first lookup that may fall back to it.
    R_PrepareNewShader("<default>", SHADER_3D_DYNAMIC, 0);
    stages[0].active = true;
    stages[0].type = ST_DIFFUSEMAP;
    stages[0].bundle[0].image[0] = builtinImages.defaultImage;
    stages[0].bundle[0].numImages = 1;
    stages[0].stateBits = GLS_DEPTHMASK_TRUE;
    numStages = 1;
    shaderRegistry.defaultShader = FinishShader();

    // Has to precede the light shaders below, whose names are looked up in the text index built
    // here.
    ScanAndLoadShaderFiles();

    Log::Debug("----- CreateExternalShaders -----");
    shaderRegistry.defaultPointLightShader = R_FindOrParseShader("lights/defaultPointLight", SHADER_LIGHT, 0x1);
    shaderRegistry.defaultProjectedLightShader = R_FindOrParseShader("lights/defaultProjectedLight", SHADER_LIGHT, 0x1);
    shaderRegistry.defaultDynamicLightShader = R_FindOrParseShader("lights/defaultDynamicLight", SHADER_LIGHT, 0x1);
}

void R_ListShaders_f() {
    const char* pattern = Cmd_ArgCount() > 1 ? Cmd_Argument(1) : nullptr;
    std::string patternText = pattern ? pattern : "";
    // The mere presence of a second argument selects the sorted order, so a pattern has to be
    // given along with it.
    bool sorted = Cmd_ArgCount() > 2;

    // A column is as wide as its title or its longest name, whichever is longer. For the sorts
    // that is "ALMOST_NEAREST" with 14 characters against 10 for "shaderSort".
    auto widest = [](const char* const* names, size_t count, size_t title) {
        size_t w = title;
        for (size_t i = 0; i < count; i++) w = std::max(w, std::strlen(names[i]));
        return static_cast<int>(w);
    };
    int typeWidth = widest(shaderTypeNames, std::size(shaderTypeNames), std::strlen("shaderType"));
    int sortWidth = widest(shaderSortNames, std::size(shaderSortNames), std::strlen("shaderSort"));
    int stageWidth = widest(stageTypeNames, std::size(stageTypeNames), std::strlen("stageType"));
    int lightWidth = static_cast<int>(std::strlen("interactLight"));
    int numberWidth = static_cast<int>(std::strlen("stageNumber"));

    std::string header = Str::Sprintf("%-5s %-*s %-*s %-*s %-*s %-*s %s", "num", typeWidth, "shaderType", sortWidth,
        "shaderSort", stageWidth, "stageType", lightWidth, "interactLight", numberWidth, "stageNumber", "shaderName");
    Log::PrintCommandOutput(header);
    Log::PrintCommandOutput(std::string(header.size(), '-'));

    int totalShaders = 0, totalStages = 0, largest = 0;
    for (int i = 0; i < shaderRegistry.numShaders; i++) {
        const shader_t* s = sorted ? shaderRegistry.sortedShaders[i] : shaderRegistry.shaders[i];
        if (pattern && !Com_WildcardMatch(patternText.c_str(), s->name, false)) continue;
        const char* typeName = s->type >= 0 && s->type < 4 ? shaderTypeNames[s->type] : "";
        if (!typeName[0]) Log::Debug("Undocumented shader type %i for shader %s", s->type, s->name);
        const char* sortName = R_ShaderSortName(s->sort);
        if (!sortName) {
            Log::Debug("Undocumented shader sort %f for shader %s", s->sort, s->name);
            sortName = "";
        }
        const char* light = s->interactLight ? "INTERACTLIGHT" : "";
        const char* defaulted = s->defaultShader ? " (DEFAULTED)" : "";
        int count = static_cast<int>(s->stagesEnd - s->stages);
        // Counted behind the pattern filter, so the totals describe the listed shaders and not the
        // whole registry.
        totalShaders++;
        totalStages += count;
        largest = std::max(largest, count);
        // A shader without stages would print nothing in the stage loop, so it gets one row of its
        // own with "-:" as the stage number.
        if (count == 0) {
            Log::PrintCommandOutput(Str::Sprintf("%-5d %-*s %-*s %-*s %-*s %-*s %s%s", s->index, typeWidth, typeName,
                sortWidth, sortName, stageWidth, "", lightWidth, light, numberWidth, "-:", s->name, defaulted));
            continue;
        }
        for (int n = 0; n < count; n++) {
            const char* stageName = R_StageTypeName(s->stages[n].type);
            if (!stageName) {
                Log::Debug("Undocumented stage type %i for shader stage %s:%d", s->stages[n].type, s->name, n);
                stageName = "";
            }
            Log::PrintCommandOutput(Str::Sprintf("%-5d %-*s %-*s %-*s %-*s %-*s %s%s", s->index, typeWidth, typeName,
                sortWidth, sortName, stageWidth, stageName, lightWidth, light, numberWidth,
                std::to_string(n) + ":", s->name, defaulted));
        }
    }
    Log::PrintCommandOutput(Str::Sprintf("%i total shaders, %i total stages, largest shader has %i stages",
                                         totalShaders, totalStages, largest));
}
