/*
 * Builds a GL context in steps that each need the one before: X server, environment, SDL video,
 * window, context, GLEW. The first failure stores its reason in error and ends the constructor, so
 * later members stay null and the destructor checks them.
 */
#include "GLContext.h"

#include <GL/glew.h>
#include <SDL.h>
#include <cstdlib>

namespace TestSupport {

void SetDrawingEnvironment(const XServer& server, const std::string& shaderCacheDir) {
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("MESA_SHADER_CACHE_DIR", shaderCacheDir.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", shaderCacheDir.c_str(), 1);
}

GLContext::GLContext(int width, int height) : server(std::make_unique<XServer>()) {
    if (!server->Running()) {
        error = server->Error();
        return;
    }
    // Must come before SDL starts its video part, which reads SDL_VIDEODRIVER and DISPLAY at that
    // point.
    SetDrawingEnvironment(*server, shaderCache.Path());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("SDL_InitSubSystem: ") + SDL_GetError();
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return;
    }
    context = SDL_GL_CreateContext(window);
    if (!context) {
        error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return;
    }
    GLenum result = glewInit();
    // GLEW reports the missing GLX display only after it has loaded the GL functions, so they can
    // be used despite this result.
    if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) {
        error = std::string("glewInit: ") + reinterpret_cast<const char*>(glewGetErrorString(result));
        return;
    }
    glGetError(); // GLEW's probing may leave an error behind
}

// The server member is destroyed after this body, so SDL closes its connection while the X server
// is still running.
GLContext::~GLContext() {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

void GLContext::ReadPixel(int x, int y, unsigned char rgba[4]) const {
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

} // namespace TestSupport
