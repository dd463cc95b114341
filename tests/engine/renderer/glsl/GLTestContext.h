// A GL 4.5 core context on a private Xvfb server (Mesa llvmpipe) for the GLSL tests, with an
// RGBA32F framebuffer to draw into and read back. The server runs in its own process group,
// which the destructor ends. Header-only and test-local.
// TODO: moves to the renderer's GL test support in tests/support once that lands.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

namespace TestSupport {

// Construction can stop at any step, so a test must ask Ready() before it makes GL calls. The
// destructor copes with a half-built object by looking at each handle. The GL objects are public
// so that tests can bind them again.
class GLTestContext {
public:
    explicit GLTestContext(int width = 16, int height = 16) : width(width), height(height) {
        // Mesa's driver stays loaded to the end, so leak reports name its frames.
        for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            // RTLD_NODELETE keeps the library in memory through later dlclose calls. A driver that
            // is not installed only yields null, which is ignored.
            dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
        StartXvfb();
        if (display.empty()) return;
        // Both variables must be set before SDL_Init, which reads them to choose the driver and
        // the server. They stay set for the rest of the process.
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        // SDL applies these attributes when the window and context are made, so they have to come
        // before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        // The window may stay hidden because drawing goes to the framebuffer object and not to the
        // window.
        window = SDL_CreateWindow("glsl", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return;
        context = SDL_GL_CreateContext(window);
        if (!context) return;
        if (glewInit() != GLEW_OK) return;
        // glewInit can leave a GL error behind in a core context; this takes it away so that a
        // test's first error check does not find it.
        glGetError();
        CreateFramebuffer();
        ready = true;
    }
    ~GLTestContext() {
        // A framebuffer name exists only once the context does, so these deletes never run without
        // one. They must come before the context goes, and the context before its window.
        if (framebuffer) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &colorTexture);
            glDeleteVertexArrays(1, &vertexArray);
        }
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        // After a failed fork this is -1, and kill would then be aimed at process 1. The negative
        // number reaches the whole group, and waitpid keeps the ended server from staying a
        // zombie.
        if (server > 0) {
            kill(-server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    // A copy would delete the GL objects and end the server a second time.
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    bool Ready() const { return ready; }

    // The RGBA32F colour at a pixel of the framebuffer.
    std::vector<float> ReadPixel(int x, int y) {
        std::vector<float> pixel(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        return pixel;
    }
    // Also binds the framebuffer and resets the viewport, so a test can start drawing from here
    // whatever was bound before.
    void Clear(float r = 0, float g = 0, float b = 0, float a = 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    int width, height;
    GLuint framebuffer = 0;
    GLuint colorTexture = 0;
    GLuint depthBuffer = 0;
    GLuint vertexArray = 0;

private:
    // With -displayfd the server picks a free number itself and writes it to the pipe once it
    // accepts clients, so reading the number also waits for the server. On failure display stays
    // empty, and the constructor stops there.
    void StartXvfb() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        server = fork();
        if (server == 0) {
            // Done in the child and again in the parent, so that the group exists whichever of the
            // two runs first.
            setpgid(0, 0);
            close(pipeFds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string fd = std::to_string(pipeFds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp", nullptr);
            // Reached only if Xvfb could not be started. _exit leaves out the exit handlers
            // inherited from the test process.
            _exit(127);
        }
        // Without this the parent would hold the pipe open itself, and the read loop would wait
        // forever if the server died without writing a number.
        close(pipeFds[1]);
        if (server < 0) {
            close(pipeFds[0]);
            return;
        }
        setpgid(server, server);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (!number.empty()) display = ":" + number;
    }
    void CreateFramebuffer() {
        // A core profile draws only with a vertex array object bound, so this one stays bound for
        // the tests.
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenTextures(1, &colorTexture);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        // Float storage keeps values below 0 and above 1 unclamped, so a shader's results can be
        // read back as they are.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        // The default filter expects mipmaps, without which sampling this texture would not work.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
        glBindTexture(GL_TEXTURE_2D, 0);
        glViewport(0, 0, width, height);
    }

    pid_t server = -1;
    std::string display;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool ready = false;
};

} // namespace TestSupport
