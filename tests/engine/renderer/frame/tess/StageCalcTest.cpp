// Waveforms, noise, the colour and alpha generators and the texture-coordinate modifiers, without GL.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/frame/tess/tr_tess.h"

namespace {

// Checks the arithmetic behind a shader stage by calling the evaluators directly and comparing
// numbers. The suite registers the cvars and fills the function tables once, because several
// expected values are read from those tables. Each test then starts from a zeroed stage, sets the
// fields it needs and goes through Wave, Color or a direct call. The relief test also sets the
// global tess.surfaceShader, which it has to put back itself.
class StageCalc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        R_Register();
        R_InitFunctionTables();
    }
    void SetUp() override { stage = {}; }

    float Wave(int func, float base, float amplitude, float phase, float frequency, float time) {
        return R_EvalWaveForm({func, base, amplitude, phase, frequency}, time);
    }
    std::array<float, 4> Color(const stageInputs_t& in) {
        std::array<float, 4> out{};
        Tess_ComputeColor(&stage, in, out.data());
        return out;
    }

    shaderStage_t stage;
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// A phase of 0.25 lands on entry 256, so one cycle spans 1024 entries. The result is base +
// amplitude * entry: the sawtooth case gives 1 + 2 * 0.5 = 2. Frequency -1 at time 0.25 gives the
// argument -0.25, which wraps to 0.75. The two non-finite cases use base 5 and still expect 0, so
// the base is dropped along with the wave.
TEST_F(StageCalc, WaveFormsIndexTheirTablesAndWrapEveryInput) {
    struct Case {
        int func;
        float base, amplitude, phase, frequency, time, expected;
    } cases[] = {
        {1, 0, 1, 0.25f, 0, 0, tr.sinTable[256]},       // frequency 0: the phase alone
        {2, 0, 1, 0, 1, 0.25f, 1},                       // square, first half
        {2, 0, 1, 0, 1, 0.75f, -1},
        {3, 0, 1, 0, 1, 0.125f, 0.5f},                   // triangle rising
        {4, 1, 2, 0, 1, 0.5f, 1 + 2 * 0.5f},             // sawtooth
        {5, 0, 1, 0, 1, 0.25f, 0.75f},                   // inverse sawtooth
        {9, 0, 1, 0, 1, 0.25f, tr.sinTable[256]},        // unknown generators use sin
        {4, 0, 1, -0.25f, 1, 0, 0.75f},                  // negative phase wraps below zero by floor
        {4, 0, 1, 0, -1, 0.25f, 0.75f},                  // negative frequency
        {4, 0, 1, 1e30f, 1, 0, tr.sawToothTable[0]},     // huge arguments stay inside the table
        {1, 5, 1, NaN, 1, 0, 0},                         // non-finite gives 0
        {1, 5, 1, 0, Inf, 1, 0},
    };
    // The case array is a local, so its table entries are read when the test runs, after the suite
    // set-up has filled them.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Wave(c.func, c.base, c.amplitude, c.phase, c.frequency, c.time), c.expected)
            << c.func << " phase " << c.phase << " frequency " << c.frequency;
    }
}

TEST_F(StageCalc, NoiseStaysInRangeForNegativeAndHugeInputs) {
    for (float phase : {-1000.5f, -3.25f, 0.0f, 7.5f, 1e9f}) {
        for (float frequency : {-2.0f, 0.5f, 3.0f}) {
            float v = R_EvalNoiseWave({6, 0, 1, phase, frequency}, 1.25f);
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_LE(std::fabs(v), 1.0f) << phase << " " << frequency;
        }
    }
    // Base 3 makes the check meaningful: a NaN phase must give 0, not the base.
    EXPECT_EQ(R_EvalNoiseWave({6, 3, 1, NaN, 1}, 0), 0.0f);
    // At whole arguments the value is the table value of that lattice point.
    float a = R_EvalNoiseWave({6, 0, 1, 0, 1}, 2.0f), b = R_EvalNoiseWave({6, 0, 1, 0, 1}, 2.5f);
    float c = R_EvalNoiseWave({6, 0, 1, 0, 1}, 3.0f);
    // Time 2.5 is halfway between lattice points 2 and 3, so the interpolated value must be the
    // mean of the two.
    EXPECT_NEAR(b, (a + c) / 2, 1e-5f);
}

// Light takes precedence over the entity colour and is clamped to 0..1, so {2, 0.5, -1} becomes
// {1, 0.5, 0} with alpha 1. Without light the entity's bytes are divided by 255: alpha 51 gives
// 0.2, and its complement 0.8. With neither, the entity generators fall back to white and their
// complements to 0.
TEST_F(StageCalc, ColourGeneratorsFollowEntityAndLight) {
    trRefEntity_t entity{};
    entity.e.shaderRGBA[0] = 255;
    entity.e.shaderRGBA[3] = 51;
    const float light[3] = {2.0f, 0.5f, -1.0f};
    // The members are time, entity and light, in that order; a null pointer means that input is
    // absent.
    stageInputs_t none{}, withEntity{0, &entity, nullptr}, inLight{0, &entity, light};
    struct Case {
        int rgbGen, alphaGen;
        const stageInputs_t* in;
        std::array<float, 4> expected;
    } cases[] = {
        {CGEN_ENTITY, AGEN_ENTITY, &withEntity, {1, 0, 0, 0.2f}},
        {CGEN_ENTITY, AGEN_ENTITY, &none, {1, 1, 1, 1}},
        {CGEN_ENTITY, AGEN_ENTITY, &inLight, {1, 0.5f, 0, 1}},
        {CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, &withEntity, {0, 1, 1, 0.8f}},
        {CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, &none, {0, 0, 0, 0}},
        {CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, &inLight, {0, 0.5f, 1, 0}},
        {CGEN_VERTEX, AGEN_VERTEX, &withEntity, {0, 0, 0, 0}},
        {CGEN_IDENTITY, AGEN_IDENTITY, &withEntity, {1, 1, 1, 1}},
        {CGEN_ONE_MINUS_VERTEX, AGEN_ONE_MINUS_VERTEX, &none, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        stage.rgbGen = c.rgbGen;
        stage.alphaGen = c.alphaGen;
        std::array<float, 4> got = Color(*c.in);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], c.expected[i], 1e-5f) << c.rgbGen << " channel " << i;
    }
}

TEST_F(StageCalc, ConstantAndWaveColoursAreClamped) {
    stage.rgbGen = CGEN_CONST;
    stage.alphaGen = AGEN_CONST;
    const uint8_t constant[4] = {255, 128, 0, 64};
    std::copy(constant, constant + 4, stage.constantColor);
    std::array<float, 4> c = Color({});
    // Constant bytes are scaled by about 1/255, so 128 becomes roughly 0.502 and 64 roughly 0.251.
    EXPECT_FLOAT_EQ(c[1], 128 * 0.003921569f);
    EXPECT_FLOAT_EQ(c[3], 64 * 0.003921569f);

    // Amplitude 2: saturates at the peak, 0 in the negative half.
    stage.rgbGen = CGEN_WAVEFORM;
    stage.alphaGen = AGEN_WAVEFORM;
    stage.rgbWave = {1, 0, 2, 0, 1};
    stage.alphaWave = {1, 0, 2, 0, 1};
    // The sine is 1 at a quarter cycle, so 0 + 2 * 1 = 2 is cut to 1; at three quarters it is -2
    // and is cut to 0.
    EXPECT_EQ(Color({0.25f, nullptr, nullptr})[0], 1.0f);
    EXPECT_EQ(Color({0.75f, nullptr, nullptr})[0], 0.0f);
    EXPECT_EQ(Color({0.75f, nullptr, nullptr})[3], 0.0f);
}

TEST_F(StageCalc, TextureModifiersBuildTheirMatrices) {
    // The stage holds just a pointer to this array, so edits to mods take effect at the next apply
    // call.
    texModInfo_t mods[MAX_TEXMODS]{};
    stage.bundle[0].texMods = mods;
    auto apply = [&](int count, float time, float s, float t) {
        stage.bundle[0].numTexMods = uint64_t(count);
        Matrix4 m = R_ComputeTexMatrix(stage.bundle[0], {time, nullptr, nullptr});
        return Matrix4TransformPoint(m, {s, t, 0});
    };

    mods[0].type = 3;   // scroll 0.25 per second at time 5: the fraction of 1.25
    mods[0].scroll[0] = 0.25f;
    mods[0].scroll[1] = -0.5f;
    // The fraction keeps its sign: -0.5 * 5 = -2.5 leaves -0.5, where wrapping by floor would give
    // 0.5.
    Vec3f p = apply(1, 5.0f, 0, 0);
    EXPECT_NEAR(p.x, 0.25f, 1e-5f);
    EXPECT_NEAR(p.y, -0.5f, 1e-5f);

    mods[0] = {};
    mods[0].type = 6;   // rotate 90 degrees about the centre
    mods[0].rotateSpeed = 90;
    // Relative to the centre (0.5, 0.5) the point is (0.5, 0); the quarter turn takes it to (0,
    // -0.5), which is (0.5, 0) in texture space.
    p = apply(1, 1.0f, 1, 0.5f);
    EXPECT_NEAR(p.x, 0.5f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);

    mods[0] = {};
    mods[0].type = 4;
    mods[0].scale[0] = 2;
    mods[0].scale[1] = 3;
    mods[1].type = 1;   // then a transform that shifts s by 1
    // The matrix is stored by columns, so the translation sits in elements 12 to 14.
    float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    std::copy(shift, shift + 16, mods[1].matrix);
    p = apply(2, 0, 1, 1);
    EXPECT_NEAR(p.x, 4.0f, 1e-5f);   // scale after the shift: (1 + 1) * 2
    EXPECT_NEAR(p.y, 3.0f, 1e-5f);

    // A list that begins with kind 0 leaves the identity.
    mods[0] = {};
    // mods[1] still holds the shift from the previous case. With a count of 2, s would become 1.3
    // if kind 0 were merely skipped, so this shows that it ends the list.
    p = apply(2, 3, 0.3f, 0.7f);
    EXPECT_NEAR(p.x, 0.3f, 1e-6f);
    EXPECT_NEAR(p.y, 0.7f, 1e-6f);

    mods[0] = {};
    mods[0].type = 5;   // a stretch of 0 leaves the coordinates alone
    // Base 0 and amplitude 0 make the wave 0, whose reciprocal would not be finite.
    mods[0].wave = {1, 0, 0, 0, 1};
    p = apply(1, 0, 0.3f, 0.7f);
    EXPECT_TRUE(std::isfinite(p.x));
    EXPECT_NEAR(p.x, 0.3f, 1e-6f);

    mods[0] = {};
    mods[0].type = 2;   // turbulence at time 0, base 0: scale by 1 + sin(0.25) * amplitude / 4 in t
    mods[0].wave = {1, 0, 4, 0, 1};
    // Amplitude 4 cancels the division by 4, so t is scaled by about 1.247.
    p = apply(1, 0, 1, 1);
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f + std::sin(0.25f), 1e-5f);
}

TEST_F(StageCalc, ReliefDepthIsTheStageDepthTimesTheShaderScale) {
    shader_t shader{};
    shader.reliefDepthScale = 0.5f;
    tess.surfaceShader = &shader;
    EXPECT_FLOAT_EQ(Tess_ComputeReliefDepthScale(&stage), 0.02f * 0.5f) << "r_reliefDepthScale's default, scaled";
    // Besides setting up the second case, this stops the global from pointing at a local shader
    // after the test returns.
    tess.surfaceShader = nullptr;
    EXPECT_FLOAT_EQ(Tess_ComputeReliefDepthScale(&stage), 0.02f) << "no shader: the stage's depth alone";
}

} // namespace
