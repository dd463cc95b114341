// Stage keywords as scripts in a directory pak: the keyword tables, texture modifiers and their arguments,
// the image keywords, the blend and depth-write rules and image names too long to load.
#include <gtest/gtest.h>

#include "ShaderGL.h"
#include "framework/Cvar.h"

namespace {

using ShaderTest::Shaders;

// Feeds stage scripts through a directory pak and checks the shader records that come out. Each
// test writes its scripts and images with Start, looks the shaders up by name, then reads stage
// fields, expressions and state bits directly. A stage that cannot be built shows up as
// defaultShader on the whole shader, usually with a captured log line naming it. The later tests
// compare complete state bits and try image names over the length limit.
TEST_F(Shaders, StageKeywords) {
    TestSupport::CapturedLog log;
    // Set before any script is parsed, because it changes what alphaFunc GT0 turns into; the end
    // of the test sets it back.
    r_dpBlend.Set(true);
    Start({{"scripts/stage.shader",
            "s/mods\n{\n{\nmap textures/wall\ntcMod turb 1 2 3 4\ntcMod transform 1 2 3 4 5 6\n"
            "tcMod stretch sawtooth 0 1 0 2\nscroll time * 2, 0.5\n}\n}\n"
            "s/mods2\n{\n{\nmap textures/wall\ntcMod rotate 30\ntcMod scroll 1 2\ntcMod scale 3 4\n"
            "tcMod entityTranslate\n}\n}\n"
            "s/badMod\n{\n{\nmap textures/wall\ntcMod scale 1\n}\n}\n"
            "s/gens\n{\n{\nmap textures/wall\nred 0.5\nalpha parm3\nalphaFunc GT0\nmaskColor\nwireFrame\n"
            "depthFade 0\nblendFunc blend\n}\n}\n"
            "s/colour\n{\n{\nclampmap textures/clamped\ncolor 1, 0.5, 0.25, 1\nnormalScale 2 3\n"
            "normalFormat X -Y Z\nalphaTest 0.5\nif 0\n}\n}\n"
            "s/anim\n{\n{\nanimMap 4 textures/wall textures/wall textures/wall\n}\n}\n"
            "s/animMissing\n{\n{\nanimMap 4 textures/wall textures/none\n}\n}\n"
            "s/video\n{\n{\nvideoMap intro.roq\n}\n}\n"
            "s/aliases\n{\n{\nmap $whiteimage\n}\n{\nmap _white\nblendFunc add\n}\n{\nmap *white\n"
            "blendFunc add\n}\n{\nmap $black\nblendFunc add\n}\n{\nmap $flat\nblendFunc add\n}\n}\n"
            "s/oneLine\n{\n{ map textures/wall }\n}\n"},
           {"textures/clamped.png", ImageTest::Convert(paks.Root(), ImageTest::Picture(2, 2, true), 2, 2, "", "c.png")}});

    shader_t* mods = Find("s/mods");
    ASSERT_EQ(StageCount(mods), 1);
    const textureBundle_t& b = mods->stages[0].bundle[0];
    ASSERT_EQ(b.numTexMods, 4u);
    // turb takes four plain numbers and no wave name, so func stays GF_NONE and the fourth number,
    // 4, is the frequency.
    EXPECT_EQ(b.texMods[0].type, TMOD_TURBULENT);
    EXPECT_EQ(b.texMods[0].wave.func, GF_NONE);
    EXPECT_EQ(b.texMods[0].wave.frequency, 4.0f);
    EXPECT_EQ(b.texMods[1].type, TMOD_TRANSFORM);
    // The six arguments land in pairs: 1 2 at elements 0 and 1, 3 4 at 4 and 5, and the
    // translation 5 6 at 12 and 13. The remaining elements keep their identity values.
    const float expected[16] = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(b.texMods[1].matrix[i], expected[i]) << i;
    EXPECT_EQ(b.texMods[2].type, TMOD_STRETCH);
    EXPECT_EQ(b.texMods[2].wave.func, GF_SAWTOOTH);
    // The bare scroll keyword takes two expressions and gives TMOD_SCROLL2, unlike tcMod scroll
    // with its plain numbers, which gives TMOD_SCROLL below. "time * 2" counts as three ops: two
    // operands and the operator.
    EXPECT_EQ(b.texMods[3].type, TMOD_SCROLL2);
    EXPECT_EQ(b.texMods[3].sExp.numOps, 3);
    EXPECT_EQ(R_EvalExpression(b.texMods[3].tExp, 0.0f), 0.5f);

    shader_t* mods2 = Find("s/mods2");
    const texModInfo_t* m = mods2->stages[0].bundle[0].texMods;
    ASSERT_EQ(mods2->stages[0].bundle[0].numTexMods, 4u);
    EXPECT_EQ(m[0].type, TMOD_ROTATE);
    EXPECT_EQ(m[0].rotateSpeed, 30.0f);
    EXPECT_EQ(m[1].type, TMOD_SCROLL);
    EXPECT_EQ(m[1].scroll[1], 2.0f);
    EXPECT_EQ(m[2].type, TMOD_SCALE);
    EXPECT_EQ(m[2].scale[0], 3.0f);
    EXPECT_EQ(m[3].type, TMOD_ENTITY_TRANSLATE);

    // One scale argument instead of two fails the whole shader, not just the modifier.
    EXPECT_TRUE(Find("s/badMod")->defaultShader);
    EXPECT_TRUE(log.Contains("missing scale parms in shader 's/badMod'"));

    const shaderStage_t& gens = Find("s/gens")->stages[0];
    // Setting red alone is enough to switch the stage to custom colours, and alpha does the same
    // for alphaGen.
    EXPECT_EQ(gens.rgbGen, CGEN_CUSTOM_RGBs);
    EXPECT_EQ(gens.alphaGen, AGEN_CUSTOM);
    EXPECT_EQ(R_EvalExpression(gens.redExp, 0.0f), 0.5f);
    EXPECT_EQ(gens.stateBits & GLS_ATEST_BITS, uint32_t(GLS_ATEST_GE_128));   // r_dpBlend turns GT0 into GE128
    // maskColor blocks red, green and blue but leaves alpha writable.
    EXPECT_EQ(gens.stateBits & GLS_COLORMASK_BITS, uint32_t(GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE));
    EXPECT_TRUE(gens.stateBits & GLS_POLYMODE_LINE);
    EXPECT_FALSE(gens.stateBits & GLS_DEPTHMASK_TRUE);
    EXPECT_TRUE(gens.hasDepthFade);
    // A depthFade of 0 is replaced by 1 with a warning, so the fade stays on.
    EXPECT_EQ(gens.depthFadeValue, 1.0f);
    EXPECT_TRUE(log.Contains("depthFade parameter <= 0 in 's/gens'"));

    const shaderStage_t& colour = Find("s/colour")->stages[0];
    // color fills all four channel expressions, which is why alphaGen is custom although the stage
    // has no alpha keyword.
    EXPECT_EQ(colour.alphaGen, AGEN_CUSTOM);
    EXPECT_EQ(R_EvalExpression(colour.blueExp, 0.0f), 0.25f);
    EXPECT_EQ(colour.bundle[0].image[0]->wrapType, (wrapType_t{WT_CLAMP, WT_CLAMP}));
    EXPECT_EQ(colour.normalScale[0], 2.0f);
    EXPECT_EQ(colour.normalScale[1], 3.0f);
    // normalScale was given only two numbers; the third component is then 1.
    EXPECT_EQ(colour.normalScale[2], 1.0f);
    EXPECT_EQ(colour.normalFormat[1], -1);
    EXPECT_EQ(R_EvalExpression(colour.alphaTestExp, 0.0f), 0.5f);
    // The second argument differs from the expected value here, as it does in the calls above, so
    // a result that merely echoed it would fail.
    EXPECT_EQ(R_EvalExpression(colour.ifExp, 1.0f), 0.0f);

    const textureBundle_t& anim = Find("s/anim")->stages[0].bundle[0];
    // The leading 4 is the animation speed, not a count. The frames are counted by the names that
    // follow, and repeating an image still adds a frame.
    EXPECT_EQ(anim.numImages, 3);
    EXPECT_EQ(anim.imageAnimationSpeed, 4.0f);
    // One missing frame is enough to fail the shader, even though the first frame loads.
    EXPECT_TRUE(Find("s/animMissing")->defaultShader);

    const textureBundle_t& video = Find("s/video")->stages[0].bundle[0];
    EXPECT_TRUE(video.isVideoMap);
    EXPECT_EQ(video.numImages, 1);

    shader_t* aliases = Find("s/aliases");
    ASSERT_EQ(StageCount(aliases), 5);
    // $whiteimage, _white and *white are three spellings of the same built-in image, so the
    // pointers must be equal.
    for (int i = 0; i < 3; i++) EXPECT_EQ(aliases->stages[i].bundle[0].image[0], builtinImages.whiteImage) << i;
    EXPECT_EQ(aliases->stages[3].bundle[0].image[0], builtinImages.blackImage);
    EXPECT_EQ(aliases->stages[4].bundle[0].image[0], builtinImages.flatImage);

    shader_t* oneLine = Find("s/oneLine");
    EXPECT_FALSE(oneLine->defaultShader);
    EXPECT_EQ(StageCount(oneLine), 1);
    r_dpBlend.Set(false);
}

TEST_F(Shaders, BlendAndDepthWriteRules) {
    // The body is placed verbatim after the stage's map line. The state bits are compared whole,
    // so an unexpected extra bit fails the case too.
    struct Case {
        const char* body;
        uint32_t stateBits;   // of the finished 2D shader's stage (2D shaders keep their depth writes)
    };
    const uint32_t depth = GLS_DEPTHMASK_TRUE, add = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
    // GL_ONE GL_ZERO means no blending and leaves no blend bits. Written out, it keeps the depth
    // write even with a maskDepth after it, while maskDepth without a blendFunc removes it. A real
    // blend drops the depth write unless depthWrite is present, on either side of the blendFunc.
    const Case cases[] = {
        {"blendFunc GL_ONE GL_ZERO\nmaskDepth", depth},
        {"blendFunc GL_ONE, GL_ZERO", depth},
        {"blendFunc add", add},
        {"depthWrite\nblendFunc add", add | depth},
        {"blendFunc add\ndepthWrite", add | depth},
        {"blendFunc GL_DST_COLOR GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"blendFunc GL_NONSENSE GL_ZERO", depth},   // the unknown factor becomes GL_ONE
        {"blendFunc none", GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE},
        {"blendFunc blend\nalphaFunc LT128\ndepthFunc equal", GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA |
                                                            GLS_ATEST_LT_128 | GLS_DEPTHFUNC_EQUAL},
        {"maskAlpha\nmaskDepth", GLS_ALPHAMASK_FALSE},
    };
    std::string script;
    for (size_t i = 0; i < std::size(cases); i++) {
        script += "b/" + std::to_string(i) + "\n{\n{\nmap textures/wall\n" + cases[i].body + "\n}\n}\n";
    }
    Start({{"scripts/blend.shader", script}});
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].body);
        // The index that named the shader in the script also picks the expected bits, so both
        // loops must walk the table alike.
        shader_t* s = R_GetShaderByHandle(RE_RegisterShader(("b/" + std::to_string(i)).c_str(), 0));
        ASSERT_EQ(StageCount(s), 1);
        EXPECT_EQ(s->stages[0].stateBits, cases[i].stateBits);
    }
}

TEST_F(Shaders, ImageNamesTooLongForAnImageRecordFailTheirStage) {
    TestSupport::CapturedLog log;
    // 9 + 60 = 69 characters, over the limit of 63. The image file does exist under this name, so
    // the length alone causes the failures.
    const std::string longName = "textures/" + std::string(60, 'y');
    Start({{"scripts/long.shader", "n/map\n{\n{\nmap " + longName + "\n}\n}\n"
                                   "n/anim\n{\n{\nanimMap 1 textures/wall " + longName + "\n}\n}\n"
                                   "n/clamp\n{\n{\nclampmap " + longName + "\n}\n}\n"
                                   "n/sky\n{\nskyParms " + longName + " 0 -\n}\n"},
           {longName + ".png", ImageTest::Convert(paks.Root(), ImageTest::Picture(2, 2, true), 2, 2, "", "l.png")}});
    for (const char* name : {"n/map", "n/anim", "n/clamp"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Find(name)->defaultShader);
        EXPECT_TRUE(log.Contains("image name '" + longName + "' in shader '" + name + "' is longer than 63 characters"));
    }
    // A sky box with such a name does not go the way of the stages above: the outer box falls back
    // to the black cube image.
    EXPECT_EQ(Find("n/sky")->skyOuterBox, builtinImages.blackCubeImage);
}

} // namespace
