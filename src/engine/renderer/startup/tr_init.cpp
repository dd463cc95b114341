// Renderer start-up and shutdown: R_Init and InitOpenGL in their order, RE_EndRegistration, the two
// levels of RE_Shutdown, gfxinfo, and the interface tables.
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/Color.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "renderer/frame/tr_draw2d.h"
#include "renderer/frame/Frame.h"
#include "renderer/assets/cinematic/tr_cinematic.h"
#include "renderer/assets/font/tr_font.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/gl/GL.h"
#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/world/tr_cubemaps.h"

// Hands the client a table of entry points through GetRefAPI, then brings the renderer up,
// rebuilds parts of it and takes it down through that table. R_Init clears the shared globals,
// gets a window and context from InitOpenGL, loads the subsystems and sets tr.registered last;
// RE_Shutdown reads that flag to decide whether there are subsystems to release. The window can
// outlive a shutdown: glConfig.vidWidth stays non-zero then, and the next InitOpenGL rebuilds just
// the shader programs. The frame buffers in backEndData come from the hunk, so they are allocated
// anew on each start and dropped on each shutdown.
RendererImports ri;
trGlobals_t tr;
// Both references are bound to tr itself, so resetting or changing tr is seen through them at once
// and they need no rebinding.
GLGlobals& glGlobals = tr;
AssetGlobals& assetGlobals = tr;

namespace {

// In the gfxinfo report green marks a feature in use, yellow something unknown or assumed, and red
// something absent or a lesser path.
const Color::Color green{0, 1, 0, 1};
const Color::Color yellow{1, 1, 0, 1};
const Color::Color red{1, 0, 0, 1};

std::string Colored(const Color::Color& color) {
    return Color::ToString(color);
}

// Commands R_Init registers, in order, and what serves each.
struct CommandEntry {
    const char* name;
    void (*function)();
};

// R_Init adds from this table and RE_Shutdown removes from it, so a new entry here is enough for
// both. The "minimize" command is kept apart because it is added and removed with the window.
const CommandEntry rendererCommands[] = {
    {"listImages", R_ListImages_f},
    {"listShaders", R_ListShaders_f},
    {"shaderexp", R_ShaderExp_f},
    {"listSkins", R_SkinList_f},
    {"listModels", R_Modellist_f},
    {"listModes", R_ModeList_f},
    {"listAnimations", R_AnimationList_f},
    {"listFBOs", R_FBOList_f},
    {"listVBOs", R_VBOList_f},
    {"gfxinfo", GfxInfo_f},
    {"buildcubemaps", R_BuildCubeMaps},
    {"glsl_restart", R_GLSLRestart_f},
};

// Kept outside tr, since FreeType can fail to start while the rest of the renderer registers;
// RE_Shutdown tests this flag on its own.
bool freeTypeStarted = false;


// Assigns in place, so addresses into these globals stay valid across a restart. glConfig and
// glState are left alone on purpose: they describe a window that may still be open, and InitOpenGL
// depends on them.
void ResetState() {
    // Release the growable lists before zeroing the records that hold them.
    tr = {};
    backEnd = {};
    tess = {};
}

// Settles tr.lightMode from the cvar, the cheat rule and the debug views. Runs after InitOpenGL
// and before images and shaders are initialised, so the mode is fixed by then.
void SelectLightMode() {
    int mode = r_lightMode.Get();
    // Without cheats, VERTEX and MAP are the two permitted modes. Any other value is replaced in
    // the cvar too, so the setting and the mode in use agree.
    if (!Cvar::cheatsAllowed && mode != lightMode_t::VERTEX && mode != lightMode_t::MAP) {
        mode = lightMode_t::MAP;
        r_lightMode.Set(lightMode_t::MAP);
        Cvar::Latch(r_lightMode);
    }
    // The debug views override the local mode without touching r_lightMode, so the user's setting
    // survives. The map views are tested first: with r_showLightMaps and r_showVertexColors both
    // on, the result is MAP.
    if (r_showNormalMaps->intValue || r_showMaterialMaps->intValue || r_showLightMaps->intValue ||
        r_showDeluxeMaps->intValue) {
        mode = lightMode_t::MAP;
    } else if (r_showVertexColors.Get()) {
        mode = lightMode_t::VERTEX;
    }
    tr.lightMode = mode;
}

// Allocates one frame record, or two when r_smp is set, each with its own arrays so that two
// frames can be held at once. The sizes are read here, so a changed r_maxpolys or r_maxpolyverts
// has no effect on these buffers until the next R_Init.
void AllocateFrameData() {
    int frames = r_smp->intValue ? 2 : 1;
    // Both slots are cleared first, so that with one frame the second slot is null and not a stale
    // pointer into an earlier hunk.
    for (int i = 0; i < 2; i++) backEndData[i] = nullptr;
    for (int i = 0; i < frames; i++) {
        auto* data = static_cast<backEndData_t*>(Hunk_Alloc(sizeof(backEndData_t), 0));
        data->polys = static_cast<srfPoly_t*>(Hunk_Alloc(r_maxpolys->intValue * int(sizeof(srfPoly_t)), 0));
        data->polyVerts = static_cast<polyVert_t*>(Hunk_Alloc(r_maxpolyverts->intValue * int(sizeof(polyVert_t)), 0));
        // Room for one 4-byte index per poly vertex: an r_maxpolyverts of 1000 gives 4000 bytes,
        // or 1000 indexes. Code that queues more indexes than vertices would overrun it.
        data->polyIndexes = static_cast<int*>(Hunk_Alloc(r_maxpolyverts->intValue * 4, 0));
        data->entities = static_cast<trRefEntity_t*>(Hunk_Alloc(int(sizeof(trRefEntity_t)) * MAX_REF_ENTITIES, 0));
        data->lights = static_cast<trRefLight_t*>(Hunk_Alloc(int(sizeof(trRefLight_t)) * MAX_REF_LIGHTS, 0));
        data->interactions =
            static_cast<interaction_t*>(Hunk_Alloc(int(sizeof(interaction_t)) * MAX_INTERACTIONS, 0));
        data->drawSurfs = static_cast<drawSurf_t*>(Hunk_Alloc(int(sizeof(drawSurf_t)) * MAX_DRAWSURFS, 0));
        backEndData[i] = data;
    }
    // Has to follow the loop, because the slots are null until then.
    R_SwapFrameData();
}

// Tries the requested mode, once more after an SDL video restart if asked to, and then mode 3 in a
// bordered window. Failure is reported by throwing rserr_t, which InitOpenGL catches; a plain
// return means that a window exists.
void CreateWindowAndContext() {
    int mode = r_mode->intValue;
    bool fullscreen = r_fullscreen.Get();
    bool bordered = !r_noBorder.Get();
    rserr_t result = GLimp_StartVideo(mode, fullscreen, bordered);
    // The restart is tried once. If the second attempt also returns RSERR_RESTART, it counts as a
    // failure and goes on to the fallback below.
    if (result == rserr_t::RSERR_RESTART) {
        glConfigLogger.Warn("...restarting SDL Video");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        result = GLimp_StartVideo(mode, fullscreen, bordered);
    }
    if (result == rserr_t::RSERR_OK) return;
    // Mode 3 is the fallback itself, so a request for it that failed throws without another
    // attempt.
    if (mode == 3) throw rserr_t::RSERR_INVALID_MODE;
    glConfigLogger.Notice("Setting r_mode %d failed, falling back on r_mode %d", mode, 3);
    if (GLimp_StartVideo(3, false, true) != rserr_t::RSERR_OK) throw rserr_t::RSERR_INVALID_MODE;
}

} // namespace

// Opens the window and context if there are none, otherwise keeps them and rebuilds the shader
// programs. Returns false if no window could be made, with video already shut down. R_Register
// must have run, because r_mode, r_smp and other cvars are read here.
bool InitOpenGL() {
    // A zero width means that there is no window: RE_Shutdown(true) resets glConfig to bring this
    // about, while RE_Shutdown(false) leaves the width set and leads to the else branch.
    if (glConfig.vidWidth == 0) {
        glConfig.driverType = GLDriverType::GLDRV_ICD;
        r_sdlDriver = Cvar_Get("r_sdlDriver", "", Cvar::ROM);
        r_allowResize = Cvar_Get("r_allowResize", "0", Cvar::LATCH);
        r_centerWindow = Cvar_Get("r_centerWindow", "0", 0);
        r_displayIndex = Cvar_Get("r_displayIndex", "0", 0);
        GLimp_LatchWorkarounds();
        Cmd_AddCommand("minimize", GLimp_Minimize);
        GLimp_SetMesaEnvironment();

        try {
            CreateWindowAndContext();
        } catch (rserr_t) {
            GLimp_QuitVideo();
            return false;
        }

        GLimp_DetectDriverAndExtensions();
        // The input hook is optional. It is handed the window, so it can't be called before
        // CreateWindowAndContext succeeds.
        if (ri.IN_Init) ri.IN_Init(GLimp_GetWindow());

        // A core profile context has no usable default vertex array object, so one must be bound
        // before vertex attributes are set up or anything is drawn.
        if (glConfig2.glCoreProfile) {
            glGenVertexArrays(1, &tr.vao);
            glBindVertexArray(tr.vao);
        }
        // The share of the screen that 16 pixels cover on each axis. At 1920 x 1080 this gives
        // about 0.00833 and 0.0148.
        glState.tileStep[0] = 16.0f / float(glConfig.vidWidth);
        glState.tileStep[1] = 16.0f / float(glConfig.vidHeight);

        GL_CheckErrors();
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &glConfig2.maxTextureUnits);
        // Starts at 0 because a failing glGetIntegerv leaves its output untouched; the check below
        // also turns a negative answer into 0.
        GLint maxTextureSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
        glConfig.maxTextureSize = maxTextureSize < 1 ? 0 : maxTextureSize;

        Tess_ForgetDrawnProgramStates();
        GLSL_InitPrograms(r_fastsky.Get());

        glConfig.smpActive = false;
        // The thread is started with a new window and stopped when the window is destroyed, so it
        // carries over a shutdown that keeps the window. Changing r_smp therefore takes full
        // effect with a new window.
        if (r_smp->intValue) GLimp_SpawnRenderThread();
    } else {
        // The programs of the previous run are still loaded, since RE_Shutdown(false) doesn't
        // release them. They have to go before GLSL_InitPrograms makes the new set.
        GLSL_ShutdownPrograms();
        Tess_ForgetDrawnProgramStates();
        GLSL_InitPrograms(r_fastsky.Get());
    }
    GL_CheckErrors();
    GL_SetDefaultState();
    return true;
}

// Fills the waveform and noise tables. They live in tr, so this must come after ResetState, which
// would wipe them.
void R_InitFunctionTables() {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        // Dividing by FUNCTABLE_SIZE - 1 makes the last entry land on 360 degrees, so the table
        // covers a full turn with both ends included. The sawtooth divides by the full size and
        // stops just short of 1.
        tr.sinTable[i] = float(std::sin(double(i) * 360.0 / double(FUNCTABLE_SIZE - 1) * M_PI / 180.0));
        tr.squareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        tr.sawToothTable[i] = float(i) / FUNCTABLE_SIZE;
        tr.inverseSawToothTable[i] = 1.0f - tr.sawToothTable[i];
        // Only the first quarter is computed; the rest is derived from earlier entries, so the
        // loop must run upwards. With a size of 1024, entry 256 is 1 - entry 0 = 1, entry 512 is
        // minus entry 0, and entry 768 is minus entry 256 = -1.
        if (i < FUNCTABLE_SIZE / 2) {
            if (i < FUNCTABLE_SIZE / 4) tr.triangleTable[i] = float(i) / (FUNCTABLE_SIZE / 4);
            else tr.triangleTable[i] = 1.0f - tr.triangleTable[i - FUNCTABLE_SIZE / 4];
        } else {
            tr.triangleTable[i] = -tr.triangleTable[i - FUNCTABLE_SIZE / 2];
        }
    }
    // A fixed seed gives the same noise on every start with the same C library. The two tables
    // take turns drawing from rand(), so splitting the loop would change both.
    srand(1001);
    for (int i = 0; i < 256; i++) {
        // Scales a 31-bit rand() to the range -1 to 1: a draw of 2^30 becomes 0.5 * 2 - 1 = 0. The
        // same draw in the line below gives 127.5, cut to 127. Those entries are drawn
        // independently, so values from 0 to 255 can repeat.
        tr.noiseTable[i] = float(rand()) * 0x1p-31f * 2.0f - 1.0f;
        tr.noisePerm[i] = int(float(rand()) * 255.0f * 0x1p-31f) & 255;
    }
}

// Returns false if no window could be opened. By then the console commands are registered but
// tr.registered is still false, so RE_Shutdown removes the commands and skips the subsystems that
// were not started.
bool R_Init(GLConfig* config, GLCapabilities* capabilities) {
    Log::Debug("----- R_Init -----");
    ResetState();
    R_InitFunctionTables();

    // Comes before everything below that reads a cvar, beginning with the shadow map sizes in the
    // next loop.
    R_Register();
    for (int i = 0; i < 5; i++) {
        tr.shadowMapResolutions[i] = r_shadowMapSize[i]->intValue;
        tr.sunShadowMapResolutions[i] = r_shadowMapSizeSun[i]->intValue;
    }
    for (const CommandEntry& command : rendererCommands) Cmd_AddCommand(command.name, command.function);

    if (!InitOpenGL()) return false;

    SelectLightMode();
    AllocateFrameData();
    // Passes the address and not the value, so the clock follows the scene time as it changes.
    // backEnd is a global, which keeps the pointer valid.
    CIN_SetSceneClock(&backEnd.refdef.time);

    R_InitImages();
    R_InitFBOs();
    R_InitVBOs();
    R_CreateLightTileVBO();
    R_InitShaders();
    R_InitSkins();
    R_ModelInit();
    R_InitAnimations();

    freeTypeStarted = R_InitFreeType();
    // Not fatal: start-up goes on without FreeType, and the flag keeps RE_Shutdown from closing a
    // library that never opened.
    if (!freeTypeStarted) Log::Warn("R_InitFreeType: Unable to initialize FreeType.");

    R_InitVisTests();
    GL_CheckErrors();
    GfxInfo_f();
    Log::Debug("----- finished R_Init -----");

    // The caller gets copies, taken after all detection is done, and may pass null for either.
    // Later changes to glConfig or glConfig2 don't reach them.
    if (config) *config = glConfig;
    if (capabilities) *capabilities = glConfig2;

    R_ClearScene();
    // Set last, so that RE_Shutdown releases the subsystems only after a complete start.
    tr.registered = true;
    return true;
}

// Finishes shader work once the client has loaded its assets. With r_lazyShaders at 0 the world
// shaders are drawn ahead; at 1 the pending programs are built first and then drawn; at 2 neither
// step happens.
void RE_EndRegistration() {
    R_SyncRenderThread();
    if (r_lazyShaders.Get() == 1) GLSL_BuildPendingShaders();
    // Programs built when first drawn (2) are not drawn ahead.
    if (r_lazyShaders.Get() != 2) R_DrawEveryWorldShader();
}

// Rebuilds the GLSL programs in a running renderer. Unlike the rebuild in InitOpenGL, no
// R_InitShaders follows, so the deforms of shaders already loaded have to be registered again with
// the new programs.
void R_GLSLRestart_f() {
    R_SyncRenderThread();
    GLSL_ShutdownPrograms();
    Tess_ForgetDrawnProgramStates();
    GLSL_InitPrograms(r_fastsky.Get());
    GLSL_ReregisterShaderDeforms();
}

// Releases what R_Init loaded and, with destroyWindow, also the programs, input, render thread and
// window. Can be called after a failed R_Init, because each part is guarded by its own flag or
// check.
void RE_Shutdown(bool destroyWindow) {
    Log::Debug("RE_Shutdown( destroyWindow = %i )", destroyWindow ? 1 : 0);
    for (const CommandEntry& command : rendererCommands) Cmd_RemoveCommand(command.name);

    if (tr.registered) {
        // Queued work may still use the images and buffers released below, so the render thread is
        // synchronised first.
        R_SyncRenderThread();
        R_ShutdownCinematics();
        R_ShutdownCubeProbes();
        for (int i = 0; i < ATTR_INDEX_MAX; i++) glDisableVertexAttribArray(i);
        // Keeps the cached attribute mask in step with GL. A stale mask would matter when the
        // window is kept, because glState then survives into the next run.
        glState.vertexAttribsState = 0;
        R_ShutdownImages();
        R_ShutdownVBOs();
        R_ShutdownFBOs();
        R_ShutdownVisTests();
    }
    if (freeTypeStarted) {
        R_DoneFreeType();
        freeTypeStarted = false;
    }
    materialSystem.Free();

    if (destroyWindow) {
        // The calls inside need a live context, and there is none if the window failed to open.
        if (GLimp_GetContext()) {
            GLSL_ShutdownPrograms();
            if (glConfig2.glCoreProfile && tr.vao) {
                glBindVertexArray(0);
                glDeleteVertexArrays(1, &tr.vao);
                tr.vao = 0;
            }
        }
        glConfigLogger.Debug("Shutting down OpenGL subsystem");
        if (ri.IN_Shutdown) ri.IN_Shutdown();
        // The render thread is stopped before GLimp_QuitVideo takes away the window and context it
        // works with.
        if (GLimp_RenderThreadExists()) {
            Log::Notice("Destroying renderer thread...");
            GLimp_ShutdownRenderThread();
        }
        Cmd_RemoveCommand("minimize");
        GLimp_QuitVideo();
        // Puts vidWidth back to 0, which tells the next InitOpenGL to open a new window.
        glConfig = {};
        glState = {};
    }
    // The frames live in the hunk, which the client may clear next: nothing may queue into them now.
    backEndData[0] = backEndData[1] = nullptr;
    // A second shutdown now skips the subsystem release instead of freeing things twice.
    tr.registered = false;
}

// Prints what the context offers and what is in use. It serves as a console command and is also
// called by R_Init, so it needs glConfig and glConfig2 to be filled in; some cvar pointers are
// tested for null before use.
void GfxInfo_f() {
    bool hardwareKnown = glConfig2.hardwareVendor != GLHardwareVendor::UNKNOWN;
    bool driverKnown = glConfig2.driverVendor != GLDriverVendor::UNKNOWN;
    Log::Notice("%sOpenGL hardware vendor: %s", Colored(hardwareKnown ? green : yellow),
                GetGLHardwareVendorName(glConfig2.hardwareVendor));
    Log::Notice("%sOpenGL driver vendor: %s", Colored(driverKnown ? green : yellow),
                GetGLDriverVendorName(glConfig2.driverVendor));
    Log::Notice("GL_VENDOR: %s", glConfig.vendor_string);
    Log::Notice("GL_RENDERER: %s", glConfig.renderer_string);
    Log::Notice("GL_VERSION: %s", glConfig.version_string);
    Log::Debug("GL_EXTENSIONS: %s", glConfig2.glExtensionsString);
    Log::Notice("GL_MAX_TEXTURE_SIZE: %d", glConfig.maxTextureSize);
    Log::Notice("GL_SHADING_LANGUAGE_VERSION: %s", glConfig2.shadingLanguageVersionString);
    Log::Notice("GL_MAX_VERTEX_UNIFORM_COMPONENTS %d", glConfig2.maxVertexUniforms);
    Log::Notice("GL_MAX_VERTEX_ATTRIBS %d", glConfig2.maxVertexAttribs);
    // These two limits belong to the older ARB program interface, so they are left out for a core
    // profile.
    if (!glConfig2.glCoreProfile) {
        Log::Notice("GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: %d", glConfig2.maxAluInstructions);
        Log::Notice("GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB: %d", glConfig2.maxTexIndirections);
    }
    if (glConfig2.drawBuffersAvailable) Log::Notice("GL_MAX_DRAW_BUFFERS: %d", glConfig2.maxDrawBuffers);
    if (glConfig2.textureAnisotropyAvailable) {
        Log::Notice("GL_TEXTURE_MAX_ANISOTROPY_EXT: %f", glConfig2.maxTextureAnisotropy);
    }
    Log::Notice("GL_MAX_RENDERBUFFER_SIZE: %d", glConfig2.maxRenderbufferSize);
    Log::Notice("GL_MAX_COLOR_ATTACHMENTS: %d", glConfig2.maxColorAttachments);
    Log::Notice("PIXELFORMAT: color(%d-bits)", glConfig.colorBits);
    Log::Notice("MODE: %d, %d x %d %s", r_mode ? r_mode->intValue : 0, glConfig.vidWidth, glConfig.vidHeight,
                r_fullscreen.Get() ? "fullscreen" : "windowed");
    if (r_glExtendedValidation && r_glExtendedValidation->intValue) {
        Log::Notice("Using OpenGL version %d.%d, requested: %d.%d, highest: %d.%d", glConfig2.glMajor,
                    glConfig2.glMinor, glConfig2.glRequestedMajor, glConfig2.glRequestedMinor, glConfig2.glHighestMajor,
                    glConfig2.glHighestMinor);
    } else {
        Log::Notice("Using OpenGL version %d.%d, requested: %d.%d", glConfig2.glMajor, glConfig2.glMinor,
                    glConfig2.glRequestedMajor, glConfig2.glRequestedMinor);
    }
    if (glConfig.driverType == GLDriverType::GLDRV_OPENGL3) {
        Log::Notice("%sUsing OpenGL 3.x context.", Colored(green));
        if (glConfig2.glCoreProfile) Log::Notice("%sUsing an OpenGL core profile.", Colored(green));
        else Log::Notice("%sUsing an OpenGL compatibility profile.", Colored(red));
        Log::Notice(glConfig2.glForwardCompatibleContext ? "OpenGL 3.x context is forward compatible."
                                                         : "OpenGL 3.x context is not forward compatible.");
    } else {
        Log::Notice("%sUsing OpenGL 2.x context.", Colored(red));
    }
    if (!glConfig2.glEnabledExtensionsString.empty()) {
        Log::Notice("%sUsing OpenGL extensions: %s", Colored(green), glConfig2.glEnabledExtensionsString);
    }
    if (!glConfig2.glMissingExtensionsString.empty()) {
        Log::Notice("%sMissing OpenGL extensions: %s", Colored(red), glConfig2.glMissingExtensionsString);
    }
    if (glConfig2.halfFloatVertexAvailable) Log::Notice("%sUsing half-float vertex format.", Colored(green));
    else Log::Notice("%sMissing half-float vertex format.", Colored(red));
    if (glConfig.hardwareType == GLHardwareType::GLHW_R300) Log::Notice("%sUsing ATI R300 approximations.", Colored(red));
    if (glConfig.textureCompression) Log::Notice("%sUsing S3TC (DXTC) texture compression.", Colored(green));

    if (!glConfig2.vboVertexSkinningAvailable) {
        Log::Notice("%sMissing GPU vertex skinning, models are not hardware-accelerated.", Colored(red));
    } else if (glConfig2.maxVertexSkinningBones > 232) {
        Log::Notice("%sUsing GPU vertex skinning with max %i bones in a single pass, models are hardware accelerated.",
                    Colored(green), glConfig2.maxVertexSkinningBones);
    } else {
        Log::Notice("%sUsing GPU vertex skinning with max %i bones in a single pass, some models may not be hardware "
                    "accelerated.", Colored(red), glConfig2.maxVertexSkinningBones);
    }

    // Three states, not a boolean: -1 is assumed support, 1 is confirmed, and anything else, such
    // as 0, is reported as absent.
    switch (glConfig2.textureRGBA16BlendAvailable) {
    case -1: Log::Notice("%sUsing GL_RGBA16 with GL_FRAMEBUFFER_BLEND (assumed to be available).", Colored(yellow)); break;
    case 1: Log::Notice("%sUsing GL_RGBA16 with GL_FRAMEBUFFER_BLEND.", Colored(green)); break;
    default: Log::Notice("%sMissing GL_RGBA16 with GL_FRAMEBUFFER_BLEND.", Colored(red)); break;
    }

    if (glConfig.smpActive) Log::Notice("Using dual processor acceleration.");
    if (r_finish && r_finish->intValue) Log::Notice("Forcing glFinish.");

    // This one test stands for the whole group: the other cvars are dereferenced unchecked, so
    // they must be registered whenever r_textureMode is.
    if (r_textureMode) {
        Log::Debug("texturemode: %s", r_textureMode->text);
        Log::Debug("picmip: %d", r_picMip->intValue);
        Log::Debug("imageMaxDimension: %d", r_imageMaxDimension->intValue);
        Log::Debug("ignoreMaterialMinDimension: %d", r_ignoreMaterialMinDimension->intValue);
        Log::Debug("ignoreMaterialMaxDimension: %d", r_ignoreMaterialMaxDimension->intValue);
        Log::Debug("replaceMaterialMinDimensionIfPresentWithMaxDimension: %d",
                   r_replaceMaterialMinDimensionIfPresentWithMaxDimension->intValue);
    }
}

namespace {

RendererExports exports;

void FillExports() {
    // Clearing first leaves any entry without an assignment below null, so a new member of
    // RendererExports has to be added here before a client can call it.
    exports = {};
    exports.Shutdown = RE_Shutdown;
    // BeginRegistration is the full start-up. The client calls it before loading assets, and
    // EndRegistration after them.
    exports.BeginRegistration = R_Init;
    exports.EndRegistration = RE_EndRegistration;
    exports.BeginFrame = RE_BeginFrame;
    exports.EndFrame = RE_EndFrame;
    exports.Finish = RE_Finish;
    exports.TakeVideoFrame = RE_TakeVideoFrame;
    exports.ClearScene = RE_ClearScene;
    exports.AddRefEntityToScene = RE_AddRefEntityToScene;
    exports.LightForPoint = R_LightForPoint;
    exports.AddPolyToScene = RE_AddPolyToScene;
    exports.AddPolysToScene = RE_AddPolysToScene;
    exports.AddLightToScene = RE_AddLightToScene;
    exports.AddAdditiveLightToScene = RE_AddAdditiveLightToScene;
    exports.RenderScene = RE_RenderScene;
    exports.RegisterVisTest = RE_RegisterVisTest;
    exports.AddVisTestToScene = RE_AddVisTestToScene;
    exports.CheckVisibility = RE_CheckVisibility;
    exports.UnregisterVisTest = RE_UnregisterVisTest;
    exports.SendBotDebugDrawCommands = RE_SendBotDebugDrawCommands;
    exports.RegisterSkin = RE_RegisterSkin;
    exports.RegisterShader = RE_RegisterShader;
    exports.RemapShader = R_RemapShader;
    exports.LoadDynamicShader = RE_LoadDynamicShader;
    exports.SetAltShaderTokens = RE_SetAltShaderTokens;
    exports.ShaderNameFromHandle = RE_ShaderNameFromHandle;
    exports.RegisterFont = RE_RegisterFont;
    exports.UnregisterFont = RE_UnregisterFont;
    exports.Glyph = RE_Glyph;
    exports.GlyphChar = RE_GlyphChar;
    exports.SetColor = RE_SetColor;
    exports.SetClipRegion = RE_SetClipRegion;
    exports.DrawStretchPic = RE_StretchPic;
    exports.DrawRotatedPic = RE_RotatedPic;
    exports.DrawStretchPicGradient = RE_StretchPicGradient;
    exports.Add2dPolys = RE_Add2dPolys;
    exports.Add2dPolysIndexed = RE_Add2dPolysIndexed;
    exports.ScissorEnable = RE_ScissorEnable;
    exports.ScissorSet = RE_ScissorSet;
    exports.SetMatrixTransform = RE_SetMatrixTransform;
    exports.ResetMatrixTransform = RE_ResetMatrixTransform;
    exports.SetColorGrading = RE_SetColorGrading;
    exports.GetTextureSize = RE_GetTextureSize;
    exports.GenerateTexture = RE_GenerateTexture;
    exports.RegisterModel = RE_RegisterModel;
    exports.LoadWorld = RE_LoadWorldMap;
    exports.SetWorldVisData = RE_SetWorldVisData;
    exports.ModelBounds = RE_ModelBounds;
    exports.LerpTag = RE_LerpTag;
    exports.MarkFragments = RE_MarkFragments;
    exports.BoneIndex = RE_BoneIndex;
    exports.RegisterAnimation = RE_RegisterAnimation;
    exports.CheckSkeleton = RE_CheckSkeleton;
    exports.BuildSkeleton = RE_BuildSkeleton;
    exports.BlendSkeleton = RE_BlendSkeleton;
    exports.AnimNumFrames = RE_AnimNumFrames;
    exports.AnimFrameRate = RE_AnimFrameRate;
    exports.GetEntityToken = RE_GetEntityToken;
    exports.inPVS = R_inPVS;
    exports.inPVVS = R_inPVVS;
}

} // namespace

// Returns null on a version mismatch or null imports, leaving ri and the table as they were. The
// imports are copied, so the caller's struct may go away afterwards. The result points to static
// storage: the caller must not free it, and a later call refills the same table.
RendererExports* GetRefAPI(int apiVersion, const RendererImports* imports) {
    if (apiVersion != REF_API_VERSION || !imports) return nullptr;
    ri = *imports;
    FillExports();
    return &exports;
}
