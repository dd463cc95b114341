// Shared by the tessellator's GL tests: one renderer started through its interface tables on a
// private X server, over script shaders and images written into a directory pak, with the GLSL
// programs built, and helpers that draw screen-space quads and probe pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "assets/image/ImagePaks.h"
#include "GLContext.h"
#include "TempDir.h"
#include "TestImports.h"
#include "XServer.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "renderer/Renderer.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/tess/tr_tess.h"

namespace TessTest {

// Raw RGBA texels of a small picture, row 0 first.
using Texels = std::vector<byte>;

inline Texels Solid(int width, int height, byte r, byte g, byte b, byte a = 255) {
    Texels t;
    for (int i = 0; i < width * height; i++) t.insert(t.end(), {r, g, b, a});
    return t;
}

class TessGL : public ::testing::Test {
protected:
    // The files of the pak: scripts and, as raw texels with their size, PNG pictures.
    struct Picture {
        Texels texels;
        int width, height;
    };
    static void StartRenderer(const std::map<std::string, std::string>& scripts, const std::map<std::string, Picture>& pictures) {
        server = new TestSupport::XServer();
        cache = new TestSupport::TempDir();
        paks = new ImageTest::Paks();
        if (!server->Running()) return;
        TestSupport::SetDrawingEnvironment(*server, cache->Path());
        Com_InitHunkMemory();
        for (const auto& [name, data] : scripts) paks->Write(0, name, data);
        for (const auto& [name, picture] : pictures) {
            paks->Write(0, name, ImageTest::Convert(paks->Root(), picture.texels, picture.width, picture.height, "", "p.png"));
        }
        paks->Load(1);
        Cvar_Set("r_fullscreen", "0");
        Cvar_Set("r_mode", "3");
        Cvar_Set("r_glslCache", "0");   // no program binaries beside the test
        static const RendererImports imports = RendererTest::Imports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        started = re && re->BeginRegistration(&config, &capabilities);
        if (!started) return;
        GLSL_InitPrograms(GLSL_FeaturesFromConfig(glConfig, glConfig2, glState.tileStep), false);
        width = glConfig.vidWidth;
        height = glConfig.vidHeight;
    }
    static void TearDownTestSuite() {
        if (re && started) re->Shutdown(true);
        Com_ShutdownHunkMemory();
        delete paks;
        delete cache;
        delete server;
    }
    void SetUp() override {
        ASSERT_TRUE(server->Running()) << server->Error();
        ASSERT_TRUE(started);
    }

    // Back to the window's 2D projection, cleared to the colour, at that scene time.
    static void Begin2D(float time, float r = 0, float g = 0, float b = 0) {
        backEnd.projection2D = true;
        backEnd.currentEntity = nullptr;
        backEnd.refdef.floatTime = time;
        backEnd.orientation = {};
        backEnd.orientation.transformMatrix = Matrix4Identity();
        GL_Viewport(0, 0, width, height);
        GL_Scissor(0, 0, width, height);
        GL_LoadProjectionMatrix(Matrix4Orthographic(0, float(width), float(height), 0, 0, 1));
        GL_LoadModelViewMatrix(Matrix4Identity());
        GL_State(GLS_DEPTHMASK_TRUE);
        GL_ClearColor(r, g, b);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A quad of window pixels (y downwards) through the shader: s runs right, t down.
    static void Quad(int shader, float x, float y, float w, float h, const float color[4] = nullptr) {
        static const float white[4] = {1, 1, 1, 1};
        const Vec4f corners[4] = {{x, y, 0, 1}, {x + w, y, 0, 1}, {x + w, y + h, 0, 1}, {x, y + h, 0, 1}};
        Tess_Begin(Tess_StageIteratorColor, R_GetShaderByHandle(shader), nullptr, false, -1, 0, false);
        Tess_AddQuadStampExt2(corners, color ? color : white);
        Tess_End();
    }
    // The colour at a window pixel (y downwards), 0..1.
    static std::array<float, 4> Probe(int x, int y) {
        glFinish();
        uint8_t rgba[4] = {};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
    }
    static void ExpectColor(std::array<float, 4> got, std::array<float, 3> expected, const std::string& what) {
        for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], expected[i], 3.0f / 255.0f) << what << ", channel " << i;
    }
    // A float uniform (up to 4 components) of the program the last draw left bound; empty when that
    // program has no such active uniform.
    static std::vector<float> BoundUniform(const char* name) {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        GLint location = program ? glGetUniformLocation(GLuint(program), name) : -1;
        if (location < 0) return {};
        std::vector<float> value(4, 0.0f);
        glGetUniformfv(GLuint(program), location, value.data());
        return value;
    }
    static int Shader(const char* name) {
        int handle = RE_RegisterShader(name, RSF_NOMIP);
        EXPECT_GT(handle, 0) << name;
        return handle;
    }

    static inline TestSupport::XServer* server = nullptr;
    static inline TestSupport::TempDir* cache = nullptr;
    static inline ImageTest::Paks* paks = nullptr;
    static inline RendererExports* re = nullptr;
    static inline bool started = false;
    static inline GLConfig config{};
    static inline GLCapabilities capabilities{};
    static inline int width = 0, height = 0;
};

} // namespace TessTest
