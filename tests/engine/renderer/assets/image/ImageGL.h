// Shared by the image tests that upload: a GL context on a private X server, the renderer's facts
// filled from it, and the hunk the image records come from. Binding goes through the renderer's
// own state cache.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "GLContext.h"
#include "ImagePaks.h"
#include "framework/Hunk.h"
#include "renderer/frame/Frame.h"

namespace ImageTest {

class GLImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool hunk = [] {
            Com_InitHunkMemory();
            R_Register();
            return true;
        }();
        (void)hunk;
    }
    void SetUp() override {
        ASSERT_TRUE(gl.Ok()) << gl.Error();
        glConfig.vidWidth = 1920;
        glConfig.vidHeight = 1080;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glConfig.maxTextureSize);
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &glConfig2.maxCubeMapTextureSize);
        glConfig2.textureFloatAvailable = true;
        glConfig2.textureRGAvailable = true;
        glConfig2.textureIntegerAvailable = true;
        glConfig2.textureCompressionRGTCAvailable = true;
        glConfig2.textureRGBA16BlendAvailable = 1;
        tr.currenttextures.assign(16, 0);
        glState.currenttmu = 0;
        R_InitImages();
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        R_ShutdownImages();
        FS::PakPath::ClearPaks();
        Hunk_Clear();
    }

    // Level 0 of the bound texture as RGBA bytes.
    static std::vector<byte> ReadBack(const Image* image, GLenum target = 0, int level = 0) {
        glBindTexture(image->type, image->texnum);
        GLint w = 0, h = 0;
        GLenum face = target ? target : image->type;
        glGetTexLevelParameteriv(face, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(face, level, GL_TEXTURE_HEIGHT, &h);
        std::vector<byte> texels(static_cast<size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(face, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(image->type, 0);
        return texels;
    }

    TestSupport::GLContext gl;
    Paks paks;
};

} // namespace ImageTest
