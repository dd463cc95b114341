// Shared by the renderer library's own files only: the SDL window, the GL context and the render thread.
#pragma once

#include <string>

#include "renderer/gl/GL.h"

struct SDL_Window;

enum class rserr_t : int {
    RSERR_OK = 0,
    RSERR_RESTART = 1,        // restart SDL video and try again
    RSERR_INVALID_FULLSCREEN = 2,
    RSERR_INVALID_MODE = 3,
    RSERR_OPENGL_NOT_AVAILABLE = 4,
    RSERR_OPENGL_TOO_OLD = 5,
};

enum class glProfile : int { UNDEFINED = 0, COMPATIBILITY = 1, CORE = 2 };

struct ContextDescription {
    int major = 0;
    int minor = 0;
    glProfile profile = glProfile::UNDEFINED;
    int colorBits = 0;
};

bool operator==(const ContextDescription& a, const ContextDescription& b);
// "%d-bit OpenGL %d.%d %s".
std::string GLimp_ContextDescription(const ContextDescription& description);

struct vidmode_t {
    const char* description;
    int width, height;
    float pixelAspect;
};
constexpr int NUM_VIDEO_MODES = 20;
extern const vidmode_t r_vidModes[NUM_VIDEO_MODES];

// Result code as listed above; 4 and 5 are fatal errors and never return. A video system that does not
// start throws RSERR_OPENGL_NOT_AVAILABLE, so the renderer start fails instead of the engine.
rserr_t GLimp_StartVideo(int mode, bool fullscreen, bool bordered);
void GLimp_SetSwapInterval(int interval);
void GLimp_EndFrame();
void GLimp_DestroyWindow();
void GLimp_Minimize();
void R_ModeList_f();
// Quits the SDL video subsystem (window and context destroyed first).
void GLimp_QuitVideo();
SDL_Window* GLimp_GetWindow();
void* GLimp_GetContext();
// Makes the window's context current on the calling thread (null releases it).
void GLimp_MakeCurrent(bool acquire);
// A context sharing objects with the window's, for work on another thread; null when none can be made.
void* GLimp_CreateSharedContext();
void GLimp_DeleteSharedContext(void* context);
// Makes a shared context current on the calling thread (null releases it).
bool GLimp_MakeSharedContextCurrent(void* context);
// Fullscreen bit of the window's flags.
bool GLimp_WindowIsFullscreen();
bool GLimp_SetFullscreen(bool fullscreen, std::string& error);
void GLimp_SetBordered(bool bordered);
// Forgets the remembered highest and best validated contexts (tests start the renderer afresh).
void GLimp_ForgetValidatedContexts();

// The GL debug-output callback: filtered by r_glDebugMode and r_glDebugSeverity, logged as warnings.
void GLAPIENTRY GLimp_DebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                    const GLchar* message, const void* user);

// Vendor detection, extension loading and the workaround cvars.
struct GLVendorStrings {
    std::string vendor, renderer, version;
};
struct GLVendors {
    GLDriverVendor driver = GLDriverVendor::UNKNOWN;
    GLHardwareVendor hardware = GLHardwareVendor::UNKNOWN;
};
GLVendors GLimp_DetectVendors(const GLVendorStrings& strings);
// Whether the GL_VERSION text names a Mesa 24 release with broken bindless textures; the warning's three
// texts ("Mesa 24.", "1." or "2.", the digit) go into match.
bool GLimp_IsBuggyMesaBindless(const std::string& version, std::string& match);
void GLimp_DetectDriverAndExtensions();
void GLimp_LatchWorkarounds();
void GLimp_SetMesaEnvironment();
bool GLimp_IsHyperZBuggy(std::string& card);
// Flag bits of GLimp_LoadExtension.
enum : int { ExtFlag_REQUIRED = 1 << 1, ExtFlag_CORE = 1 << 2 };
bool GLimp_LoadExtension(int flags, bool available, const char* name, bool wanted);
// GLEW's flag counts only when the extension is in the context's list.
bool GLimp_ExtensionInList(const char* name);
bool GLimp_DebugOutputAvailable();

// Bones per skinning pass from the vertex-uniform count; skinning use from the cvar.
struct SkinningLimits {
    int bones;
    bool available;
};
SkinningLimits GLimp_SkinningLimits(int maxVertexUniforms, bool wanted);

// The render thread.
bool GLimp_SpawnRenderThread();
void GLimp_ShutdownRenderThread();
void GLimp_WakeRenderer(const void* data);
void GLimp_FrontEndSleep();
bool GLimp_RenderThreadExists();
bool GLimp_RenderThreadBusy();
