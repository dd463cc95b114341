/*
 * Starts, restarts and shuts down the GLSL program set and settles which renderer features it is
 * built with. A feature record, taken from the stored configuration or queried from GL, goes
 * through StartUp, which chooses external or built-in shaders, into GLShaderManager::InitShaders,
 * where the settings and hardware limits trim it before headers and programs are made. The trimmed
 * switches are then copied back to glConfig2 for the rest of the renderer. World programs follow
 * separately, once a world is loaded. The shared state is gl_shaderManager, and work on programs
 * needs the GL context, hence the waits for the render thread.
 */
#include "renderer/gl/GLSL.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include <GL/glew.h>

#include "framework/Cvar.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Md5.h"
#include "renderer/gl/GL.h"
#include "renderer/gl/gl_shader.h"
#include "renderer/gl/gl_shader_programs.h"

namespace {

// The features are copied in afresh on each attempt. InitShaders trims the manager's copy, so a
// second attempt with built-in shaders starts again from the caller's untrimmed values.
void InitShaderSet(GLShaderManager& m, const GLSLFeatures& features, bool fastSky) {
    m.features = features;
    m.settings = GLSLSettings::FromCvars(fastSky);
    m.InitShaders();
}

// Does not wait for the render thread itself; GLSL_ShutdownPrograms does so before calling it.
void DiscardPrograms() {
    gl_shaderManager.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

} // namespace

void GLSL_FatalShaderError(const char* what) { Sys::Error(std::string(what)); }

namespace {
void StartUp(GLShaderManager& m, const GLSLFeatures& features, bool fastSky);
} // namespace

// Expects features and settings to be filled already, as InitShaderSet does. The limits are
// applied before the headers and the program set, so both are made from the trimmed features.
void GLShaderManager::InitShaders() {
    // Errors left by earlier GL work are reported here, before the program set adds its own; the render
    // thread owns the context while it runs.
    R_SyncRenderThread();
    GL_CheckErrorsOffThread();
    // Renderer and version strings are hashed together, so a changed driver version normally gives
    // another hash even on the same hardware.
    std::string driver = features.rendererString + features.versionString;
    driverHash = MD5XorChecksum(driver.data(), static_cast<int>(driver.size()));
    cacheInvalidated = false;
    GLSL_CheckFeatureLimits(features, settings);
    BuildHeaders();
    // The guard keeps a repeated start, such as the fallback in StartUp, from registering the
    // empty deform again when the list already has entries.
    if (deformShaders.empty()) RegisterDeformShader(nullptr, 0);
    GLSL_CreateProgramSet(*this);
    // With 0 everything is built now, so a broken shader shows up inside the try block of StartUp.
    // Other values leave shaders pending.
    if (settings.lazyShaders == 0) BuildPendingShaders();
}

// Settings say what is wanted; the switches in f receive what is possible. They are assigned from
// the settings first and only switched off afterwards. The instruction and indirection limits
// count only outside a core profile.
void GLSL_CheckFeatureLimits(GLSLFeatures& f, const GLSLSettings& s) {
    bool limited = !f.glCoreProfile;
    f.realtimeLighting = s.realtimeLighting;
    // Only renderer 1 has these requirements. The tests are independent, so several warnings can
    // appear for one start.
    if (f.realtimeLighting && s.realtimeLightingRenderer == 1) {
        if (!f.uniformBufferObjectAvailable) {
            Log::Warn("Tiled dynamic light renderer disabled because GL_ARB_uniform_buffer_object is not available.");
            f.realtimeLighting = false;
        }
        if (!f.textureIntegerAvailable) {
            Log::Warn("Tiled dynamic light renderer disabled because GL_EXT_texture_integer is not available.");
            f.realtimeLighting = false;
        }
        if (limited && f.maxAluInstructions < 128) {
            Log::Warn("Tiled dynamic light rendered disabled because GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB is too small: %d", f.maxAluInstructions);
            f.realtimeLighting = false;
        }
    }
    f.shadowingMode = s.shadows;
    // Mode 1 leaves shadow mapping off, and 2 or more asks for it. If float textures are missing,
    // mode 2 stays stored as 2 while shadowMapping becomes false, so the two must be read
    // separately.
    f.shadowMapping = f.shadowingMode > 1;
    if (f.shadowMapping && !f.textureFloatAvailable) {
        Log::Warn("Shadow mapping disabled because ARB_texture_float is not available");
        f.shadowMapping = false;
    }
    f.deluxeMapping = s.deluxeMapping;
    f.normalMapping = s.normalMapping;
    f.specularMapping = s.specularMapping;
    f.physicalMapping = s.physicalMapping;
    f.reliefMapping = s.reliefMapping;
    if (limited && f.maxAluInstructions < 128) {
        // The table points at the fields of f, so clearing through the pointer changes the record
        // itself. Switches that are already off are skipped without a warning. A limit of 127 gets
        // here, 128 does not.
        std::pair<const char*, bool*> flags[] = {{"Deluxe mapping", &f.deluxeMapping}, {"Normal mapping", &f.normalMapping},
                                                 {"Specular mapping", &f.specularMapping}, {"Physical mapping", &f.physicalMapping},
                                                 {"Relief mapping", &f.reliefMapping}};
        for (auto& [name, flag] : flags) {
            if (!*flag) continue;
            Log::Warn("%s disabled because GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB is too small: %d", name, f.maxAluInstructions);
            *flag = false;
        }
    }
    // Normal, specular and physical mapping depend on deluxe mapping and go off with it, without a
    // warning. Relief mapping does not: with deluxe off and normal and relief on, only relief
    // remains.
    if (!f.deluxeMapping) f.normalMapping = f.specularMapping = f.physicalMapping = false;
    f.bloom = s.bloom;
    // No setting is consulted for motion blur here; only the indirection limit below, which needs
    // at least 16, can turn it off.
    f.motionBlur = true;
    if (limited && f.maxTexIndirections <= 15) {
        std::pair<const char*, bool*> flags[] = {{"Shadow mapping", &f.shadowMapping}, {"Bloom", &f.bloom}, {"Motion blur", &f.motionBlur}};
        for (auto& [name, flag] : flags) {
            if (!*flag) continue;
            Log::Warn("%s disabled because GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB is too small: %d", name, f.maxTexIndirections);
            *flag = false;
        }
    }
}

void GLSL_InitPrograms(const GLSLFeatures& features, bool fastSky) {
    GLShaderManager& m = gl_shaderManager;
    // Cleared while StartUp runs, because its fallback depends on shader failures arriving as
    // ShaderException; set again once a program set stands.
    m.fatalShaderErrors = false;
    StartUp(m, features, fastSky);
    m.fatalShaderErrors = true;
}

namespace {
// An empty shaderpath means built-in shaders, whose failure ends in Sys::Error as nothing is left
// to try. Otherwise external shaders are tried first, and a ShaderException from them leads to one
// attempt with the built-in ones.
void StartUp(GLShaderManager& m, const GLSLFeatures& features, bool fastSky) {
    if (shaderpath.Get().empty()) {
        m.shaderKind = ShaderKind::BUILTIN;
        try {
            InitShaderSet(m, features, fastSky);
        } catch (const ShaderException& error) {
            Sys::Error("Built-in shaders failed: %s", error.what());
        }
        return;
    }
    m.shaderKind = ShaderKind::EXTERNAL;
    try {
        Log::Warn("Loading external shaders.");
        InitShaderSet(m, features, fastSky);
        // On a restart with a world loaded, mode 1 builds the pending shaders here, still inside
        // the try block, so that a broken external shader can fall back to the built-in set.
        if (m.settings.lazyShaders == 1 && m.worldLoaded) m.BuildPendingShaders();
        Log::Warn("External shaders in use.");
        return;
    } catch (const ShaderException& error) {
        Log::Warn("External shaders failed: %s", error.what());
        Log::Warn("Attempting to use built in shaders instead.");
    }
    // The kind must change before the second attempt, and the partly made external set must go, or
    // the built-in programs would be added to its remains.
    m.shaderKind = ShaderKind::BUILTIN;
    DiscardPrograms();
    try {
        InitShaderSet(m, features, fastSky);
    } catch (const ShaderException& error) {
        Sys::Error("Built-in shaders failed: %s", error.what());
    }
    Log::Warn("Now using built-in shaders because external shaders failed.");
}
} // namespace

void GLSL_ShutdownPrograms() {
    // A command list still running may use the programs, so it has to finish before they are
    // discarded.
    R_SyncRenderThread();
    DiscardPrograms();
}

// Needs the manager set up by GLSL_InitPrograms. The world header takes maxSurfaceCommands, so it
// is rebuilt before the world programs are created. worldLoaded is set here and read by StartUp on
// a later restart.
void GLSL_InitWorldPrograms(int maxSurfaceCommands) {
    // Errors left by the world load are reported here, before the world programs add their own.
    R_SyncRenderThread();
    GL_CheckErrors();
    GLShaderManager& m = gl_shaderManager;
    m.worldLoaded = true;
    m.RebuildWorldHeader(maxSurfaceCommands);
    GLSL_BuildOrDie([&] { GLSL_CreateWorldPrograms(m); });
}

// Start-up from the stored configuration. The switches are stored after the programs are made,
// because only then has InitShaders trimmed them.
void GLSL_InitPrograms(bool fastSky) {
    GLSL_InitPrograms(GLSL_FeaturesFromConfig(glConfig, glConfig2, glState.tileStep), fastSky);
    GLSL_StoreFeatureSwitches(gl_shaderManager.features, glConfig2);
}

// Builds what InitShaders left pending when lazyShaders was not 0. The fallback of StartUp no
// longer applies at this point.
void GLSL_BuildPendingShaders() {
    GLSL_BuildOrDie([] { gl_shaderManager.BuildPendingShaders(); });
}

namespace {
bool HasExtension(const std::unordered_set<std::string>& extensions, const char* name) { return extensions.count(name) != 0; }
} // namespace

// Fills the record from GL directly, without the stored configuration, so a context must be
// current. Fields not assigned here keep the defaults of GLSLFeatures.
GLSLFeatures GLSL_QueryFeatures() {
    GLSLFeatures f;
    auto text = [](GLenum name) {
        // glGetString returns null on an error, and a std::string must not be built from null, so
        // the text becomes empty.
        const char* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value ? value : "");
    };
    f.rendererString = text(GL_RENDERER);
    f.versionString = text(GL_VERSION);
    std::string vendor = text(GL_VENDOR);
    std::string glslVersion = text(GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    // A string starting with "1.30" gives 1 * 100 + 30 = 130. Text that does not start with two
    // numbers leaves the default version.
    if (std::sscanf(glslVersion.c_str(), "%d.%d", &major, &minor) == 2) f.shadingLanguageVersion = major * 100 + minor;
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    f.glCoreProfile = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    // Mesa comes first and is looked for in the version string, because its drivers may name the
    // hardware maker as vendor and would otherwise match a test below.
    if (f.versionString.find("Mesa") != std::string::npos) f.driverVendor = GLDriverVendor::MESA;
    else if (vendor.find("NVIDIA") != std::string::npos) f.driverVendor = GLDriverVendor::NVIDIA;
    else if (vendor.find("ATI") != std::string::npos || vendor.find("AMD") != std::string::npos) f.driverVendor = GLDriverVendor::ATI;
    else if (vendor.find("Intel") != std::string::npos) f.driverVendor = GLDriverVendor::INTEL;
    // Extensions are read one by one, as a core profile no longer offers the single long string.
    // The set matches whole names, so a name that is only the beginning of another is not mistaken
    // for it.
    std::unordered_set<std::string> extensions;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name) extensions.insert(name);
    }
    f.gpuShader4Available = HasExtension(extensions, "GL_EXT_gpu_shader4");
    f.gpuShader5Available = HasExtension(extensions, "GL_ARB_gpu_shader5");
    f.textureGatherAvailable = HasExtension(extensions, "GL_ARB_texture_gather");
    f.textureIntegerAvailable = HasExtension(extensions, "GL_EXT_texture_integer");
    f.textureRGAvailable = HasExtension(extensions, "GL_ARB_texture_rg");
    f.uniformBufferObjectAvailable = HasExtension(extensions, "GL_ARB_uniform_buffer_object");
    f.bindlessTexturesAvailable = false;   // switched on by the renderer's extension cvars
    f.shaderDrawParametersAvailable = false;
    f.shaderStorageBufferObjectAvailable = HasExtension(extensions, "GL_ARB_shader_storage_buffer_object");
    f.computeShaderAvailable = HasExtension(extensions, "GL_ARB_compute_shader");
    // Float textures became core with OpenGL 3.0, whose shading language is 1.30, so from there on
    // the extension need not be listed.
    f.textureFloatAvailable = HasExtension(extensions, "GL_ARB_texture_float") || f.shadingLanguageVersion >= 130;
    GLint formats = 0;
    // A driver may list the extension and still offer zero formats, which leaves nothing to save a
    // program in; the count decides.
    if (HasExtension(extensions, "GL_ARB_get_program_binary")) glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    f.getProgramBinaryAvailable = formats > 0;
    if (!f.getProgramBinaryAvailable) Log::Notice("...no program binary formats");
    GLint viewport[4] = {0, 0, 640, 480};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport stands in for the window size. An empty one falls back to 640 by 480, which
    // also keeps the divisions below from dividing by zero.
    f.vidWidth = viewport[2] > 0 ? viewport[2] : 640;
    f.vidHeight = viewport[3] > 0 ? viewport[3] : 480;
    // 16 pixels as a fraction of the width: 640 gives 0.025.
    f.tileStepX = 16.0f / static_cast<float>(f.vidWidth);
    f.tileStepY = 16.0f / static_cast<float>(f.vidHeight);
    GLint uniforms = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &uniforms);
    int room = uniforms - 360;
    // Each bone takes 16 components of the room left, within 0 to 256. With 1024 uniforms the room
    // is 664, enough for 41 bones; a small negative room truncates to 0.
    f.maxVertexSkinningBones = room < -15 ? 0 : room > 4111 ? 256 : room / 16;
    // More than 191 means at least 192 components, that is 12 bones.
    f.vboVertexSkinningAvailable = room > 191;
    // Queries the context does not know leave errors behind; they are drained here so that a later
    // check does not blame other work.
    while (glGetError() != GL_NO_ERROR) {}
    return f;
}

// Copies field by field without GL calls, so a new capability must be added here by hand or it
// keeps its default. The switches for lighting, mapping and bloom are left to
// GLSL_CheckFeatureLimits.
GLSLFeatures GLSL_FeaturesFromConfig(const GLConfig& config, const GLCapabilities& c, const float tileStep[2]) {
    GLSLFeatures f;
    f.shadingLanguageVersion = c.shadingLanguageVersion;
    f.glCoreProfile = c.glCoreProfile;
    f.driverVendor = c.driverVendor;
    f.driverType = static_cast<int>(config.driverType);
    f.hardwareType = static_cast<int>(config.hardwareType);
    f.rendererString = config.renderer_string;
    f.versionString = config.version_string;
    f.vidWidth = config.vidWidth;
    f.vidHeight = config.vidHeight;
    f.tileStepX = tileStep[0];
    f.tileStepY = tileStep[1];
    f.gpuShader4Available = c.gpuShader4Available;
    f.gpuShader5Available = c.gpuShader5Available;
    f.textureGatherAvailable = c.textureGatherAvailable;
    f.textureIntegerAvailable = c.textureIntegerAvailable;
    f.textureRGAvailable = c.textureRGAvailable;
    f.uniformBufferObjectAvailable = c.uniformBufferObjectAvailable;
    f.bindlessTexturesAvailable = c.bindlessTexturesAvailable;
    f.shaderDrawParametersAvailable = c.shaderDrawParametersAvailable;
    f.shaderStorageBufferObjectAvailable = c.SSBOAvailable;
    f.computeShaderAvailable = c.computeShaderAvailable;
    f.shadingLanguage420PackAvailable = c.shadingLanguage420PackAvailable;
    f.explicitUniformLocationAvailable = c.explicitUniformLocationAvailable;
    f.shaderImageLoadStoreAvailable = c.shaderImageLoadStoreAvailable;
    f.shaderAtomicCountersAvailable = c.shaderAtomicCountersAvailable;
    f.shaderAtomicCounterOpsAvailable = c.shaderAtomicCounterOpsAvailable;
    f.subgroupBasicAvailable = c.shaderSubgroupBasicAvailable;
    f.subgroupVoteAvailable = c.shaderSubgroupVoteAvailable;
    f.subgroupArithmeticAvailable = c.shaderSubgroupArithmeticAvailable;
    f.subgroupBallotAvailable = c.shaderSubgroupBallotAvailable;
    f.subgroupShuffleAvailable = c.shaderSubgroupShuffleAvailable;
    f.subgroupShuffleRelativeAvailable = c.shaderSubgroupShuffleRelativeAvailable;
    f.subgroupQuadAvailable = c.shaderSubgroupQuadAvailable;
    f.textureFloatAvailable = c.textureFloatAvailable;
    f.getProgramBinaryAvailable = c.getProgramBinaryAvailable;
    f.vboVertexSkinningAvailable = c.vboVertexSkinningAvailable;
    f.maxVertexSkinningBones = c.maxVertexSkinningBones;
    f.maxAluInstructions = c.maxAluInstructions;
    f.maxTexIndirections = c.maxTexIndirections;
    f.materialSystemAvailable = c.materialSystemAvailable;
    return f;
}

// Writes back the switches that GLSL_CheckFeatureLimits sets and overwrites the old values, so a
// feature turned off at one start can return at the next.
void GLSL_StoreFeatureSwitches(const GLSLFeatures& f, GLCapabilities& c) {
    c.realtimeLighting = f.realtimeLighting;
    c.shadowingMode = f.shadowingMode;
    c.shadowMapping = f.shadowMapping;
    c.deluxeMapping = f.deluxeMapping;
    c.normalMapping = f.normalMapping;
    c.specularMapping = f.specularMapping;
    c.physicalMapping = f.physicalMapping;
    c.reliefMapping = f.reliefMapping;
    c.bloom = f.bloom;
    c.motionBlur = f.motionBlur;
}

// Refers to the live record in the manager: a restart changes the values behind the reference, so
// copy it to compare before and after.
const GLSLFeatures& GLSL_CurrentFeatures() { return gl_shaderManager.features; }
