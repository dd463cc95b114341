// GLSL text assembly: the features and settings the texts depend on, the `#insert` expansion with
// its `#line` numbering, the define formatters and the eight generated header blocks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "renderer/Renderer.h"

class GLShaderManager;

// The one exception of the GLSL programs: a source that cannot be found, loaded, compiled or
// linked, or a permutation that cannot exist.
class ShaderException : public std::runtime_error {
public:
    explicit ShaderException(const std::string& message) : std::runtime_error(message) {}
};

// What the GLSL programs read of the GL capabilities: the context, the extension flags, the
// limits, and the feature switches that GLSL_CheckFeatureLimits settles.
// Copied from glConfig and glConfig2 at start-up (GLSL_FeaturesFromConfig); the settled switches
// go back into glConfig2.
struct GLSLFeatures {
    int shadingLanguageVersion = 450;   // major * 100 + minor
    bool glCoreProfile = true;
    GLDriverVendor driverVendor = GLDriverVendor::UNKNOWN;
    int driverType = 2;                 // 2 "OpenGL 3+"
    int hardwareType = 0;               // 1 "ATI R300"
    std::string rendererString;
    std::string versionString;
    int vidWidth = 640;
    int vidHeight = 480;
    float tileStepX = 16.0f / 640;
    float tileStepY = 16.0f / 480;

    bool gpuShader4Available = false;
    bool gpuShader5Available = false;
    bool textureGatherAvailable = false;
    bool textureIntegerAvailable = false;
    bool textureRGAvailable = false;
    bool uniformBufferObjectAvailable = false;
    bool bindlessTexturesAvailable = false;
    bool shaderDrawParametersAvailable = false;
    bool shaderStorageBufferObjectAvailable = false;
    bool computeShaderAvailable = false;
    bool shadingLanguage420PackAvailable = false;
    bool explicitUniformLocationAvailable = false;
    bool shaderImageLoadStoreAvailable = false;
    bool shaderAtomicCountersAvailable = false;
    bool shaderAtomicCounterOpsAvailable = false;
    bool subgroupBasicAvailable = false;
    bool subgroupVoteAvailable = false;
    bool subgroupArithmeticAvailable = false;
    bool subgroupBallotAvailable = false;
    bool subgroupShuffleAvailable = false;
    bool subgroupShuffleRelativeAvailable = false;
    bool subgroupQuadAvailable = false;
    bool textureFloatAvailable = true;
    bool getProgramBinaryAvailable = false;
    bool vboVertexSkinningAvailable = true;
    int maxVertexSkinningBones = 256;
    int maxAluInstructions = 0;
    int maxTexIndirections = 0;
    bool materialSystemAvailable = false;

    // Settled by GLSL_CheckFeatureLimits.
    bool realtimeLighting = false;
    int shadowingMode = 0;
    bool shadowMapping = false;
    bool deluxeMapping = true;
    bool normalMapping = true;
    bool specularMapping = true;
    bool physicalMapping = true;
    bool reliefMapping = false;
    bool bloom = false;
    bool motionBlur = true;
};

// The cvars the header blocks and the program set read, with the renderer's defaults.
struct GLSLSettings {
    float ambientScale = 1.0f, specularScale = 1.0f, zNear = 3.0f;
    bool evsmPostProcess = false;
    float lightBleedReduction = 0.0f, overDarkeningFactor = 30.0f, shadowMapDepthScale = 1.41f;
    int debugShadowMaps = 0, softShadows = 0, parallelShadowSplits = 2;
    bool showParallelShadowSplits = false, highPrecisionRendering = true;
    bool realtimeLighting = true;
    int realtimeLightingRenderer = 1;
    bool precomputedLighting = true;
    bool showNormalMaps = false, showMaterialMaps = false, showLightMaps = false, showDeluxeMaps = false;
    bool showReflectionMaps = false, showVertexColors = false;
    int showGlobalMaterials = 0;
    bool showCubeProbes = false, materialDebug = false;
    bool halfLambertLighting = true;
    bool rimLighting = false;
    float rimExponent = 3.0f;
    bool showLightTiles = false;
    bool deluxeMapping = true, normalMapping = true, specularMapping = true, physicalMapping = true;
    bool reliefMapping = false, liquidMapping = false, glowMapping = true, colorGrading = true;
    int shadows = 1;   // cg_shadows
    bool bloom = false, reflectionMapping = false, fastSky = false, heatHaze = true, noPortals = false;
    bool ssao = false, fxaa = false;
    int lazyShaders = 1;
    bool glslCache = true;
    std::string shaderPath;
    bool dpBlend = false;

    // The current values of the registered cvars (unregistered ones keep the defaults above), with the sky
    // switch of the shader scripts, which the caller passes.
    static GLSLSettings FromCvars(bool fastSky);
};

struct GLHeader {
    std::string name;
    std::string text;
    int32_t lineCount = 0;
    GLShaderManager* manager = nullptr;
};

enum HeaderIndex : int {
    GLVersionDeclaration = 0,
    GLComputeVersionDeclaration,
    GLCompatHeader,
    GLVertexHeader,
    GLFragmentHeader,
    GLComputeHeader,
    GLWorldHeader,
    GLEngineConstants,
    HEADER_COUNT
};

namespace GLSL {

// Replaces every CR LF pair by LF, in place.
void NormalizeLineEnds(std::string& text);

// Returns the text of a file such as "common_cp.glsl"; throws ShaderException.
using TextLoader = std::function<std::string(const std::string& fileName)>;

// Replaces each `#insert NAME` line of `text` (the file `fileName`) by "#line k*10000 // NAME.glsl",
// the loaded text of NAME.glsl and "#line N" of the insert line; line numbers start after
// `firstLine`. An insert without a name, of an unknown file, or of the file itself throws
// ShaderException naming the file and the line.
std::string ExpandIncludes(std::string_view text, int firstLine, const TextLoader& load, std::string_view fileName = "");

std::string FormatIntDefine(std::string_view name, int value);
std::string FormatFloatDefine(std::string_view name, float value);
std::string FormatVec2Define(std::string_view name, float x, float y);
void AppendIntDefine(std::string& text, std::string_view name, int value);
void AppendConstFloat(std::string& text, std::string_view name, float value);
void AppendConstInt(std::string& text, std::string_view name, int value);

enum class DeclarationKind { GRAPHICS, COMPUTE };
// "#version N profile", then the extension and HAVE_ lines of the available extensions.
std::string BuildVersionDeclaration(const GLSLFeatures& features, DeclarationKind kind);
// The MAX_SURFACE_COMMANDS define of the world header.
std::string BuildWorldHeaderText(int maxSurfaceCommands);
GLHeader MakeHeader(std::string name, std::string text, GLShaderManager* manager);
// All eight blocks in HeaderIndex order.
std::array<GLHeader, HEADER_COUNT> BuildHeaders(const GLSLFeatures& features, const GLSLSettings& settings,
                                                int maxSurfaceCommands, GLShaderManager* manager);

} // namespace GLSL
