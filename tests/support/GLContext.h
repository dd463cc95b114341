// A hidden SDL window with an OpenGL 4.5 core context on a private X server, for tests that call GL
// directly. Link gl_test_support to use it.
#pragma once

#include <memory>
#include <string>

#include "TempDir.h"
#include "XServer.h"

struct SDL_Window;

namespace TestSupport {

class GLContext {
public:
    // Starts an X server, points DISPLAY at it, creates the window and context and loads GLEW.
    // Ok() is false (and Error() says why) when any step fails.
    explicit GLContext(int width = 64, int height = 64);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool Ok() const { return error.empty(); }
    const std::string& Error() const { return error; }
    SDL_Window* Window() const { return window; }
    const XServer& Server() const { return *server; }

    // Reads one RGBA pixel from the back buffer (before any swap).
    void ReadPixel(int x, int y, unsigned char rgba[4]) const;

private:
    std::unique_ptr<XServer> server;
    TempDir shaderCache;
    SDL_Window* window = nullptr;
    void* context = nullptr;
    std::string error;
};

// The environment a child process needs to draw on the given X server with llvmpipe and a private
// shader cache: DISPLAY, MESA_SHADER_CACHE_DIR, SDL_VIDEODRIVER and XDG_RUNTIME_DIR.
void SetDrawingEnvironment(const XServer& server, const std::string& shaderCacheDir);

} // namespace TestSupport
