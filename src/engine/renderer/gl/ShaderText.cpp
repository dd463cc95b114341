/*
 * Generates the header texts for the GLSL programs and expands #insert lines in shader sources.
 * GLSLSettings::FromCvars takes a snapshot of the console variables; BuildHeaders combines it with
 * the detected features into one GLHeader for each header kind. The version declarations come from
 * the extension tables, the engine constants from settings and features together. Features must be
 * settled before BuildHeaders runs, since the text is fixed from then on.
 */
#include "renderer/gl/ShaderText.h"

#include "common/Sprintf.h"
#include "framework/CvarSystem.h"
#include "framework/Cvar.h"
#include "renderer/tr_cvars.h"

namespace GLSL {

namespace {

// Ties a feature flag to its extension. The pointer to member lets one constant table serve
// whichever GLSLFeatures object is passed in.
struct ExtensionEntry {
    bool GLSLFeatures::*available;
    int coreSince;   // 0: never needs an #extension line, -1: never core
    const char* name;
};

const ExtensionEntry graphicsExtensions[] = {
    {&GLSLFeatures::gpuShader4Available, 130, "EXT_gpu_shader4"},
    {&GLSLFeatures::gpuShader5Available, 400, "ARB_gpu_shader5"},
    {&GLSLFeatures::textureGatherAvailable, 400, "ARB_texture_gather"},
    {&GLSLFeatures::textureIntegerAvailable, 0, "EXT_texture_integer"},
    {&GLSLFeatures::textureRGAvailable, 0, "ARB_texture_rg"},
    {&GLSLFeatures::uniformBufferObjectAvailable, 140, "ARB_uniform_buffer_object"},
    {&GLSLFeatures::bindlessTexturesAvailable, -1, "ARB_bindless_texture"},
    {&GLSLFeatures::shaderDrawParametersAvailable, -1, "ARB_shader_draw_parameters"},
    {&GLSLFeatures::shaderStorageBufferObjectAvailable, 430, "ARB_shader_storage_buffer_object"},
};

// Compute programs have their own list; entries shared with the graphics table are repeated
// because a declaration is built from one table only.
const ExtensionEntry computeExtensions[] = {
    {&GLSLFeatures::computeShaderAvailable, 430, "ARB_compute_shader"},
    {&GLSLFeatures::gpuShader4Available, 130, "EXT_gpu_shader4"},
    {&GLSLFeatures::gpuShader5Available, 400, "ARB_gpu_shader5"},
    {&GLSLFeatures::uniformBufferObjectAvailable, 140, "ARB_uniform_buffer_object"},
    {&GLSLFeatures::shaderStorageBufferObjectAvailable, 430, "ARB_shader_storage_buffer_object"},
    {&GLSLFeatures::shadingLanguage420PackAvailable, 420, "ARB_shading_language_420pack"},
    {&GLSLFeatures::explicitUniformLocationAvailable, 430, "ARB_explicit_uniform_location"},
    {&GLSLFeatures::shaderImageLoadStoreAvailable, 420, "ARB_shader_image_load_store"},
    {&GLSLFeatures::shaderAtomicCountersAvailable, 420, "ARB_shader_atomic_counters"},
    {&GLSLFeatures::shaderAtomicCounterOpsAvailable, -1, "ARB_shader_atomic_counter_ops"},
    {&GLSLFeatures::bindlessTexturesAvailable, -1, "ARB_bindless_texture"},
    {&GLSLFeatures::subgroupBasicAvailable, -1, "KHR_shader_subgroup_basic"},
    {&GLSLFeatures::subgroupVoteAvailable, -1, "KHR_shader_subgroup_vote"},
    {&GLSLFeatures::subgroupArithmeticAvailable, -1, "KHR_shader_subgroup_arithmetic"},
    {&GLSLFeatures::subgroupBallotAvailable, -1, "KHR_shader_subgroup_ballot"},
    {&GLSLFeatures::subgroupShuffleAvailable, -1, "KHR_shader_subgroup_shuffle"},
    {&GLSLFeatures::subgroupShuffleRelativeAvailable, -1, "KHR_shader_subgroup_shuffle_relative"},
    {&GLSLFeatures::subgroupQuadAvailable, -1, "KHR_shader_subgroup_quad"},
};

// Stands in for the built-in function at GLSL 1.20 and below. With edges 0 and 1 and x = 0.25, t
// is 0.25 and the result 0.0625 * 2.5 = 0.15625.
const char* const compatSmoothstep =
    "float smoothstep(float edge0, float edge1, float x) { float t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0); "
    "return t * t * (3.0 - 2.0 * t); }\n";
// Maps the old type-specific lookup names to the overloaded texture functions of GLSL 1.30 and
// later, so the same shader source compiles on both sides of that version.
const char* const textureDefines =
    "#define textureCube texture\n#define texture2D texture\n#define texture2DProj textureProj\n#define texture3D texture\n";

// Defines the name without a value, so shaders can test it with #ifdef but not compare it in an
// #if.
void AppendFlagDefine(std::string& text, std::string_view name) {
    text += Str::Sprintf("#ifndef %s\n#define %s\n#endif\n", std::string(name), std::string(name));
}

// Options that are off mostly add no line, so shaders test for the name and not for a value of 0.
// The guarded defines give way to an earlier define of the same name, while the const lines are
// unguarded and may appear once only.
std::string EngineConstants(const GLSLFeatures& f, const GLSLSettings& s) {
    std::string text;
    text += FormatFloatDefine("r_AmbientScale", s.ambientScale);
    text += FormatFloatDefine("r_SpecularScale", s.specularScale);
    text += FormatFloatDefine("r_zNear", s.zNear);
    text += FormatFloatDefine("M_PI", 3.14159265358979323846f);
    AppendIntDefine(text, "MAX_SHADOWMAPS", 5);
    AppendIntDefine(text, "MAX_REF_LIGHTS", 1024);
    AppendIntDefine(text, "TILE_SIZE", 16);
    text += FormatVec2Define("r_FBufSize", static_cast<float>(f.vidWidth), static_cast<float>(f.vidHeight));
    text += FormatVec2Define("r_tileStep", f.tileStepX, f.tileStepY);
    // Without shadow mapping none of the shadow settings reach the shaders, whatever their cvars
    // hold.
    if (f.shadowMapping) {
        int mode = f.shadowingMode;
        // Mode 6 selects EVSM, 4 and 5 VSM, 2 and 3 ESM; other modes define none of the three.
        if (mode == 6) {
            AppendIntDefine(text, "EVSM", 1);
            text += Str::Sprintf("const vec2 %s = vec2(%.8e, %.8e);\n", "r_EVSMExponents", 42.0, 42.0);
            if (s.evsmPostProcess) AppendIntDefine(text, "r_EVSMPostProcess", 1);
        } else if (mode == 4 || mode == 5) {
            AppendIntDefine(text, "VSM", 1);
            if (f.hardwareType == 1) AppendIntDefine(text, "VSM_CLAMP", 1);
        } else if (mode == 2 || mode == 3) {
            AppendIntDefine(text, "ESM", 1);
        }
        if (mode == 4 || mode == 5 || mode == 6) {
            // The finer epsilon of 0.000001 needs mode 5, driver type 2 and a hardware type other
            // than 1. Modes 4 and 6 therefore get 0.0001 on all hardware.
            bool fine = mode == 5 && f.driverType == 2 && f.hardwareType != 1;
            AppendConstFloat(text, "VSM_EPSILON", fine ? 0.000001f : 0.0001f);
        }
        if (s.lightBleedReduction != 0) AppendConstFloat(text, "r_lightBleedReduction", s.lightBleedReduction);
        if (s.overDarkeningFactor != 0) AppendConstFloat(text, "r_overDarkeningFactor", s.overDarkeningFactor);
        if (s.shadowMapDepthScale != 0) AppendConstFloat(text, "r_shadowMapDepthScale", s.shadowMapDepthScale);
        if (s.debugShadowMaps != 0) AppendIntDefine(text, "r_debugShadowMaps", s.debugShadowMaps);
        // Value 6 selects PCSS and writes no sample count. Other nonzero values become a count one
        // higher: 3 gives r_PCFSamples = 4.0.
        if (s.softShadows == 6) AppendIntDefine(text, "PCSS", 1);
        else if (s.softShadows != 0) AppendConstFloat(text, "r_PCFSamples", static_cast<float>(s.softShadows + 1));
        // The number is part of the name, so 3 splits define the flag r_parallelShadowSplits_3.
        if (s.parallelShadowSplits != 0) AppendFlagDefine(text, Str::Sprintf("r_parallelShadowSplits_%d", s.parallelShadowSplits));
        if (s.showParallelShadowSplits) AppendIntDefine(text, "r_showParallelShadowSplits", 1);
    }
    if (s.highPrecisionRendering) AppendIntDefine(text, "r_highPrecisionRendering", 1);
    // Asks the features, not the setting of the same name, so lighting that a feature limit
    // switched off stays off in the shaders too.
    if (f.realtimeLighting) {
        AppendIntDefine(text, "r_realtimeLighting", 1);
        AppendIntDefine(text, "r_realtimeLightingRenderer", s.realtimeLightingRenderer);
    }
    if (s.precomputedLighting) AppendIntDefine(text, "r_precomputedLighting", 1);
    const std::pair<bool, const char*> debugViews[] = {
        {s.showNormalMaps, "r_showNormalMaps"}, {s.showMaterialMaps, "r_showMaterialMaps"},
        {s.showLightMaps, "r_showLightMaps"}, {s.showDeluxeMaps, "r_showDeluxeMaps"},
        {s.showReflectionMaps, "r_showReflectionMaps"}, {s.showVertexColors, "r_showVertexColors"},
    };
    bool debugView = false;
    // Only the first enabled view in table order is defined: with normal maps and light maps both
    // on, the shaders see just r_showNormalMaps. Reordering the table changes which one wins.
    for (const auto& [on, name] : debugViews) {
        if (!on) continue;
        AppendIntDefine(text, name, 1);
        debugView = true;
        break;
    }
    // Comes last in priority: any debug view chosen above suppresses it.
    if (!debugView && s.showGlobalMaterials != 0) AppendIntDefine(text, "r_showGlobalMaterials", s.showGlobalMaterials);
    if (s.showCubeProbes) AppendIntDefine(text, "r_showCubeProbes", 1);
    if (s.materialDebug) AppendIntDefine(text, "r_materialDebug", 1);
    // MAX_GLSL_BONES is declared in both branches, so shader code that names it compiles with
    // skinning off as well.
    if (f.vboVertexSkinningAvailable) {
        AppendIntDefine(text, "r_vertexSkinning", 1);
        AppendConstInt(text, "MAX_GLSL_BONES", f.maxVertexSkinningBones);
    } else {
        AppendConstInt(text, "MAX_GLSL_BONES", 4);
    }
    if (s.halfLambertLighting) AppendIntDefine(text, "r_halfLambertLighting", 1);
    if (s.rimLighting) {
        AppendIntDefine(text, "r_rimLighting", 1);
        AppendConstFloat(text, "r_RimExponent", s.rimExponent);
    }
    if (s.showLightTiles) AppendIntDefine(text, "r_showLightTiles", 1);
    if (f.normalMapping) AppendIntDefine(text, "r_normalMapping", 1);
    if (s.liquidMapping) AppendIntDefine(text, "r_liquidMapping", 1);
    if (f.specularMapping) AppendIntDefine(text, "r_specularMapping", 1);
    if (f.physicalMapping) AppendIntDefine(text, "r_physicalMapping", 1);
    if (s.glowMapping) AppendIntDefine(text, "r_glowMapping", 1);
    if (s.colorGrading) AppendIntDefine(text, "r_colorGrading", 1);
    text += FormatFloatDefine("r_zNear", s.zNear);
    return text;
}

} // namespace

// Compacts the text in place; the write position never passes the read position. Only a '\r'
// directly before '\n' is dropped: "a\r\nb\r" becomes "a\nb\r".
void NormalizeLineEnds(std::string& text) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

// Copies the text line by line and replaces each #insert line with the loaded file between two
// #line directives. Text returned by load goes in unchanged, so an #insert inside it is expanded
// only if load does so. Each copied line gets a '\n', even a last line that had none. firstLine is
// the number of lines counted before this text.
std::string ExpandIncludes(std::string_view text, int firstLine, const TextLoader& load, std::string_view fileName) {
    std::string out;
    out.reserve(text.size() + 256);
    int lineNumber = firstLine;
    int localLine = 0;
    int inserts = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // Two counters: lineNumber includes firstLine and feeds the #line directives, localLine
        // starts at 1 for this text and appears in error messages.
        ++lineNumber;
        ++localLine;
        std::size_t keyword = line.find("#insert");
        std::size_t firstChar = line.find_first_not_of(" \t");
        // The directive counts only as the first thing on its line after blanks, so a commented
        // "// #insert" is copied like other text.
        if (keyword == std::string_view::npos || keyword != firstChar) {
            out.append(line).push_back('\n');
            continue;
        }
        // Skips the seven characters of the keyword and one separator; the rest of the line is the
        // name, including trailing blanks or a '\r'. Line ends should therefore be normalized
        // before this runs.
        std::string name = keyword + 8 <= line.size() ? std::string(line.substr(keyword + 8)) : std::string();
        // Always throws, so the code after a call to it can rely on the condition it checked.
        auto refuse = [&](const std::string& why) {
            throw ShaderException(Str::Sprintf("Bad #insert in %s line %d: %s", std::string(fileName), localLine, why));
        };
        if (name.find_first_not_of(" \t") == std::string::npos) refuse("no file name");
        std::string insertedFile = name + ".glsl";
        // Stops a file from directly inserting itself; with an empty fileName there is nothing to
        // compare and the check is skipped.
        if (!fileName.empty() && insertedFile == fileName) refuse("the file inserts itself");
        std::string inserted;
        // Rethrows the loader's error with the position of this #insert, so the message tells
        // which line asked for the file.
        try {
            inserted = load(insertedFile);
        } catch (const ShaderException& error) {
            refuse(error.what());
        }
        ++inserts;
        out += Str::Sprintf("#line %d // %s.glsl\n", inserts * 10000, name);
        out += inserted;
        out += Str::Sprintf("#line %d\n", lineNumber);
    }
    return out;
}

// The #ifndef guard lets a define made earlier in the source win over this one.
std::string FormatIntDefine(std::string_view name, int value) {
    std::string n(name);
    return Str::Sprintf("#ifndef %s\n#define %s %d\n#endif\n", n, n, value);
}
// The exponent form keeps nine significant digits, enough to restore any finite float exactly, and
// reads as a float literal even for whole numbers: 3 becomes 3.00000000e+00.
std::string FormatFloatDefine(std::string_view name, float value) {
    std::string n(name);
    return Str::Sprintf("#ifndef %s\n#define %s %.8e\n#endif\n", n, n, static_cast<double>(value));
}
std::string FormatVec2Define(std::string_view name, float x, float y) {
    std::string n(name);
    return Str::Sprintf("#ifndef %s\n#define %s vec2(%.8e, %.8e)\n#endif\n", n, n, static_cast<double>(x), static_cast<double>(y));
}
void AppendIntDefine(std::string& text, std::string_view name, int value) { text += FormatIntDefine(name, value); }
// Declares a typed constant instead of a macro: the preprocessor cannot see it, and declaring the
// same name twice in one scope is a compile error.
void AppendConstFloat(std::string& text, std::string_view name, float value) {
    text += Str::Sprintf("const float %s = %.8e;\n", std::string(name), static_cast<double>(value));
}
void AppendConstInt(std::string& text, std::string_view name, int value) {
    text += Str::Sprintf("const int %s = %d;\n", std::string(name), value);
}

// Writes #version first, as GLSL demands, then the extension lines. A profile word is legal only
// from version 150 on, so older versions get none.
std::string BuildVersionDeclaration(const GLSLFeatures& features, DeclarationKind kind) {
    int version = features.shadingLanguageVersion;
    const char* profile = version < 150 ? "" : features.glCoreProfile ? "core" : "compatibility";
    std::string text = Str::Sprintf("#version %d %s\n", version, profile);
    // Generic because the two tables are arrays of different lengths and so of different types.
    auto append = [&](const auto& list) {
        for (const ExtensionEntry& entry : list) {
            if (!(features.*entry.available)) continue;
            // At version 330, ARB_gpu_shader5 (core since 400) gets a require line and its HAVE_
            // define; at 400 only the define remains. Shaders can thus test one name whether the
            // feature is core or an extension.
            if (entry.coreSince == -1 || version < entry.coreSince) text += Str::Sprintf("#extension GL_%s : require\n", entry.name);
            text += Str::Sprintf("#define HAVE_%s 1\n", entry.name);
        }
    };
    if (kind == DeclarationKind::GRAPHICS) append(graphicsExtensions);
    else append(computeExtensions);
    return text;
}

// Kept apart from the other header texts so that a new surface command limit changes this header
// alone.
std::string BuildWorldHeaderText(int maxSurfaceCommands) { return FormatIntDefine("MAX_SURFACE_COMMANDS", maxSurfaceCommands); }

// Bundles a header text with its line count. Only newlines are counted, so a last line without one
// is not included; the guarded define of the world header counts as 3.
GLHeader MakeHeader(std::string name, std::string text, GLShaderManager* manager) {
    GLHeader header;
    // Must run before the text is moved from below.
    header.lineCount = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
    header.name = std::move(name);
    header.text = std::move(text);
    header.manager = manager;
    return header;
}

// The array is indexed by the header enumerators, and each element must be assigned here: one left
// out would stay a default header without name or text.
std::array<GLHeader, HEADER_COUNT> BuildHeaders(const GLSLFeatures& f, const GLSLSettings& s, int maxSurfaceCommands,
                                                GLShaderManager* manager) {
    std::array<GLHeader, HEADER_COUNT> headers;
    int version = f.shadingLanguageVersion;
    headers[GLVersionDeclaration] = MakeHeader("GLVersionDeclaration", BuildVersionDeclaration(f, DeclarationKind::GRAPHICS), manager);
    headers[GLComputeVersionDeclaration] =
        MakeHeader("GLComputeVersionDeclaration", BuildVersionDeclaration(f, DeclarationKind::COMPUTE), manager);
    // Newer versions still get this header, with empty text.
    headers[GLCompatHeader] = MakeHeader("GLCompatHeader", version < 121 ? compatSmoothstep : "", manager);

    std::string vertex;
    // Hides the change of keywords after version 120: "OUT(smooth) vec2 x" becomes "smooth out
    // vec2 x", or "varying vec2 x" on older versions, where the mode is dropped.
    if (version > 120) vertex = std::string("#define IN in\n#define OUT(mode) mode out\n") + textureDefines;
    else vertex = "#define IN attribute\n#define OUT(mode) varying\n";
    // The ARB built-ins exist only in the vertex stage, so drawID reads them here, while in the
    // fragment header the same name reads the in_drawID input. A vertex shader has to write
    // in_drawID and in_baseInstance to pass them on.
    if (f.shaderDrawParametersAvailable) {
        vertex += "OUT(flat) int in_drawID;\nOUT(flat) int in_baseInstance;\n#define drawID gl_DrawIDARB\n#define baseInstance gl_BaseInstanceARB\n\n";
    }
    headers[GLVertexHeader] = MakeHeader("GLVertexHeader", vertex, manager);

    std::string fragment;
    // DECLARE_OUTPUT lets shaders write to outputColor on each version. Without user-defined
    // outputs the name is an alias of gl_FragColor and the declaration expands to a comment.
    if (version > 120) fragment = std::string("#define IN(mode) mode in\n#define DECLARE_OUTPUT(type) out type outputColor;\n") + textureDefines;
    else if (f.gpuShader4Available) fragment = "#define IN(mode) varying\n#define DECLARE_OUTPUT(type) varying out type outputColor;\n";
    else fragment = "#define IN(mode) varying\n#define outputColor gl_FragColor\n#define DECLARE_OUTPUT(type) /* empty*/\n";
    // Sets the default for the samplers declared after it, so they take 64-bit handles without a
    // qualifier of their own.
    if (f.bindlessTexturesAvailable) fragment += "layout(bindless_sampler) uniform;\n";
    if (f.shaderDrawParametersAvailable) {
        fragment += "IN(flat) int in_drawID;\nIN(flat) int in_baseInstance;\n#define drawID in_drawID\n#define baseInstance in_baseInstance\n\n";
    }
    headers[GLFragmentHeader] = MakeHeader("GLFragmentHeader", fragment, manager);

    std::string compute;
    // MAX_VIEWFRAMES equals MAX_VIEWS times MAX_FRAMES, 10 * 2 = 20; change the three together.
    AppendIntDefine(compute, "MAX_VIEWS", 10);
    AppendIntDefine(compute, "MAX_FRAMES", 2);
    AppendIntDefine(compute, "MAX_VIEWFRAMES", 20);
    AppendIntDefine(compute, "MAX_SURFACE_COMMAND_BATCHES", 4096);
    AppendIntDefine(compute, "MAX_COMMAND_COUNTERS", 64);
    if (f.bindlessTexturesAvailable) compute += "layout(bindless_image) uniform;\n";
    headers[GLComputeHeader] = MakeHeader("GLComputeHeader", compute, manager);
    headers[GLWorldHeader] = MakeHeader("GLWorldHeader", BuildWorldHeaderText(maxSurfaceCommands), manager);
    headers[GLEngineConstants] = MakeHeader("GLEngineConstants", EngineConstants(f, s), manager);
    return headers;
}

} // namespace GLSL

namespace {
// A cvar that is not registered (settings built without the renderer) or holds no valid value keeps the default.
template <typename T> void ReadText(const char* text, T& value) {
    if (!text || !*text) return;
    // Parses into a temporary, so a failed parse cannot leave the default partly overwritten.
    T parsed{};
    if (Cvar::ParseCvarValue(text, parsed)) value = parsed;
}

// A null cvar pointer becomes a null text, which ReadText ignores.
template <typename T> void ReadCvar(const legacyCvar_t* cvar, T& value) {
    ReadText(cvar ? cvar->text : nullptr, value);
}
} // namespace

// Cvars held as legacy pointers go through ReadCvar, which keeps the member's default when the
// cvar is missing, empty or unparsable; the typed cvar objects are read with Get and need no
// parsing here. The result is a copy: later cvar changes do not show in it.
GLSLSettings GLSLSettings::FromCvars(bool fastSky) {
    GLSLSettings s;
    ReadCvar(r_ambientScale, s.ambientScale);
    ReadCvar(r_specularScale, s.specularScale);
    ReadCvar(r_znear, s.zNear);
    ReadCvar(r_evsmPostProcess, s.evsmPostProcess);
    ReadCvar(r_lightBleedReduction, s.lightBleedReduction);
    ReadCvar(r_overDarkeningFactor, s.overDarkeningFactor);
    ReadCvar(r_shadowMapDepthScale, s.shadowMapDepthScale);
    ReadCvar(r_debugShadowMaps, s.debugShadowMaps);
    ReadCvar(r_softShadows, s.softShadows);
    ReadCvar(r_parallelShadowSplits, s.parallelShadowSplits);
    ReadCvar(r_showParallelShadowSplits, s.showParallelShadowSplits);
    s.highPrecisionRendering = r_highPrecisionRendering.Get();
    s.realtimeLighting = r_realtimeLighting.Get();
    s.realtimeLightingRenderer = r_realtimeLightingRenderer.Get();
    ReadCvar(r_precomputedLighting, s.precomputedLighting);
    ReadCvar(r_showNormalMaps, s.showNormalMaps);
    ReadCvar(r_showMaterialMaps, s.showMaterialMaps);
    ReadCvar(r_showLightMaps, s.showLightMaps);
    ReadCvar(r_showDeluxeMaps, s.showDeluxeMaps);
    s.showReflectionMaps = r_showReflectionMaps.Get();
    s.showVertexColors = r_showVertexColors.Get();
    s.showGlobalMaterials = r_showGlobalMaterials.Get();
    s.showCubeProbes = r_showCubeProbes.Get();
    s.materialDebug = r_materialDebug.Get();
    ReadCvar(r_halfLambertLighting, s.halfLambertLighting);
    ReadCvar(r_rimLighting, s.rimLighting);
    ReadCvar(r_rimExponent, s.rimExponent);
    ReadCvar(r_showLightTiles, s.showLightTiles);
    ReadCvar(r_deluxeMapping, s.deluxeMapping);
    ReadCvar(r_normalMapping, s.normalMapping);
    ReadCvar(r_specularMapping, s.specularMapping);
    ReadCvar(r_physicalMapping, s.physicalMapping);
    ReadCvar(r_reliefMapping, s.reliefMapping);
    ReadCvar(r_liquidMapping, s.liquidMapping);
    ReadCvar(r_glowMapping, s.glowMapping);
    s.colorGrading = r_colorGrading.Get();
    s.shadows = cg_shadows.Get();
    ReadCvar(r_bloom, s.bloom);
    ReadCvar(r_reflectionMapping, s.reflectionMapping);
    // Comes from the caller, not from a cvar read here.
    s.fastSky = fastSky;
    ReadCvar(r_heatHaze, s.heatHaze);
    ReadCvar(r_noportals, s.noPortals);
    ReadCvar(r_ssao, s.ssao);
    ReadCvar(r_FXAA, s.fxaa);
    s.lazyShaders = r_lazyShaders.Get();
    s.glslCache = r_glslCache.Get();
    s.shaderPath = shaderpath.Get();
    s.dpBlend = r_dpBlend.Get();
    return s;
}
