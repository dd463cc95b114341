// The renderer core's cvars: typed ones constructed before main, legacy ones registered by R_Init, and
// the range check applied to the legacy ones.
#include <cmath>

#include "renderer/frame/Frame.h"

using Cvar::ARCHIVE;
using Cvar::CHEAT;
using Cvar::INIT;
using Cvar::LATCH;
using Cvar::ROM;
using Cvar::TEMPORARY;

// Constructor arguments run name, description, flags, default. Most typed cvars here pass 0 for
// flags. The ones that must wait for a renderer start get that behaviour later, from the
// Cvar::Latch calls at the end of R_Register, so the flags argument alone does not tell whether a
// change applies at once.
Cvar::Cvar<bool> r_glDebugProfile("r_glDebugProfile", "Enable GL debug message callback", 0, false);
// Range takes two more arguments after the default, the lowest and highest accepted value. Here 0,
// 0, 0, 7 means no flags, default 0 and a range of 0 to 7, which matches the modes in the
// description. Adding a mode means changing both the text and the upper bound. Unlike
// r_glDebugProfile, this one is not latched in R_Register.
Cvar::Range<Cvar::Cvar<int>> r_glDebugMode("r_glDebugMode",
    "GL debug message callback mode: 0: none, 1: error, 2: deprecated, 3: undefined, 4: portability, "
    "5: performance,6: other, 7: all", 0, 0, 0, 7);
Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer("r_realtimeLightingRenderer",
    "renderer for real time lights: 0: legacy, 1: tiled", 0, 1, 0, 1);
Cvar::Cvar<bool> r_realtimeLighting("r_realtimeLighting", "enable realtime light rendering", 0, true);
// The value is a shift count, not a factor: the default of 2 multiplies by 4, since 1 << 2 is 4.
Cvar::Cvar<int> r_mapOverBrightBits("r_mapOverBrightBits", "default map light color shift", 0, 2);
Cvar::Cvar<bool> r_forceLegacyOverBrightClamping("r_forceLegacyOverBrightClamping",
    "clamp over bright of legacy maps (enable multiplied color clamping and normalization)", 0, false);
// The default is the last of the four modes, light map. The range ends at the same number, so a
// new mode needs a higher upper bound. R_Register latches this cvar, so a mode change waits for a
// renderer start.
Cvar::Range<Cvar::Cvar<int>> r_lightMode("r_lightMode",
    "lighting mode: 0: fullbright (cheat), 1: vertex light, 2: grid light (cheat), 3: light map", 0, 3, 0, 3);
Cvar::Cvar<bool> r_colorGrading("r_colorGrading", "Use color grading", 0, true);
Cvar::Cvar<bool> r_materialSystem("r_materialSystem", "Use Material System", 0, false);
Cvar::Cvar<bool> r_gpuFrustumCulling("r_gpuFrustumCulling", "Use frustum culling on the GPU for the Material System", 0, true);
Cvar::Cvar<bool> r_gpuOcclusionCulling("r_gpuOcclusionCulling", "Use occlusion culling on the GPU for the Material System", 0, true);
// Default 1 builds the shaders on map load, between the slow start of 0 and the build on first use
// of 2. R_Register does not latch it.
Cvar::Range<Cvar::Cvar<int>> r_lazyShaders("r_lazyShaders",
    "build GLSL shaders (0) on startup, (1) on map load or (2) when used", 0, 1, 0, 2);
Cvar::Range<Cvar::Cvar<int>> cg_shadows("cg_shadows", "shadowing mode", 0, 1, 0, 6);
Cvar::Range<Cvar::Cvar<int>> r_imageFitScreen("r_imageFitScreen",
    "downscale \u201cfitscreen\u201d images to fit the screen size: 0: disable, 1: downscale as much as possible "
    "without being smaller than screen size (default), 2: downscale to never be larger then screen size", 0, 1, 0, 2);
// The lower bound is 1 rather than 0 because this is an image edge length, and a cubemap face
// needs at least one texel. The upper bound 32768 is 2 to the power of 15.
Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSize("r_cubeProbeSize", "Size of the static reflections cubemaps", 0, 32, 1, 32768);
Cvar::Cvar<bool> r_highPrecisionRendering("r_highPrecisionRendering",
    "use high precision frame buffers for rendering and blending", 0, true);
// The only typed cvar here with ARCHIVE, so it is the one whose value is meant to be kept between
// runs. It is not among the cvars latched in R_Register.
Cvar::Modified<Cvar::Cvar<bool>> r_fullscreen("r_fullscreen", "use full-screen window", ARCHIVE, true);
// CHEAT is set here and latching is added in R_Register, so this debug view is both cheat
// protected and held back until a renderer start.
Cvar::Cvar<bool> r_showVertexColors("r_showVertexColors", "show vertex colors used for vertex lighting", CHEAT, false);
Cvar::Cvar<bool> r_showReflectionMaps("r_showReflectionMaps", "Show only the static reflections on surfaces", 0, false);
Cvar::Cvar<bool> r_showCubeProbes("r_showCubeProbes", "Show static reflections cubemap placement", 0, false);
// Off is -1 rather than 0, which leaves 0 free to select a face. Code that tests this cvar must
// compare against -1 and not treat it as a boolean.
Cvar::Cvar<int> r_showCubeProbeFace("r_showCubeProbeFace",
    "Render from the perspective of a selected static reflection cubemap face, -1 to disable", 0, -1);
Cvar::Range<Cvar::Cvar<int>> r_showGlobalMaterials("r_showGlobalMaterials",
    "Show material system materials: 0: off, 1: depth, 2: opaque, 3: opaque + transparent", 0, 0, 0, 3);
Cvar::Cvar<bool> r_materialDebug("r_materialDebug", "Enable material debug SSBO", 0, false);
Cvar::Cvar<std::string> shaderpath("shaderpath", "path to load GLSL source files at runtime", INIT | TEMPORARY, "");
Cvar::Cvar<bool> r_glslCache("r_glslCache", "cache compiled GLSL shader binaries in the homepath", 0, true);
Cvar::Cvar<bool> r_dpBlend("r_dpBlend", "Enable DarkPlaces blend compatibility layer", 0, false);
Cvar::Cvar<bool> r_autosprite2Style("r_autosprite2Style",
    "autosprite2 quads of the world turn to the view origin instead of the view direction", 0, false);

// These globals are null until R_Register stores the result of Cvar_Get in them, so nothing may
// dereference them before that. Adding a legacy cvar takes a pointer here and a row in
// legacyGroups with its flags and default; a row in rangeChecks is needed only if its value must
// be bounded.
legacyCvar_t* r_glMajorVersion;
legacyCvar_t* r_glMinorVersion;
legacyCvar_t* r_glProfile;
legacyCvar_t* r_glAllowSoftware;
legacyCvar_t* r_glExtendedValidation;
legacyCvar_t* r_colorbits;
legacyCvar_t* r_smp;
legacyCvar_t* r_evsmPostProcess;
legacyCvar_t* r_highQualityNormalMapping;
legacyCvar_t* r_softShadows;
legacyCvar_t* r_softShadowsPP;
legacyCvar_t* r_vboModels;
legacyCvar_t* r_vboVertexSkinning;
legacyCvar_t* r_mergeLeafSurfaces;
legacyCvar_t* r_glowMapping;
legacyCvar_t* r_subdivisions;
legacyCvar_t* r_forceAmbient;
legacyCvar_t* r_shadowBlur;
legacyCvar_t* r_maxpolys;
legacyCvar_t* r_maxpolyverts;
legacyCvar_t* r_picMip;
legacyCvar_t* r_imageMaxDimension;
legacyCvar_t* r_ignoreMaterialMinDimension;
legacyCvar_t* r_ignoreMaterialMaxDimension;
legacyCvar_t* r_replaceMaterialMinDimensionIfPresentWithMaxDimension;
legacyCvar_t* r_bloom;
legacyCvar_t* r_FXAA;
legacyCvar_t* r_ssao;
legacyCvar_t* r_liquidMapping;
legacyCvar_t* r_reliefMapping;
legacyCvar_t* r_reflectionMapping;
legacyCvar_t* r_rimLighting;
legacyCvar_t* r_lightStyles;
legacyCvar_t* r_heatHaze;
legacyCvar_t* r_physicalMapping;
legacyCvar_t* r_specularMapping;
legacyCvar_t* r_deluxeMapping;
legacyCvar_t* r_normalMapping;
legacyCvar_t* r_halfLambertLighting;
legacyCvar_t* r_mode;
legacyCvar_t* r_customwidth;
legacyCvar_t* r_customheight;
legacyCvar_t* r_textureMode;
legacyCvar_t* r_gamma;
legacyCvar_t* r_normalScale;
legacyCvar_t* r_lightScissors;
legacyCvar_t* r_singleShader;
legacyCvar_t* r_debugShadowMaps;
legacyCvar_t* r_lightBleedReduction;
legacyCvar_t* r_showLightTiles;
legacyCvar_t* r_showLightMaps;
legacyCvar_t* r_showDeluxeMaps;
legacyCvar_t* r_showNormalMaps;
legacyCvar_t* r_showMaterialMaps;
legacyCvar_t* r_showParallelShadowSplits;
legacyCvar_t* r_precomputedLighting;
legacyCvar_t* r_stitchCurves;
legacyCvar_t* r_shadowMapLinearFilter;
legacyCvar_t* r_overDarkeningFactor;
legacyCvar_t* r_shadowMapDepthScale;
legacyCvar_t* r_parallelShadowSplits;
legacyCvar_t* r_ambientScale;
legacyCvar_t* r_specularScale;
legacyCvar_t* r_rimExponent;
legacyCvar_t* r_noFog;
legacyCvar_t* r_zfar;
legacyCvar_t* r_finish;
legacyCvar_t* r_debugSort;
legacyCvar_t* r_nocurves;
legacyCvar_t* r_noLightVisCull;
legacyCvar_t* r_noInteractionSort;
legacyCvar_t* r_showSmp;
legacyCvar_t* r_skipBackEnd;
legacyCvar_t* r_measureOverdraw;
legacyCvar_t* r_norefresh;
legacyCvar_t* r_nocull;
legacyCvar_t* r_novis;
legacyCvar_t* r_logFile;
legacyCvar_t* r_debugSurface;
legacyCvar_t* r_nobind;
legacyCvar_t* r_lockpvs;
legacyCvar_t* r_noportals;
legacyCvar_t* r_shadowLodBias;
legacyCvar_t* r_noShadowPyramids;
legacyCvar_t* r_cullShadowPyramidFaces;
legacyCvar_t* r_showTris;
legacyCvar_t* r_showSky;
legacyCvar_t* r_showShadowLod;
legacyCvar_t* r_showShadowMaps;
legacyCvar_t* r_showSkeleton;
legacyCvar_t* r_showEntityTransforms;
legacyCvar_t* r_showLightTransforms;
legacyCvar_t* r_showLightInteractions;
legacyCvar_t* r_showLightScissors;
legacyCvar_t* r_showLightBatches;
legacyCvar_t* r_showLightGrid;
legacyCvar_t* r_showBatches;
legacyCvar_t* r_showBspNodes;
legacyCvar_t* r_noMarksOnTrisurfs;
legacyCvar_t* r_garrowFog;
legacyCvar_t* r_vboFaces;
legacyCvar_t* r_vboCurves;
legacyCvar_t* r_vboTriangles;
legacyCvar_t* r_drawworld;
legacyCvar_t* r_drawentities;
legacyCvar_t* r_drawpolies;
legacyCvar_t* r_ignore;
legacyCvar_t* r_noLightFrustums;
legacyCvar_t* r_parallelShadowSplitWeight;
legacyCvar_t* r_znear;
legacyCvar_t* r_lightScale;
legacyCvar_t* r_bloomPasses;
legacyCvar_t* r_bloomBlur;
legacyCvar_t* r_lodScale;
legacyCvar_t* r_offsetFactor;
legacyCvar_t* r_offsetUnits;
legacyCvar_t* r_specularExponentMin;
legacyCvar_t* r_specularExponentMax;
legacyCvar_t* r_reliefDepthScale;
legacyCvar_t* r_drawBuffer;
legacyCvar_t* r_shadowLodScale;
legacyCvar_t* r_showImages;
legacyCvar_t* r_realtimeLightingCastShadows;
legacyCvar_t* r_facePlaneCull;
legacyCvar_t* r_exportTextures;
legacyCvar_t* r_lodBias;
legacyCvar_t* r_printShaders;
legacyCvar_t* r_speeds;
legacyCvar_t* r_checkGLErrors;
legacyCvar_t* r_max_portal_levels;
// This pointer and the four after it have no row in legacyGroups, so R_Register does not fill
// them. Do not assume they are set just because R_Register has run.
legacyCvar_t* r_sdlDriver;
legacyCvar_t* r_allowResize;
legacyCvar_t* r_centerWindow;
legacyCvar_t* r_displayIndex;
legacyCvar_t* r_portalDefaultRange;
// Indexed from largest to smallest quality step: 0 is Ultra, 4 is Low. The cvar names differ from
// the array name, for example element 0 is r_shadowMapSizeUltra. The defaults halve at each step,
// 1024, 512, 256, 128, 64.
legacyCvar_t* r_shadowMapSize[5];
// Same index order as r_shadowMapSize, but all five steps default to 1024.
legacyCvar_t* r_shadowMapSizeSun[5];

namespace {

// Ties one global pointer to the console name it is registered under. The two are written out
// separately in the table because they need not match, as the shadow map size arrays show.
struct LegacyCvar {
    // Address of the global pointer, not its value. The table is built while the globals are still
    // null, and R_Register writes through this address later.
    legacyCvar_t** cvar;
    // The same spelling must be used in rangeChecks, because the two tables are joined by name
    // alone.
    const char* name;
};

// Cvars that share flags and default text, so both are written once per group. Moving a cvar to
// another group changes its default or its flags, and nothing else. Because the group holds a
// vector, the table is filled by constructors before main, so R_Register must not be called from
// the constructor of another global.
struct LegacyGroup {
    // A bitwise OR of the Cvar flags; 0 means none of them.
    int flags;
    // Kept as text because cvars are registered from strings. This lets numbers such as "0.125"
    // and words such as "GL_BACK" share one table.
    const char* defaultValue;
    std::vector<LegacyCvar> cvars;
};

// Registration order within each group of equal flags and default.
const LegacyGroup legacyGroups[] = {
    {LATCH, "", {
        {&r_glMajorVersion, "r_glMajorVersion"},
        {&r_glMinorVersion, "r_glMinorVersion"},
        {&r_glProfile, "r_glProfile"},
    }},
    {LATCH, "0", {
        {&r_glAllowSoftware, "r_glAllowSoftware"},
        {&r_glExtendedValidation, "r_glExtendedValidation"},
        {&r_colorbits, "r_colorbits"},
        {&r_smp, "r_smp"},
        {&r_evsmPostProcess, "r_evsmPostProcess"},
        {&r_highQualityNormalMapping, "r_highQualityNormalMapping"},
        {&r_softShadows, "r_softShadows"},
        {&r_softShadowsPP, "r_softShadowsPP"},
    }},
    {LATCH, "1", {
        {&r_vboModels, "r_vboModels"},
        {&r_vboVertexSkinning, "r_vboVertexSkinning"},
        {&r_mergeLeafSurfaces, "r_mergeLeafSurfaces"},
        {&r_glowMapping, "r_glowMapping"},
    }},
    {LATCH, "4", {
        {&r_subdivisions, "r_subdivisions"},
    }},
    {LATCH, "0.125", {
        {&r_forceAmbient, "r_forceAmbient"},
    }},
    {LATCH, "2", {
        {&r_shadowBlur, "r_shadowBlur"},
    }},
    {LATCH, "1024", {
        {&r_shadowMapSize[0], "r_shadowMapSizeUltra"},
    }},
    {LATCH, "512", {
        {&r_shadowMapSize[1], "r_shadowMapSizeVeryHigh"},
    }},
    {LATCH, "256", {
        {&r_shadowMapSize[2], "r_shadowMapSizeHigh"},
    }},
    {LATCH, "128", {
        {&r_shadowMapSize[3], "r_shadowMapSizeMedium"},
    }},
    {LATCH, "64", {
        {&r_shadowMapSize[4], "r_shadowMapSizeLow"},
    }},
    {LATCH, "1024", {
        {&r_shadowMapSizeSun[0], "r_shadowMapSizeSunUltra"},
        {&r_shadowMapSizeSun[1], "r_shadowMapSizeSunVeryHigh"},
        {&r_shadowMapSizeSun[2], "r_shadowMapSizeSunHigh"},
        {&r_shadowMapSizeSun[3], "r_shadowMapSizeSunMedium"},
        {&r_shadowMapSizeSun[4], "r_shadowMapSizeSunLow"},
    }},
    {LATCH, "10000", {
        {&r_maxpolys, "r_maxpolys"},
    }},
    {LATCH, "100000", {
        {&r_maxpolyverts, "r_maxpolyverts"},
    }},
    {ARCHIVE | LATCH, "0", {
        {&r_picMip, "r_picMip"},
        {&r_imageMaxDimension, "r_imageMaxDimension"},
        {&r_ignoreMaterialMinDimension, "r_ignoreMaterialMinDimension"},
        {&r_ignoreMaterialMaxDimension, "r_ignoreMaterialMaxDimension"},
        {&r_replaceMaterialMinDimensionIfPresentWithMaxDimension, "r_replaceMaterialMinDimensionIfPresentWithMaxDimension"},
        {&r_bloom, "r_bloom"},
        {&r_FXAA, "r_FXAA"},
        {&r_ssao, "r_ssao"},
        {&r_liquidMapping, "r_liquidMapping"},
        {&r_reliefMapping, "r_reliefMapping"},
        {&r_reflectionMapping, "r_reflectionMapping"},
        {&r_rimLighting, "r_rimLighting"},
    }},
    {ARCHIVE | LATCH, "1", {
        {&r_lightStyles, "r_lightStyles"},
        {&r_heatHaze, "r_heatHaze"},
        {&r_physicalMapping, "r_physicalMapping"},
        {&r_specularMapping, "r_specularMapping"},
        {&r_deluxeMapping, "r_deluxeMapping"},
        {&r_normalMapping, "r_normalMapping"},
        {&r_halfLambertLighting, "r_halfLambertLighting"},
    }},
    {ARCHIVE | LATCH, "-2", {
        {&r_mode, "r_mode"},
    }},
    {ARCHIVE | LATCH, "1600", {
        {&r_customwidth, "r_customwidth"},
    }},
    {ARCHIVE | LATCH, "1024", {
        {&r_customheight, "r_customheight"},
    }},
    {ARCHIVE, "GL_LINEAR_MIPMAP_LINEAR", {
        {&r_textureMode, "r_textureMode"},
    }},
    {ARCHIVE, "1.0", {
        {&r_gamma, "r_gamma"},
        {&r_normalScale, "r_normalScale"},
    }},
    {ARCHIVE, "1", {
        {&r_lightScissors, "r_lightScissors"},
    }},
    {CHEAT | LATCH, "0", {
        {&r_singleShader, "r_singleShader"},
        {&r_debugShadowMaps, "r_debugShadowMaps"},
        {&r_lightBleedReduction, "r_lightBleedReduction"},
        {&r_showLightTiles, "r_showLightTiles"},
        {&r_showLightMaps, "r_showLightMaps"},
        {&r_showDeluxeMaps, "r_showDeluxeMaps"},
        {&r_showNormalMaps, "r_showNormalMaps"},
        {&r_showMaterialMaps, "r_showMaterialMaps"},
        {&r_showParallelShadowSplits, "r_showParallelShadowSplits"},
    }},
    {CHEAT | LATCH, "1", {
        {&r_precomputedLighting, "r_precomputedLighting"},
        {&r_stitchCurves, "r_stitchCurves"},
        {&r_shadowMapLinearFilter, "r_shadowMapLinearFilter"},
    }},
    {CHEAT | LATCH, "30.0", {
        {&r_overDarkeningFactor, "r_overDarkeningFactor"},
    }},
    {CHEAT | LATCH, "1.41", {
        {&r_shadowMapDepthScale, "r_shadowMapDepthScale"},
    }},
    {CHEAT | LATCH, "2", {
        {&r_parallelShadowSplits, "r_parallelShadowSplits"},
    }},
    {CHEAT | LATCH, "1.0", {
        {&r_ambientScale, "r_ambientScale"},
        {&r_specularScale, "r_specularScale"},
    }},
    {CHEAT | LATCH, "3", {
        {&r_rimExponent, "r_rimExponent"},
    }},
    {CHEAT, "0", {
        {&r_noFog, "r_noFog"},
        {&r_zfar, "r_zfar"},
        {&r_finish, "r_finish"},
        {&r_debugSort, "r_debugSort"},
        {&r_nocurves, "r_nocurves"},
        {&r_noLightVisCull, "r_noLightVisCull"},
        {&r_noInteractionSort, "r_noInteractionSort"},
        {&r_showSmp, "r_showSmp"},
        {&r_skipBackEnd, "r_skipBackEnd"},
        {&r_measureOverdraw, "r_measureOverdraw"},
        {&r_norefresh, "r_norefresh"},
        {&r_nocull, "r_nocull"},
        {&r_novis, "r_novis"},
        {&r_logFile, "r_logFile"},
        {&r_debugSurface, "r_debugSurface"},
        {&r_nobind, "r_nobind"},
        {&r_lockpvs, "r_lockpvs"},
        {&r_noportals, "r_noportals"},
        {&r_shadowLodBias, "r_shadowLodBias"},
        {&r_noShadowPyramids, "r_noShadowPyramids"},
        {&r_cullShadowPyramidFaces, "r_cullShadowPyramidFaces"},
        {&r_showTris, "r_showTris"},
        {&r_showSky, "r_showSky"},
        {&r_showShadowLod, "r_showShadowLod"},
        {&r_showShadowMaps, "r_showShadowMaps"},
        {&r_showSkeleton, "r_showSkeleton"},
        {&r_showEntityTransforms, "r_showEntityTransforms"},
        {&r_showLightTransforms, "r_showLightTransforms"},
        {&r_showLightInteractions, "r_showLightInteractions"},
        {&r_showLightScissors, "r_showLightScissors"},
        {&r_showLightBatches, "r_showLightBatches"},
        {&r_showLightGrid, "r_showLightGrid"},
        {&r_showBatches, "r_showBatches"},
        {&r_showBspNodes, "r_showBspNodes"},
    }},
    {CHEAT, "1", {
        {&r_noMarksOnTrisurfs, "r_noMarksOnTrisurfs"},
        {&r_garrowFog, "r_garrowFog"},
        {&r_vboFaces, "r_vboFaces"},
        {&r_vboCurves, "r_vboCurves"},
        {&r_vboTriangles, "r_vboTriangles"},
        {&r_drawworld, "r_drawworld"},
        {&r_drawentities, "r_drawentities"},
        {&r_drawpolies, "r_drawpolies"},
        {&r_ignore, "r_ignore"},
        {&r_noLightFrustums, "r_noLightFrustums"},
    }},
    {CHEAT, "0.9", {
        {&r_parallelShadowSplitWeight, "r_parallelShadowSplitWeight"},
    }},
    {CHEAT, "3", {
        {&r_znear, "r_znear"},
    }},
    {CHEAT, "2", {
        {&r_lightScale, "r_lightScale"},
        {&r_bloomPasses, "r_bloomPasses"},
    }},
    {CHEAT, "1.0", {
        {&r_bloomBlur, "r_bloomBlur"},
    }},
    {CHEAT, "5", {
        {&r_lodScale, "r_lodScale"},
    }},
    {CHEAT, "-1", {
        {&r_offsetFactor, "r_offsetFactor"},
    }},
    {CHEAT, "-2", {
        {&r_offsetUnits, "r_offsetUnits"},
    }},
    {CHEAT, "0.001", {
        {&r_specularExponentMin, "r_specularExponentMin"},
    }},
    {CHEAT, "16", {
        {&r_specularExponentMax, "r_specularExponentMax"},
    }},
    {CHEAT, "0.02", {
        {&r_reliefDepthScale, "r_reliefDepthScale"},
    }},
    {CHEAT, "GL_BACK", {
        {&r_drawBuffer, "r_drawBuffer"},
    }},
    {CHEAT, "0.8", {
        {&r_shadowLodScale, "r_shadowLodScale"},
    }},
    {TEMPORARY, "0", {
        {&r_showImages, "r_showImages"},
    }},
    {0, "1", {
        {&r_realtimeLightingCastShadows, "r_realtimeLightingCastShadows"},
        {&r_facePlaneCull, "r_facePlaneCull"},
    }},
    {0, "0", {
        {&r_exportTextures, "r_exportTextures"},
        {&r_lodBias, "r_lodBias"},
        {&r_printShaders, "r_printShaders"},
        {&r_speeds, "r_speeds"},
    }},
    {0, "-1", {
        {&r_checkGLErrors, "r_checkGLErrors"},
    }},
    {0, "5", {
        {&r_max_portal_levels, "r_max_portal_levels"},
    }},
};

// Bounds for one legacy cvar, found by name while R_Register walks legacyGroups. A cvar without a
// row here is registered with its value unchecked.
struct RangeCheck {
    const char* name;
    // Both bounds are inclusive, since AssertCvarRange corrects only values strictly below or
    // above them. The largest, 200000, is well inside the range where a float holds whole numbers
    // exactly.
    float minimum, maximum;
    // True for counts, sizes and mode numbers, whose fraction is cut off before the bounds are
    // tested.
    bool integral;
};

// Every default in legacyGroups lies inside its range here, for example r_forceAmbient starts at
// 0.125 within 0 to 0.3. The check therefore only changes values that came from somewhere other
// than the default. Keep this true when editing either table, or a plain start would print a
// warning and override the default. A misspelled name matches nothing and is skipped without a
// message.
const RangeCheck rangeChecks[] = {
    {"r_forceAmbient", 0.0f, 0.3f, false},
    {"r_parallelShadowSplits", 0, 4, true},
    {"r_lightScissors", 0, 2, true},
    {"r_rimExponent", 0.5f, 8, false},
    {"r_softShadows", 0, 6, true},
    {"r_shadowMapSizeUltra", 32, 2048, true},
    {"r_shadowMapSizeVeryHigh", 32, 2048, true},
    {"r_shadowMapSizeHigh", 32, 2048, true},
    {"r_shadowMapSizeMedium", 32, 2048, true},
    {"r_shadowMapSizeLow", 32, 2048, true},
    {"r_shadowMapSizeSunUltra", 32, 2048, true},
    {"r_shadowMapSizeSunVeryHigh", 512, 2048, true},
    {"r_shadowMapSizeSunHigh", 512, 2048, true},
    {"r_shadowMapSizeSunMedium", 512, 2048, true},
    {"r_shadowMapSizeSunLow", 512, 2048, true},
    {"r_maxpolys", 600, 30000, true},
    {"r_maxpolyverts", 3000, 200000, true},
};

} // namespace

// Lifts LATCH, sets the value and puts LATCH back. AssertCvarRange depends on this, because it
// reads cv->floatValue again after a correction and must see the new number.
void R_SetCvarUnlatched(legacyCvar_t* cv, const std::string& value) {
    // Corrections and read-back sizes must show at once, whatever LATCH or CHEAT would say.
    bool latched = (cv->flags & LATCH) != 0;
    // Must come before the set; with LATCH still on, the new value would wait for the next
    // renderer start instead of applying now.
    if (latched) Cvar::ClearFlags(cv->name, LATCH);
    Cvar::InternalSetValue(cv->name, value, true, false);
    // Restored only if it was there before. Without the test a cvar such as r_lightScissors,
    // registered with ARCHIVE alone, would become latched after its first correction.
    if (latched) Cvar::AddFlags(cv->name, LATCH);
}

// Works in two steps: first drop a fraction if the cvar must be whole, then clamp to the bounds.
// Each step warns and writes the corrected value back into the cvar, so later readers need no
// check of their own. A value that is already good is left untouched and prints nothing.
void AssertCvarRange(legacyCvar_t* cv, float minimum, float maximum, bool shouldBeIntegral) {
    if (!cv) return;
    // The cast to int cuts toward zero, so the comparison fails exactly when there is a fraction:
    // 2.7 becomes 2, which differs from 2.7, while 2.0 stays equal. A negative fraction such as
    // -0.5 becomes 0.
    if (shouldBeIntegral && static_cast<float>(static_cast<int>(cv->floatValue)) != cv->floatValue) {
        // The warning has to come before the correction, as cv->floatValue no longer holds the
        // rejected value afterwards. The same order is kept in both range branches below.
        Log::Warn("cvar '%s' must be integral (%f)", cv->name, cv->floatValue);
        // The bounds below are tested against this truncated value. With r_softShadows at 7.5,
        // this step stores 7, then 7 > 6 stores 6, and two warnings are printed.
        R_SetCvarUnlatched(cv, Str::Sprintf("%d", static_cast<int>(cv->floatValue)));
    }
    // One correction is enough, because each row in rangeChecks has its minimum below its maximum,
    // so a value raised to the minimum cannot exceed the maximum.
    if (cv->floatValue < minimum) {
        Log::Warn("cvar '%s' out of range (%g < %g)", cv->name, cv->floatValue, minimum);
        // %f writes six decimals, so a minimum of 32 is stored as the text "32.000000", also for
        // whole-number cvars. It still passes the integral test the next time. A bound with more
        // than six decimals would be rounded here and might no longer equal the limit.
        R_SetCvarUnlatched(cv, Str::Sprintf("%f", minimum));
    } else if (cv->floatValue > maximum) {
        Log::Warn("cvar '%s' out of range (%g > %g)", cv->name, cv->floatValue, maximum);
        // For example r_forceAmbient set to 0.5 is stored as "0.300000", which reads back as the
        // same float as the 0.3f bound, so a later check accepts it.
        R_SetCvarUnlatched(cv, Str::Sprintf("%f", maximum));
    }
}

// Registers the legacy cvars with their range checks, cleans up the modified flags this raised,
// then latches the typed cvars. The flags must be read before the loop, since afterwards a change
// the user made earlier could not be told from one made by registering.
void R_Register() {
    // Registering is not a change to save: only values set afterwards should trigger an autosave.
    const int modifiedBefore = Cvar::modifiedFlags.load();
    // Table order is registration order, both between groups and within them.
    for (const LegacyGroup& group : legacyGroups) {
        for (const LegacyCvar& legacy : group.cvars) {
            // The group's text is only the default, so the returned cvar may hold another value,
            // which is why the range check runs right after it.
            legacyCvar_t* cv = Cvar_Get(legacy.name, group.defaultValue, group.flags);
            // A linear search for each cvar, which is cheap enough as it runs only while
            // registering. The search does not stop at a match, so two rows with the same name
            // would both be applied in order.
            for (const RangeCheck& check : rangeChecks) {
                // Wrapping one side in string_view compares the characters; comparing two const
                // char pointers would compare addresses. The check runs before the global pointer
                // is assigned below, so during registration the pointer is not set to a cvar whose
                // value is still uncorrected.
                if (std::string_view(check.name) == legacy.name) AssertCvarRange(cv, check.minimum, check.maximum, check.integral);
            }
            *legacy.cvar = cv;
        }
    }

    // Both bits are cleared only if neither was set before the loop. Starting from 0, whatever
    // registration and its range corrections raised is dropped. If ARCHIVE or ARCHIVED was already
    // set, a save was pending, and both bits stay as they are so that it is not lost. The inverted
    // mask leaves all other flag bits alone.
    if (!(modifiedBefore & (ARCHIVE | Cvar::ARCHIVED))) Cvar::modifiedFlags.fetch_and(~(ARCHIVE | Cvar::ARCHIVED));

    // Typed cvars that take a new value only at a renderer start.
    Cvar::Latch(r_glDebugProfile);
    // Latching is done here rather than through the constructor flags, so these cvars can still
    // take values directly until this point. A typed cvar that the renderer reads only while
    // starting belongs in this list; otherwise a change would show in the console without having
    // an effect.
    Cvar::Latch(r_imageFitScreen);
    Cvar::Latch(r_mapOverBrightBits);
    Cvar::Latch(r_forceLegacyOverBrightClamping);
    Cvar::Latch(r_lightMode);
    Cvar::Latch(r_colorGrading);
    Cvar::Latch(r_realtimeLightingRenderer);
    Cvar::Latch(r_realtimeLighting);
    // Only the material system switch itself is latched. r_gpuFrustumCulling and
    // r_gpuOcclusionCulling are left out, so they are not held back for a renderer start here.
    Cvar::Latch(r_materialSystem);
    Cvar::Latch(r_cubeProbeSize);
    Cvar::Latch(r_highPrecisionRendering);
    // Latched with the renderer's own settings despite its different prefix, so a change of
    // shadowing mode also waits for a renderer start.
    Cvar::Latch(cg_shadows);
    Cvar::Latch(r_showVertexColors);
    Cvar::Latch(r_showReflectionMaps);
    // This view and r_materialDebug below are latched like r_materialSystem, so the three change
    // together at a renderer start.
    Cvar::Latch(r_showGlobalMaterials);
    Cvar::Latch(r_materialDebug);
}
