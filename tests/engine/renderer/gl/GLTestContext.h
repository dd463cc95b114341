// The GL test context with an RGBA32F framebuffer to draw into and read back, for the GLSL tests.
// Header-only and test-local.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "GLContext.h"

namespace TestSupport {

// Construction loads the driver, opens the context, then builds a float colour texture and a depth
// buffer behind one framebuffer. It stops early when the context is not Ok, so a caller must check
// Ready() before drawing and can take the reason from Error(). Clear() binds the framebuffer and
// resets the viewport, while ReadPixel() reads from whatever framebuffer is bound at that moment.
class GLTestContext {
public:
    explicit GLTestContext(int width = 16, int height = 16) : width(width), height(height) {
        // Mesa's driver stays loaded to the end, so leak reports can name its frames.
        for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            // The result is not checked: a library that cannot be loaded is passed over and
            // construction goes on.
            dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
        context = std::make_unique<GLContext>(width, height);
        if (!context->Ok()) return;
        CreateFramebuffer();
        ready = true;
    }
    ~GLTestContext() {
        // The names are non-zero only after CreateFramebuffer() ran, so a failed context makes no
        // GL calls here. The context member is destroyed after this body, so it still exists for
        // the deletes.
        if (framebuffer) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &colorTexture);
            glDeleteRenderbuffers(1, &depthBuffer);
            glDeleteVertexArrays(1, &vertexArray);
        }
    }
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    bool Ready() const { return ready; }
    std::string Error() const { return context->Error(); }

    // The RGBA32F colour at a pixel of the framebuffer.
    std::vector<float> ReadPixel(int x, int y) {
        std::vector<float> pixel(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        return pixel;
    }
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
    void CreateFramebuffer() {
        // A core profile refuses to draw without a bound vertex array, so this one stays bound.
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenTextures(1, &colorTexture);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        // The texture has only level 0. The default minifying filter expects mipmaps and would
        // leave it incomplete for sampling.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
        // Unbound so that a later draw does not sample the texture it renders into.
        glBindTexture(GL_TEXTURE_2D, 0);
        glViewport(0, 0, width, height);
    }

    std::unique_ptr<GLContext> context;
    bool ready = false;
};

} // namespace TestSupport
