// The renderer exports that reach images through shaders: a shader's base image size, and generated textures.
#include <vector>

#include <gtest/gtest.h>

#include "ShaderGL.h"

namespace {

using ShaderTest::Shaders;

TEST_F(Shaders, GeneratedTexturesGetShadersAndTheirSize) {
    Start({});
    TestSupport::CapturedLog log;
    EXPECT_EQ(RE_GenerateTexture(nullptr, 0, 4), 0);
    EXPECT_TRUE(log.Contains("RE_GenerateTexture: image size 0x4 is 0"));
    EXPECT_EQ(RE_GenerateTexture(nullptr, -2, 4), 0);

    std::vector<unsigned char> pixels(3 * 5 * 4, 200);
    int first = RE_GenerateTexture(pixels.data(), 3, 5);
    int second = RE_GenerateTexture(pixels.data(), 3, 5);
    ASSERT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_STREQ(RE_ShaderNameFromHandle(first), "rocket0");
    EXPECT_STREQ(RE_ShaderNameFromHandle(second), "rocket1");

    int width = 0, height = 0;
    RE_GetTextureSize(first, &width, &height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 5);
    RE_GetTextureSize(first, nullptr, &height);

    // A script shader's size is its first stage's image.
    int wall = RE_RegisterShader("textures/wall", 0);
    ASSERT_GT(wall, 0);
    RE_GetTextureSize(wall, &width, &height);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
}

} // namespace
