// Shared by the shade/ files: the shader and stage records, the registry and the script lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "framework/LegacyString.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/image/tr_image.h"

constexpr int MAX_SHADERS = 4096;
constexpr int MAX_SHADER_STAGES = 16;
constexpr int MAX_SCRIPT_STAGES = 15;   // one slot stays free for finishing
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int MAX_TEXTURE_BUNDLES = 5;
constexpr int MAX_IMAGE_ANIMATIONS = 32;
constexpr int MAX_TEXMODS = 4;
constexpr int MAX_EXPRESSION_OPS = 32;
constexpr int MAX_ALT_SHADERS = 64;
constexpr int SHADER_HASH_SIZE = 1024;
constexpr int SHADER_TEXT_HASH_SIZE = 2048;
constexpr int MAX_SHADER_TABLES = 1024;
constexpr int MAX_SHADER_NAME = 64;   // names hold at most 63 characters

// Registration flags.
constexpr int RSF_NOMIP = 0x4;
constexpr int RSF_FITSCREEN = 0x8;
constexpr int RSF_LIGHT_ATTENUATION = 0x10;
constexpr int RSF_NOLIGHTSCALE = 0x20;
constexpr int RSF_SPRITE = 0x40;

enum shaderType_t : int { SHADER_2D = 0, SHADER_3D_DYNAMIC = 1, SHADER_3D_STATIC = 2, SHADER_LIGHT = 3 };

enum shaderSort_t : int {
    SS_BAD, SS_PORTAL, SS_DEPTH, SS_ENVIRONMENT_FOG, SS_OPAQUE, SS_ENVIRONMENT_NOFOG, SS_DECAL, SS_SEE_THROUGH,
    SS_BANNER, SS_FOG, SS_UNDERWATER, SS_WATER, SS_FAR, SS_MEDIUM, SS_CLOSE, SS_BLEND0, SS_BLEND1, SS_BLEND2,
    SS_BLEND3, SS_BLEND6, SS_ALMOST_NEAREST, SS_NEAREST, SS_POST_PROCESS, SS_NUM_SORTS
};

enum stageType_t : int {
    ST_COLORMAP, ST_GLOWMAP, ST_DIFFUSEMAP, ST_NORMALMAP, ST_HEIGHTMAP, ST_PHYSICALMAP, ST_SPECULARMAP,
    ST_REFLECTIONMAP, ST_REFRACTIONMAP, ST_DISPERSIONMAP, ST_SKYBOXMAP, ST_SCREENMAP, ST_PORTALMAP,
    ST_HEATHAZEMAP, ST_LIQUIDMAP, ST_LIGHTMAP, ST_STYLELIGHTMAP, ST_STYLECOLORMAP, ST_COLLAPSE_COLORMAP,
    ST_COLLAPSE_DIFFUSEMAP, ST_COLLAPSE_REFLECTIONMAP, ST_ATTENUATIONMAP_XY, ST_ATTENUATIONMAP_XZ, ST_NUM_TYPES
};

enum colorGen_t : int {
    CGEN_BAD, CGEN_IDENTITY_LIGHTING, CGEN_IDENTITY, CGEN_ENTITY, CGEN_ONE_MINUS_ENTITY, CGEN_VERTEX,
    CGEN_ONE_MINUS_VERTEX, CGEN_WAVEFORM, CGEN_CONST, CGEN_CUSTOM_RGB, CGEN_CUSTOM_RGBs
};
enum alphaGen_t : int {
    AGEN_IDENTITY, AGEN_ENTITY, AGEN_ONE_MINUS_ENTITY, AGEN_VERTEX, AGEN_ONE_MINUS_VERTEX, AGEN_WAVEFORM,
    AGEN_PORTAL, AGEN_CONST, AGEN_CUSTOM
};

enum deformType_t : int { DEFORM_NONE, DEFORM_WAVE, DEFORM_NORMALS, DEFORM_BULGE, DEFORM_MOVE, DEFORM_ROTGROW };

enum genFunc_t : int {
    GF_NONE, GF_SIN, GF_SQUARE, GF_TRIANGLE, GF_SAWTOOTH, GF_INVERSE_SAWTOOTH, GF_NOISE
};

// The type of a texModInfo_t. The three expression forms read sExp, tExp (scroll, scale) and rExp (rotate).
enum texMod_t : int {
    TMOD_NONE, TMOD_TRANSFORM, TMOD_TURBULENT, TMOD_SCROLL, TMOD_SCALE, TMOD_STRETCH, TMOD_ROTATE,
    TMOD_ENTITY_TRANSLATE, TMOD_SCROLL2, TMOD_SCALE2, TMOD_CENTERSCALE, TMOD_SHEAR, TMOD_ROTATE2
};

enum collapseType_t : int {
    COLLAPSE_none, COLLAPSE_generic, COLLAPSE_PHONG, COLLAPSE_PBR, COLLAPSE_REFLECTIONMAP
};

enum textureBundleIndex_t : int {
    TB_COLORMAP = 0, TB_DIFFUSEMAP = 0, TB_NORMALMAP = 1, TB_HEIGHTMAP = 2, TB_MATERIALMAP = 3,
    TB_SPECULARMAP = 3, TB_PHYSICALMAP = 3, TB_GLOWMAP = 4
};

struct waveForm_t {
    int func;   // 1 sin, 2 square, 3 triangle, 4 sawtooth, 5 inverse sawtooth, 6 noise; 0 none
    float base, amplitude, phase, frequency;
};

struct expOperation_t {
    int type;
    float value;
};
struct expression_t {
    expOperation_t ops[MAX_EXPRESSION_OPS];
    int numOps;
};

struct deformStage_t {
    int deformation;   // 1 wave, 2 normal, 3 bulge, 4 move, 5 rotgrow
    float moveVector[3];
    waveForm_t deformationWave;
    float deformationSpread;
    float bulgeWidth, bulgeHeight, bulgeSpeed;
    float flareSize;
};

struct texModInfo_t {
    int type;
    waveForm_t wave;
    float matrix[16];
    float scale[2];
    float scroll[2];
    float rotateSpeed;
    expression_t sExp, tExp, rExp;
};

struct textureBundle_t {
    uint8_t numImages;
    float imageAnimationSpeed;
    Image* image[MAX_IMAGE_ANIMATIONS];
    uint64_t numTexMods;
    texModInfo_t* texMods;
    int videoMapHandle;
    bool isVideoMap;
};

struct shaderStage_t;
struct shader_t;
struct Material;
struct drawSurf_t;
// The colour pass that draws a stage (Render_generic, Render_lightMapping, ...).
using stageRenderer_t = void (*)(shaderStage_t* stage);
// Material-system callbacks of a stage's family: write the surface stage's uniforms into the mapped
// materials region, bind the material's program, choose the program for a surface stage.
using stageMaterialUpdate_t = void (*)(uint32_t* materials, Material* material, drawSurf_t* drawSurf,
                                       uint32_t stage);
using stageMaterialBind_t = void (*)(Material* material);
using stageMaterialProcess_t = void (*)(Material* material, shaderStage_t* stage, drawSurf_t* drawSurf);

struct shaderStage_t {
    int type;
    int collapseType;
    bool active;
    bool hasExtraMaps;
    bool appliesNoLight;
    stageRenderer_t colorRenderer;
    stageMaterialUpdate_t materialUpdate;
    stageMaterialBind_t materialBind;
    stageMaterialProcess_t materialProcess;
    bool writesShadowMap;
    bool receivesDynamicLights;
    textureBundle_t bundle[MAX_TEXTURE_BUNDLES];
    expression_t ifExp;
    waveForm_t rgbWave;
    int rgbGen;
    expression_t rgbExp, redExp, greenExp, blueExp;
    waveForm_t alphaWave;
    int alphaGen;
    expression_t alphaExp;
    expression_t alphaTestExp;
    bool tcGen_Environment;
    bool tcGen_Lightmap;
    uint8_t constantColor[4];
    uint32_t stateBits;
    bool isCubeMap;
    int deformIndex;
    bool noPicMip;
    bool fitScreen;
    bool overrideFilterType;
    int filterType;
    bool overrideWrapType;
    wrapType_t wrapType;
    bool highQuality, forceHighQuality;
    bool hasDepthFade;
    float depthFadeValue;
    expression_t refractionIndexExp, specularExponentMin, specularExponentMax, fresnelPowerExp, fresnelScaleExp,
        fresnelBiasExp;
    bool isHeightMapInNormalMap;
    bool enableNormalMapping, enableDeluxeMapping, enableReliefMapping, enablePhysicalMapping,
        enableSpecularMapping, enableGlowMapping;
    int8_t normalFormat[3];
    float normalScale[3];
    expression_t normalIntensityExp, fogDensityExp, depthScaleExp, deformMagnitudeExp;
    bool noFog;

    // The stage takes the map's light factor (set by the world loader).
    bool overBright;
    // Written by the material system only.
    bool colorDynamic, texMatricesDynamic, texturesDynamic, dynamic;
};

struct altShader_t {
    char* name;
    int index;
};

struct shader_t {
    char name[MAX_SHADER_NAME];
    int type;
    int index;
    int sortedIndex;
    float sort;
    bool defaultShader;
    int surfaceFlags;
    int contentFlags;
    bool entityMergable;
    bool alphaTest;
    struct {
        float color[3];
        float depthForOpaque;
    } fogParms;
    int fogPass;
    bool noFog;
    bool disableReliefMapping;
    float reliefOffsetBias;
    float reliefDepthScale;
    bool noShadows;
    bool translucent;
    bool forceOpaque;
    bool isSky;
    float skyCloudHeight;
    Image* skyOuterBox;
    Image* skyInnerBox;
    float portalRange;
    bool isPortal;
    int cullType;
    bool polygonOffset;
    float polygonOffsetValue;
    bool noPicMip;
    bool fitScreen;
    int imageMinDimension, imageMaxDimension;
    int filterType;
    wrapType_t wrapType;
    bool interactLight;
    bool viewAlignedSprite;
    int autoSpriteMode;
    int8_t numDeforms;
    deformStage_t deforms[MAX_SHADER_DEFORMS];
    shaderStage_t* stages;
    shaderStage_t* stagesEnd;
    shader_t* remappedShader;
    int registerFlags;
    altShader_t altShaders[MAX_ALT_SHADERS];
    shader_t* depthShader;
    shader_t* next;
};

// ---- Registry (tr_shader.cpp) ----

struct shaderRegistry_t {
    shader_t* shaders[MAX_SHADERS];
    shader_t* sortedShaders[MAX_SHADERS];
    int numShaders;
    shader_t* hashTable[SHADER_HASH_SIZE];
    shader_t* defaultShader;
    shader_t* defaultPointLightShader;
    shader_t* defaultProjectedLightShader;
    shader_t* defaultDynamicLightShader;
    // Set once a sky shader has been loaded; the material system draws sky shaders only then.
    bool skyShaderLoaded;
    // The largest stage count of any shader plus 1, rounded up to a multiple of 4 (MAX_SURFACE_COMMANDS
    // of the material system), which sizes the world's surface descriptors.
    int maxSurfaceCommands;
};
extern shaderRegistry_t shaderRegistry;

// The world's sun ("brume3map_sun") and has-sky flag ("skyParms"), read by lighting and the material system.
struct shaderWorldLight_t {
    float sunColor[3];
    float sunDirection[3];
    bool hasSky;
};
extern shaderWorldLight_t shaderWorldLight;

// Typed cvars owned by the shader scripts: "r_fastsky" (clear the sky instead of drawing it) and
// "r_dpMaterial" (DarkPlaces material keywords and companion images); latched at renderer start.
extern Cvar::Cvar<bool> r_fastsky;
extern Cvar::Cvar<bool> r_dpMaterial;

// Stage passes named by finishing. The ones drawn by the tessellator and the special-pass code are
// theirs; Render_none draws nothing.
void Render_none(shaderStage_t* stage);
// The tessellator's colour passes (frame/tess/tr_shade.cpp).
void Render_generic(shaderStage_t* stage);
void Render_generic3D(shaderStage_t* stage);
void Render_lightMapping(shaderStage_t* stage);

// The stage callbacks of each family, stored in the stages by R_SetStageRenderers; the material system provides them.
#define MATERIAL_CALLBACKS(name)                                                                        \
    void MaterialUpdate_##name(uint32_t* materials, Material* material, drawSurf_t* drawSurf, uint32_t stage); \
    void MaterialBind_##name(Material* material);                                                        \
    void MaterialProcess_##name(Material* material, shaderStage_t* stage, drawSurf_t* drawSurf);
MATERIAL_CALLBACKS(generic)
MATERIAL_CALLBACKS(lightMapping)
MATERIAL_CALLBACKS(reflection)
MATERIAL_CALLBACKS(skybox)
MATERIAL_CALLBACKS(screen)
MATERIAL_CALLBACKS(heatHaze)
MATERIAL_CALLBACKS(liquid)
#undef MATERIAL_CALLBACKS

// The record under construction, its 16 stages, their scratch texture modifiers and the stage count.
extern shader_t shader;
extern shaderStage_t stages[MAX_SHADER_STAGES];
extern texModInfo_t texMods[MAX_SHADER_STAGES][MAX_TEXMODS];
extern int numStages;

unsigned R_HashShaderName(const char* name, int size);
// Copies at most 63 characters and cuts the extension (a "." after the last "/", not the first character).
void R_StripNameExtension(const char* name, char out[MAX_SHADER_NAME]);
bool R_CheckShaderNameLength(const char* caller, const char* name, const char* suffix);
// Clears the record under construction and its stages for a new shader of that name and type.
void R_PrepareNewShader(const char* strippedName, int type, int registerFlags);
void R_ClearParsedShader();
// Clears one stage slot, keeping its scratch texture modifiers.
void R_ClearStage(int index);
shader_t* MakeShaderPermanent();
shader_t* R_FindOrParseShader(const char* name, int type, int registerFlags);
shader_t* R_GetShaderByHandle(int handle);
int RE_RegisterShader(const char* name, int registerFlags);
int R_RegisterImageShader(const char* name, Image* image);
const char* RE_ShaderNameFromHandle(int handle);
void R_RemapShader(const char* oldName, const char* newName, const char* timeOffset);
// Empties the registry, makes the built-in shaders and loads the scripts of the loaded paks.
void R_InitShaders();
void R_ListShaders_f();
const char* R_StageTypeName(int type);
const char* R_ShaderSortName(float sort);

// ---- Script files (tr_scripts.cpp) ----

struct shaderTable_t {
    char name[MAX_SHADER_NAME];
    bool clamp;
    bool snap;
    int16_t index;
    float* values;
    int16_t numValues;
    shaderTable_t* next;
};

struct shaderScripts_t {
    char* textBlock;
    char** textHashTable[SHADER_TEXT_HASH_SIZE];
    shaderTable_t* tables[MAX_SHADER_TABLES];
    int numTables;
    shaderTable_t* tableHashTable[SHADER_HASH_SIZE];
};
extern shaderScripts_t shaderScripts;

// Implicit-image settings of the shader under construction.
extern char implicitMapName[MAX_SHADER_NAME];
extern uint32_t implicitStateBits;
extern bool implicitTwoSided;

void ScanAndLoadShaderFiles();
// The start of the definition of that (stripped) name in the script text, or null.
const char* R_FindShaderText(const char* strippedName);
shaderTable_t* R_FindShaderTable(const char* name);
// Empties the script text, the tables and the dynamic list (renderer shutdown).
void R_ClearShaderScripts();
bool RE_LoadDynamicShader(const char* name, const char* text);
void RE_SetAltShaderTokens(const char* tokens);
// Alternative token n (1-based), or "" when there is none.
const char* R_AltShaderToken(int n);

// ---- Body parsing (tr_shader_parse.cpp) ----

// Parses the shader body that starts at the cursor (just after the name) into the record under
// construction; false when the shader became a default shader.
bool ParseShader(const char** text);

// Line-bound readers shared by the body and stage parsers. At the end of the line they return ""
// (or false) and leave the cursor on that line, so that no later read reaches into the next one.
struct namedValue_t {
    const char* name;
    int value;
};
template <size_t N>
const namedValue_t* R_LookupName(const namedValue_t (&table)[N], const char* word) {
    for (const namedValue_t& entry : table) {
        if (!Br_stricmp(entry.name, word)) return &entry;
    }
    return nullptr;
}
const char* R_LineToken(const char** text);
const char* R_LineWord(const char** text);
bool R_ParseNumber(const char** text, float& out);
// Reads the numbers in order; false at the first one missing (those read so far are kept).
bool R_ParseNumbers(const char** text, std::initializer_list<float*> outs);
bool R_AtEndOfLine(const char** text);
// A generator name and four numbers; a missing word warns and leaves the rest unchanged.
void R_ParseWaveForm(const char** text, waveForm_t& wave);
// "(" three numbers ")"; false with a warning.
bool R_ParseVector(const char** text, float out[3]);
// The clamp keywords ("clamp", "sEdgeClamp", ...) into wrap; false for any other word.
bool R_ParseClampMode(const char* word, wrapType_t& wrap);

// ---- Stage parsing (tr_shader_stage.cpp) ----

// Parses one braced stage, up to and including its "}"; false makes the shader a default shader.
bool R_ParseShaderStage(shaderStage_t& stage, const char** text);
// +1, -1, +1 unless the stage's normal format is set.
void R_SetDefaultNormalFormat(shaderStage_t& stage);

// Ors the surface and content flags of a surfaceParm name into the shader; false for an unknown name.
bool R_SurfaceParmLookup(const char* name);

// ---- Stage images (tr_shader_image.cpp) ----

constexpr int MAP_TEXT_SIZE = 1024;

// Map kinds of the typed loaders.
enum mapKind_t : int { MAP_COLOR, MAP_NORMAL, MAP_NORMAL_HEIGHT, MAP_HEIGHT, MAP_SPECULAR, MAP_GLOW, MAP_REFLECTION };

// False, with a warning naming the shader, for an image name too long for an image record.
bool R_ImageNameFits(const char* name);
// Resolves the map text (its first word for the built-in aliases) into image 0 of the bundle; false with a
// warning when no image is found. A map kind the configuration switches off loads nothing and succeeds.
bool LoadMap(shaderStage_t* stage, const char* text, int mapType, int bundle);
// Joins the rest of the line with single spaces; false with a warning when it is empty.
bool R_ParseMapText(const char** text, char buffer[MAP_TEXT_SIZE]);
// A typed loader over a map text, or over the rest of the line.
bool LoadTypedMap(shaderStage_t* stage, const char* text, int kind, int bundle);
bool ParseTypedMap(const char** text, shaderStage_t* stage, int kind, int bundle);
// With r_dpMaterial on, loads the "_norm", "_bump", "_gloss", "_glow" and "_luma" companions of a colour map.
void R_FindDarkPlacesExtraMaps(shaderStage_t* stage, const char* colorMapName);

// ---- Finishing (tr_shader_finish.cpp) ----

shader_t* FinishShader();

// ---- Expressions (tr_shader_exp.cpp) ----
// Past the comment that starts at p ("//" to the line's end, "/*" to just after its "*/" or the text's end);
// p itself when none does. The expression and skin tokenizers skip comments with it.
const char* R_SkipComment(const char* p);

// What expression operands read; the back end fills it for the surface and light being drawn.
struct expressionInputs_t {
    float time;   // scene time in seconds
    bool inLightPass;
    float lightColor[3];
    bool hasEntity;
    uint8_t entityRGBA[4];
    float entityShaderTime;
    const char* shaderName;   // for evaluation warnings
};
extern expressionInputs_t expressionInputs;

// Parses up to the next "," (consumed) or the end of the line into exp; faults leave it empty.
void R_ParseExpression(const char** text, expression_t& exp);
// The value, or defaultValue for an empty or broken expression; never a non-finite number.
float R_EvalExpression(const expression_t& exp, float defaultValue);
float R_ExpressionOperandValue(const expOperation_t& op);
// "shaderexp <expression words>".
void R_ShaderExp_f();

// ---- Skins (tr_skin.cpp) ----

constexpr int MAX_SKIN_SURFACES = 32;
constexpr int MAX_SKIN_MODELS = 5;

struct skinSurface_t {
    char name[MAX_SHADER_NAME];   // lower-cased
    shader_t* shader;
};
struct skinModel_t {
    char type[MAX_SHADER_NAME];   // "md3_..." as written
    char model[MAX_SHADER_NAME];
    int hash;
};
struct skin_t {
    char name[MAX_SHADER_NAME];
    int numSurfaces;
    int numModels;
    skinSurface_t* surfaces[MAX_SKIN_SURFACES];
    skinModel_t* models[MAX_SKIN_MODELS];
};

// The next word of a skin text; the cursor stays on a following ",".
const char* R_ParseSkinToken(const char** cursor);
// 0 for an empty, overlong, unreadable or surface-less skin.
int RE_RegisterSkin(const char* name);
skin_t* R_GetSkinByHandle(int handle);
// Makes the default skin as entry 0.
void R_InitSkins();
void R_SkinList_f();

// The deform index of a material script's deform stages, compiling their deform program when new;
// throws ShaderException when it does not compile.
int GLSL_RegisterDeforms(const deformStage_t* deforms, int count);
// After the program set was built again: registers the deform programs of every registered script
// whose stages use one, in registration order, and stores the new index in all of its stages.
void GLSL_ReregisterShaderDeforms();
