/*
 * The program classes are built here on a local manager, and their bookkeeping is checked without
 * compiling a shader. Constructing a program registers its macros and uniforms with the base
 * class; macro bits then select permutations, and GLSL_LayoutUniforms turns the uniform list into
 * storage offsets or a material struct. The remaining tests cover value caching, thresholds,
 * attribute bits and the deform text. Many expected numbers depend on registration order, so
 * reordering members in a program class shows up here.
 */
#include "renderer/gl/gl_shader_programs.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "ExpectDrop.h"

namespace {

// Tries every bit mask of the program's macros and adds up the true results of GetCompileMacros.
// The manager is declared before the program and so outlives it, and the skinning feature is set
// before the first mask is tested.
template <typename Program> int ValidCombinations(bool skinning) {
    GLShaderManager manager;
    manager.features.vboVertexSkinningAvailable = skinning;
    Program program(&manager);
    int valid = 0;
    std::string text;
    for (uint32_t bits = 0; bits < (1u << program.macroList.size()); ++bits) valid += program.GetCompileMacros(bits, text);
    return valid;
}

TEST(ProgramClasses, MacroTestsLeaveTheKnownCombinationCounts) {
    // Ten macros give 1024 masks, of which 288 are valid. Skinning adds 96 to the 192 without it,
    // and 6 to the 12 of the generic program: half as many again, not double.
    EXPECT_EQ(ValidCombinations<GLShader_lightMapping>(true), 288);
    EXPECT_EQ(ValidCombinations<GLShader_lightMapping>(false), 192);
    EXPECT_EQ(ValidCombinations<GLShader_generic>(true), 18);
    EXPECT_EQ(ValidCombinations<GLShader_generic>(false), 12);
    EXPECT_EQ(ValidCombinations<GLShader_reflection>(true), 12);
    EXPECT_EQ(ValidCombinations<GLShader_skybox>(true), 1);
}

TEST(ProgramClasses, MacroTextAndConflictsFollowTheBitOrder) {
    GLShaderManager manager;
    GLShader_lightMapping program(&manager);
    ASSERT_EQ(program.macroList.size(), 10u);
    EXPECT_EQ(program.macroList.front()->Bit(), 1u);
    EXPECT_EQ(program.macroList.back()->Bit(), 512u);
    std::string text;
    EXPECT_TRUE(program.GetCompileMacros(0, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(program.GetCompileMacros(16 | 32, text));   // grid lighting with grid deluxe mapping
    // Names come out in ascending bit order, each with a space after it, the last one included.
    EXPECT_EQ(text, "USE_GRID_LIGHTING USE_GRID_DELUXE_MAPPING ");
    EXPECT_FALSE(program.GetCompileMacros(1 | 32, text));    // BSP surface with grid deluxe mapping
    EXPECT_FALSE(program.GetCompileMacros(256 | 512, text)); // reflective specular with physical mapping

    GLShader_generic2D generic2D(&manager);
    // The text is emptied inside the argument because the call appends to what it is given.
    generic2D.AppendExtraMacros(text = "");
    EXPECT_EQ(text, "GENERIC_2D ");
}

TEST(ProgramClasses, TogglingSetsAndClearsOneBit) {
    GLShaderManager manager;
    GLShader_generic program(&manager);
    program.SetMacro_USE_TCGEN_LIGHTMAP(true);
    // Setting a macro twice must leave 8, so the bit is combined with OR, not added or flipped.
    // Clearing one that was never set must change nothing either.
    program.SetMacro_USE_TCGEN_LIGHTMAP(true);
    EXPECT_EQ(program.enabledMacros, 8u);
    program.SetMacro_USE_VERTEX_SKINNING(false);
    EXPECT_EQ(program.enabledMacros, 8u);
    program.SetMacro_USE_TCGEN_LIGHTMAP(false);
    EXPECT_EQ(program.enabledMacros, 0u);
}

TEST(ProgramClasses, PermutationIndexPutsTheDeformAboveTheMacroBits) {
    GLShaderManager manager;
    GLShader_fogBrume3 fog(&manager);
    // With two macros the deform is shifted by 2: 3 + (3 << 2) = 15. That is the last slot of a
    // table for deforms 0 to 3, whose size is (3 + 1) << 2 = 16.
    EXPECT_EQ(fog.PermutationIndex(3, 3), 3u + (3u << 2));
    EXPECT_EQ((std::size_t(3) + 1) << fog.macroList.size(), 16u);
    GLShader_screen screen(&manager);
    EXPECT_EQ(screen.PermutationIndex(0, 5), 5u);
}

// Registers the same macro eleven times, one more than a shader may hold. Each macro adds itself
// to the shader passed to its constructor, so the limit is hit inside this constructor.
class ElevenMacros : public GLShader {
public:
    ElevenMacros() : GLShader("eleven", "eleven") {
        for (int i = 0; i < 11; ++i) macros.push_back(std::make_unique<GLCompileMacro_USE_SHADOWING>(this));
    }
    std::vector<std::unique_ptr<GLCompileMacro>> macros;
};

// The light-mapping program already uses all ten places, so one more macro there would end in this
// drop.
TEST(ProgramClasses, TheEleventhMacroDrops) {
    EXPECT_EQ(TestSupport::DropMessage([] { ElevenMacros program; }),
              std::optional<std::string>("Can't register more than 10 compile macros for a single shader"));
}

TEST(ProgramClasses, UniformsAreStoredInRegistrationOrderWithTimeLast) {
    GLShaderManager manager;
    GLShader_generic program(&manager);
    // Offsets and the total size exist only after this call.
    GLSL_LayoutUniforms(&program);
    ASSERT_EQ(program.uniformList.size(), 15u);
    EXPECT_EQ(program.uniformList.front()->Name(), "u_ColorMap");
    EXPECT_EQ(program.uniformList.back()->Name(), "u_Time");
    // Two samplers (8), mat4 (64), two vec3 (12), float, two mat4, float, two vec4, bones (0), three floats.
    EXPECT_EQ(program.uniformStorageSize, 8u * 2 + 64 + 12 * 2 + 4 + 64 * 2 + 4 + 16 * 2 + 0 + 4 * 3);
    EXPECT_EQ(program.uniformList[2]->storageOffset, 16u);
    EXPECT_EQ(program.textureUniformCount, 2);

    GLShader_lightMapping lightMapping(&manager);
    EXPECT_EQ(lightMapping.uniformList.size(), 31u);
    EXPECT_EQ(lightMapping.blockList.size(), 1u);
}

// Mixes two material values with one global uniform. The flag is set after the uniforms have
// registered, but before the layout reads it.
class MaterialProgram : public GLShader, public u_NormalScale, public u_InverseLightFactor, public u_ModelMatrix {
public:
    MaterialProgram() : GLShader("material", "material"), u_NormalScale(this), u_InverseLightFactor(this), u_ModelMatrix(this) {
        isMaterialProgram = true;
    }
};

TEST(ProgramClasses, MaterialStructCountsVec3AsFourWordsAndPadsToItsAlignment) {
    MaterialProgram program;
    GLSL_LayoutUniforms(&program);
    // The vec3 counts 4 words and the float 1, which makes 5; 3 more pad the struct to 8 words, or
    // 32 bytes. The matrix is global and adds nothing.
    EXPECT_EQ(program.materialStructWords, 5u);
    EXPECT_EQ(program.materialStructPadding, 3u);
    ASSERT_EQ(program.uniformList.size(), 3u);
    EXPECT_EQ(program.uniformList[2]->Name(), "u_ModelMatrix");   // the global one goes last

    // Material values stay in the uniform: a vec3 writes 12 bytes and advances 16.
    float scale[3] = {1, 2, 3};
    program.SetUniform_NormalScale(scale);
    std::byte buffer[32] = {};
    // The returned pointer is where the next value goes, so calls can be chained to fill a struct.
    EXPECT_EQ(program.u_NormalScale::WriteValue(buffer), buffer + 16);
    float written[3];
    std::memcpy(written, buffer, 12);
    EXPECT_EQ(written[2], 3.0f);
}

TEST(ProgramClasses, BoolMaterialValueWritesOneByteAndAdvancesFour) {
    GLShaderManager manager;
    GLShader_skybox program(&manager);
    program.isMaterialProgram = true;
    program.u_UseCloudMap::SetValue(true);
    std::byte buffer[8];
    // The pattern shows which bytes were written: only the first changes, although the pointer
    // moves on by four.
    std::memset(buffer, 0x55, sizeof(buffer));
    // A global uniform is not kept for the material: the value stays false.
    EXPECT_EQ(program.u_UseCloudMap::WriteValue(buffer), buffer + 4);
    EXPECT_EQ(buffer[0], std::byte{0});
    EXPECT_EQ(buffer[1], std::byte{0x55});
}

TEST(ProgramClasses, CachedValuesCompareFloatsByValueAndVec4ByBits) {
    std::byte slot[16] = {};
    float zero = 0.0f, negativeZero = -0.0f, one = 1.0f;
    // True means the value differs from the cached one and was stored. A zeroed slot already
    // equals 0.0, and -0.0 compares equal to it as a float. The vec4 is compared as bytes, where
    // the sign bit of -0.0 makes it differ.
    EXPECT_FALSE(GLSL_UpdateCachedFloats(slot, &zero, 1));
    EXPECT_FALSE(GLSL_UpdateCachedFloats(slot, &negativeZero, 1));
    EXPECT_TRUE(GLSL_UpdateCachedFloats(slot, &one, 1));
    EXPECT_FALSE(GLSL_UpdateCachedFloats(slot, &one, 1));
    std::byte vec4Slot[16] = {};
    float vec4[4] = {0.0f, -0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(GLSL_UpdateCachedBytes(vec4Slot, vec4, 16));
    EXPECT_FALSE(GLSL_UpdateCachedBytes(vec4Slot, vec4, 16));
}

TEST(ProgramClasses, AlphaThresholdFromStateBits) {
    // The selecting bits start at bit 23: 0x2800000 >> 23 is 5 and gives 0.0, while 6 gives 1.5
    // just like 0. The blend flag turns the 1.0 of the second row into 0.5, and the low bits 0x7
    // in the last row have no effect.
    struct Case {
        uint32_t bits;
        uint8_t alpha;
        bool dpBlend;
        float threshold;
    } cases[] = {
        {0, 255, false, 1.5f},          {0x800000, 255, false, 1.0f}, {0x800000, 255, true, 0.5f},
        {0x1000000, 255, false, -1.5f}, {0x1800000, 0, false, 0.5f},  {0x2000000, 255, false, -1.0f},
        {0x2800000, 255, false, 0.0f},  {0x3000000, 255, false, 1.5f}, {0x1800000 | 0x7, 0, false, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(u_AlphaThreshold::ThresholdFromStateBits(c.bits, c.alpha, c.dpBlend), c.threshold) << std::hex << c.bits;
    }
}

TEST(ProgramClasses, ColorModulationMarksTheColourAttributeWhenItReadsTheVertex) {
    GLShaderManager manager;
    GLShader_generic program(&manager);
    struct Case {
        int colorGen, alphaGen;
        bool needsColor;
    } cases[] = {{5, 0, true}, {6, 0, true}, {2, 3, true}, {2, 4, true}, {2, 0, false}, {5, 3, true}};
    // The program is shared by all cases, so {2, 0} after four cases that need colour proves that
    // the setter also clears the attribute bit. Colour is needed for colorGen 5 or 6, or for
    // alphaGen 3 or 4.
    for (const Case& c : cases) {
        program.SetUniform_ColorModulate(c.colorGen, c.alphaGen);
        EXPECT_EQ((program.requiredAttribBits & ATTR_COLOR) != 0, c.needsColor) << c.colorGen << " " << c.alphaGen;
    }
}

TEST(ProgramClasses, DeformStepTexts) {
    GLDeformStage_t wave;
    wave.kind = GLDeformStage_t::WAVE;
    wave.wave = {1, 0.0f, 2.0f, 0.5f, 1.0f};
    wave.spread = 0.01f;
    // Phase 0.5, spread and frequency go into the sine step, and base 0 and amplitude 2 into the
    // position step. Floats are printed with six decimals, so the text must match to the digit.
    EXPECT_EQ(GLSL_DeformStepText(&wave, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_POS(1.0, 1.0, 1.0) DSTEP_SIN(0.500000, 0.010000, 1.000000) "
              "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) DSTEP_MODIFY_POS(0.000000, 2.000000, 1.0) ");
    GLDeformStage_t normal;
    normal.kind = GLDeformStage_t::NORMAL;
    normal.wave.amplitude = 1.0f;
    normal.wave.frequency = 3.0f;
    // An amplitude of 1.0 comes out as 0.980000, and the frequency is the last argument of the
    // noise step.
    EXPECT_EQ(GLSL_DeformStepText(&normal, 1),
              "#define DEFORM_STEPS DSTEP_LOAD_POS(1.0, 1.0, 1.0) DSTEP_NOISE(0.0, 0.0, 3.000000) DSTEP_MODIFY_NORM(0.0, 0.980000, 1.0) ");
    GLDeformStage_t flare;
    flare.kind = 6;
    // A kind without steps, like an empty list, still yields the define, only with nothing after
    // it.
    EXPECT_EQ(GLSL_DeformStepText(&flare, 1), "#define DEFORM_STEPS ");
    EXPECT_EQ(GLSL_DeformStepText(nullptr, 0), "#define DEFORM_STEPS ");
}

} // namespace
