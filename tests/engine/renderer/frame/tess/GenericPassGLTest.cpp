// Screen-space quads drawn through script shaders by the generic 2D pass: blend modes, colour
// generators, the alpha test and texture modifiers, probed at chosen pixels.
#include "TessGL.h"

namespace {

using TessTest::Solid;
using TessTest::Texels;

// 2x2: red, green on the first row; blue, white on the second.
Texels Quadrants() {
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
}

// The renderer is started once for the suite, so a change to a parsed shader's stage lasts into
// later tests unless it is undone. A test sets the scene time and background with Begin2D, draws
// with Quad and reads single pixels back with Probe.
class GenericPass : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        // The white texture lets a stage's generated colour through unchanged, and nearest
        // filtering keeps texel edges sharp, so a probe reads exactly one texel.
        StartRenderer({{"scripts/test.shader",
                        "gui/constant\n{\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0.5 0.25 1 )\n\t}\n}\n"
                        "gui/opaqueBlue\n{\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 0 0 1 )\n\t}\n}\n"
                        "gui/addRed\n{\n\t{\n\t\tmap textures/white.png\n\t\tblendFunc GL_ONE GL_ONE\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
                        "gui/filterHalf\n{\n\t{\n\t\tmap textures/white.png\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t\trgbGen const ( 0.5 0.5 0.5 )\n\t}\n}\n"
                        "gui/wave\n{\n\t{\n\t\tmap textures/white.png\n\t\trgbGen wave sin 0.5 0.5 0 1\n\t}\n}\n"
                        "gui/alphaTest\n{\n\t{\n\t\tmap textures/halfalpha.png\n\t\talphaFunc GE128\n\t\tnearest\n\t}\n}\n"
                        "gui/quadrants\n{\n\t{\n\t\tmap textures/quadrants.png\n\t\tnearest\n\t}\n}\n"
                        "gui/scroll\n{\n\t{\n\t\tmap textures/quadrants.png\n\t\tnearest\n\t\ttcMod scroll 0.5 0\n\t}\n}\n"
                        "gui/rotate\n{\n\t{\n\t\tmap textures/quadrants.png\n\t\tnearest\n\t\ttcMod rotate 90\n\t}\n}\n"
                        "gui/transform\n{\n\t{\n\t\tmap textures/quadrants.png\n\t\tnearest\n\t\ttcMod transform 1 0 0 1 0.5 0.5\n\t}\n}\n"
                        "gui/turb\n{\n\t{\n\t\tmap textures/quadrants.png\n\t\tnearest\n\t\ttcMod turb 0 1 0 1\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}},
                       {"textures/halfalpha.png", {{255, 255, 0, 0, 255, 255, 0, 255}, 2, 1}},
                       {"textures/quadrants.png", {Quadrants(), 2, 2}}});
    }
    // The first texture modifier of the shader's first stage, with its parameters.
    static texModInfo_t& Modifier(int handle) {
        // The reference points into the registered shader, so writing through it changes what the
        // next Quad draws. The shader must have exactly one tcMod line.
        textureBundle_t& bundle = R_GetShaderByHandle(handle)->stages[0].bundle[0];
        EXPECT_EQ(bundle.numTexMods, 1u);
        return bundle.texMods[0];
    }
};

TEST_F(GenericPass, BlendModesAndConstantColours) {
    Begin2D(0);
    Quad(Shader("gui/constant"), 0, 0, 32, 32);
    Quad(Shader("gui/opaqueBlue"), 40, 0, 32, 32);
    // Drawn on the same place as the blue quad, so the order matters: (1, 0, 0) + (0, 0, 1) gives
    // (1, 0, 1).
    Quad(Shader("gui/addRed"), 40, 0, 32, 32);
    Quad(Shader("gui/constant"), 80, 0, 32, 32);
    // Multiplies what is already there by 0.5: (0.5, 0.25, 1) becomes (0.25, 0.125, 0.5).
    Quad(Shader("gui/filterHalf"), 80, 0, 32, 32);
    ExpectColor(Probe(16, 16), {0.5f, 0.25f, 1}, "constant colour");
    ExpectColor(Probe(56, 16), {1, 0, 1}, "added red over blue");
    ExpectColor(Probe(96, 16), {0.25f, 0.125f, 0.5f}, "filter halves the colour below");
    ExpectColor(Probe(120, 16), {0, 0, 0}, "outside every quad");
}

TEST_F(GenericPass, WaveColourFollowsTheSceneTime) {
    int wave = Shader("gui/wave");
    // The wave is 0.5 + 0.5 * sin of one turn per second: a quarter turn gives 1, three quarters
    // give 0. Time 1.125 wraps to an eighth of a turn, entry 128 of the sine table, about 0.85.
    struct Case {
        float time, expected;
    } cases[] = {{0.0f, 0.5f}, {0.25f, 1.0f}, {0.75f, 0.0f}, {1.125f, 0.5f + 0.5f * tr.sinTable[128]}};
    for (const Case& c : cases) {
        // The green background matches none of the expected greys, so a quad that was not drawn
        // fails the probe.
        Begin2D(c.time, 0, 1, 0);
        Quad(wave, 0, 0, 16, 16);
        ExpectColor(Probe(8, 8), {c.expected, c.expected, c.expected}, "time " + std::to_string(c.time));
    }
}

TEST_F(GenericPass, AlphaTestKeepsOnlyOpaqueTexels) {
    // Both texels are yellow and differ only in alpha, 0 on the left and 255 on the right. Where
    // the left one is discarded, the blue background stays visible.
    Begin2D(0, 0, 0, 1);
    Quad(Shader("gui/alphaTest"), 0, 0, 64, 16);
    ExpectColor(Probe(8, 8), {0, 0, 1}, "transparent half discarded");
    ExpectColor(Probe(56, 8), {1, 1, 0}, "opaque half drawn");
}

TEST_F(GenericPass, TextureModifiersMoveTheTexture) {
    // Without modifiers: quadrant (s, t) shows red, green / blue, white.
    Begin2D(0);
    // Each texel covers 32 x 32 pixels, so the probe at (16, 16) samples the texture at (0.25,
    // 0.25).
    Quad(Shader("gui/quadrants"), 0, 0, 64, 64);
    ExpectColor(Probe(16, 16), {1, 0, 0}, "top left");
    ExpectColor(Probe(48, 16), {0, 1, 0}, "top right");
    ExpectColor(Probe(16, 48), {0, 0, 1}, "bottom left");

    int scroll = Shader("gui/scroll");
    // The parameters are written straight into the parsed stages, so the expected colours below
    // rest on these values and not on how the script lines were read.
    Modifier(scroll).scroll[0] = 0.5f;
    int rotate = Shader("gui/rotate");
    Modifier(rotate).rotateSpeed = 90;
    int transform = Shader("gui/transform");
    // Column-major: the shift sits in elements 12 and 13 and moves (0.25, 0.25) to (0.75, 0.75),
    // the white texel.
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    std::copy(shift, shift + 16, Modifier(transform).matrix);
    int turb = Shader("gui/turb");
    Modifier(turb).wave = {1, 0, 4, 0, 0};

    // For the scroll at half a texture per second, s = 0.25 becomes 0.75 after one second, the
    // green texel, and 1.25 after two, which wraps back to red.
    struct Case {
        int shader;
        float time;
        std::array<float, 3> topLeft;
        const char* what;
    } cases[] = {
        {scroll, 0.0f, {1, 0, 0}, "scroll at time 0"},
        {scroll, 1.0f, {0, 1, 0}, "scroll by half the texture after a second"},
        {scroll, 2.0f, {1, 0, 0}, "scroll wraps after two seconds"},
        // -90 degrees about the centre: (0.25, 0.25) samples (0.25, 0.75).
        {rotate, 1.0f, {0, 0, 1}, "rotate a quarter turn"},
        {transform, 0.0f, {1, 1, 1}, "transform shifts by half in s and t"},
        // Scale in t by 1 + sin(0.25): (0.25, 0.25) samples t = 0.31, still the first row; s is kept.
        {turb, 0.0f, {1, 0, 0}, "turbulence keeps the first texel"},
    };
    for (const Case& c : cases) {
        Begin2D(c.time);
        Quad(c.shader, 0, 0, 64, 64);
        ExpectColor(Probe(16, 16), c.topLeft, c.what);
    }
}

TEST_F(GenericPass, InstantQuadDrawsTheUnitQuadScaledIntoPlace) {
    Begin2D(0);
    GLShader_generic2D* program = gl_generic2DShader;
    ASSERT_NE(program, nullptr);
    // No script shader is involved here, so the test sets the GL state, the program and its
    // uniforms by hand before drawing.
    GL_State(GLS_DEPTHTEST_DISABLE);
    program->SetMacro_USE_DEPTH_FADE(false);
    GL_BindProgram(program, 0);
    const float green[4] = {0, 1, 0, 1};
    program->SetUniform_Color(green);
    // With constant generators and the white image below, the quad shows the colour uniform
    // unchanged.
    program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
    program->SetUniform_AlphaThreshold(u_AlphaThreshold::ThresholdFromStateBits(0, 255, false));
    const Matrix4 identity = Matrix4Identity();
    program->SetUniform_TextureMatrix(false, identity.data());
    program->SetUniform_ModelMatrix(false, identity.data());
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.whiteImage));
    // Covers x 20 to 50 and y 10 to 25; the probes at x 18 and y 27 lie just outside.
    Tess_InstantQuad(*program, 20, 10, 30, 15);
    ExpectColor(Probe(35, 17), {0, 1, 0}, "inside the quad");
    ExpectColor(Probe(18, 17), {0, 0, 0}, "left of it");
    ExpectColor(Probe(35, 27), {0, 0, 0}, "below it");
    // The quad must not leave anything in the shared batch, or a later draw would pick it up.
    EXPECT_EQ(tess.numVertexes, 0);
    EXPECT_EQ(tess.multiDrawPrimitives, 0);
    // Leaves no vertex or index buffer bound for the next test.
    R_BindNullVBO();
    R_BindNullIBO();
}

TEST_F(GenericPass, AStageWhoseConditionIsZeroIsSkipped) {
    int constant = Shader("gui/constant");
    shaderStage_t& stage = R_GetShaderByHandle(constant)->stages[0];
    // Zero as a literal, as the result of a sum, and as a comparison that fails at scene time 2.
    for (const char* condition : {"0", "1 - 1", "time > 5"}) {
        // The parser takes the address of the text pointer, so it gets a copy and the messages
        // keep the whole condition.
        const char* text = condition;
        R_ParseExpression(&text, stage.ifExp);
        // Makes sure a condition was really parsed; a stage with an empty expression is drawn, as
        // the other tests do with this shader.
        ASSERT_GT(stage.ifExp.numOps, 0) << condition;
        Begin2D(2.0f, 0, 0, 1);
        Quad(constant, 0, 0, 16, 16);
        ExpectColor(Probe(8, 8), {0, 0, 1}, std::string("skipped with ") + condition);
    }
    const char* later = "time > 1";
    R_ParseExpression(&later, stage.ifExp);
    Begin2D(2.0f, 0, 0, 1);
    Quad(constant, 0, 0, 16, 16);
    ExpectColor(Probe(8, 8), {0.5f, 0.25f, 1}, "drawn once its condition holds");
    // The shader is shared by the suite. Left at "time > 1", the stage would be skipped in tests
    // that draw it at time 0.
    stage.ifExp = {};
}

} // namespace
