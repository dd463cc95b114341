/*
 * Checks how a program's uniforms are split between a per-material struct and ordinary globals,
 * and which macro combinations and uniforms the material programs end up with. Each program is
 * constructed on one shared manager whose feature flags are set beforehand. GLSL_LayoutUniforms
 * then computes the struct's size and padding, and GenerateMaterialStruct turns that layout into
 * GLSL text placed ahead of the shader source. The checks compare text and counts, and no test
 * here opens a GL context.
 */
#include <gtest/gtest.h>

#include "renderer/gl/gl_shader_programs.h"

namespace {

// The programs of the material system are only built with bindless textures, whose handles take two words.
GLShaderManager& BindlessManager() {
    static GLShaderManager manager;
    manager.features.bindlessTexturesAvailable = true;
    // Skinning is offered here, so its absence from the material variants comes from the variants
    // themselves and not from a missing feature.
    manager.features.vboVertexSkinningAvailable = true;
    return manager;
}

// Two single-line uniforms that belong in the struct, one with a trailing comment, and a uniform
// block. The expected text drops both lines, comment included, and keeps the block whole.
const char* const source =
    "/* a program */\n"
    "uniform sampler2D u_ColorMap;\n"
    "uniform float u_Time; // per material\n"
    "layout(std140) uniform u_Lights {\n"
    "  vec4 lights[4];\n"
    "};\n"
    "void main() {\n"
    "}\n";

TEST(MaterialStruct, GenericMaterialStructDefinesAndGlobals) {
    GLShader_genericMaterial program(&BindlessManager());
    // The layout has to run before the text is generated, as it sets the word counts checked next.
    GLSL_LayoutUniforms(&program);
    // The matrix takes 16 words, the two vec4 take 8, the two handles 4 and the five floats 5,
    // which makes 33. Three words of padding bring it to 36, a multiple of four, as std430
    // requires for an array of structs that hold vec4 members.
    EXPECT_EQ(program.materialStructWords, 33u);
    EXPECT_EQ(program.materialStructPadding, 3u);
    // Members run from the widest alignment to the narrowest, so no gaps open between them. Each
    // define sends a uniform's old name to the entry picked by baseInstance. Handles get the
    // suffix _initial, which leaves the plain name free for the sampler built from the handle.
    // Uniforms that are not per material follow as globals.
    EXPECT_EQ(BindlessManager().GenerateMaterialStruct(&program, source),
              "#define USE_MATERIAL_SYSTEM\n"
              "\nstruct Material {\n"
              "  mat4 u_TextureMatrix;\n"
              "  vec4 u_ColorModulate;\n"
              "  vec4 u_Color;\n"
              "  uvec2 u_ColorMap;\n"
              "  uvec2 u_DepthMap;\n"
              "  float u_AlphaThreshold;\n"
              "  float u_InverseLightFactor;\n"
              "  float u_VertexInterpolation;\n"
              "  float u_DepthScale;\n"
              "  float u_Time;\n"
              "  int material_padding0;\n"
              "  int material_padding1;\n"
              "  int material_padding2;\n"
              "};\n\n"
              "layout(std430, binding = 0) readonly buffer materialsSSBO {\n  Material materials[];\n};\n\n"
              "#define u_TextureMatrix materials[baseInstance].u_TextureMatrix\n"
              "#define u_ColorModulate materials[baseInstance].u_ColorModulate\n"
              "#define u_Color materials[baseInstance].u_Color\n"
              "#define u_ColorMap_initial uvec2( materials[baseInstance].u_ColorMap )\n"
              "#define u_DepthMap_initial uvec2( materials[baseInstance].u_DepthMap )\n"
              "#define u_AlphaThreshold materials[baseInstance].u_AlphaThreshold\n"
              "#define u_InverseLightFactor materials[baseInstance].u_InverseLightFactor\n"
              "#define u_VertexInterpolation materials[baseInstance].u_VertexInterpolation\n"
              "#define u_DepthScale materials[baseInstance].u_DepthScale\n"
              "#define u_Time materials[baseInstance].u_Time\n"
              "uniform vec3 u_ViewOrigin;\n"
              "uniform vec3 u_ViewUp;\n"
              "uniform mat4 u_ModelMatrix;\n"
              "uniform mat4 u_ModelViewProjectionMatrix;\n"
              "uniform bool u_ShowTris;\n"
              "uniform vec3 u_MaterialColour;\n"
              "\n"
              "/* a program */\n"
              "layout(std140) uniform u_Lights {\n"
              "  vec4 lights[4];\n"
              "};\n"
              "void main() {\n"
              "}\n");
}

TEST(MaterialStruct, LightMappingMaterialPadsItsVec3AndItsStruct) {
    GLShader_lightMappingMaterial program(&BindlessManager());
    // The vec3 starts at word 24, after the matrix and two vec4, and fills words 24 to 26. Its
    // padding int takes word 27, so the first handle starts at word 28.
    GLSL_LayoutUniforms(&program);
    std::string text = BindlessManager().GenerateMaterialStruct(&program, "void main() {\n}\n");
    // A matrix, two vec4, a vec3 of four words, twelve handles, a vec2 and seven floats.
    EXPECT_EQ(program.materialStructWords, 16u + 4 + 4 + 4 + 12 * 2 + 2 + 7);
    // Here 61 words and 3 of padding make 64, which gives the three material_padding members
    // expected below.
    EXPECT_EQ((program.materialStructWords + program.materialStructPadding) % 4, 0u);
    const char* const expected[] = {
        "\nstruct Material {\n  mat4 u_TextureMatrix;\n  vec4 u_ColorModulate;\n  vec4 u_Color;\n  vec3 u_NormalScale;\n"
        "  int u_NormalScale_padding;\n  uvec2 u_DiffuseMap;\n",
        "  uvec2 u_LightTiles;\n  vec2 u_SpecularExponent;\n  float u_AlphaThreshold;\n",
        "  float u_Time;\n  int material_padding0;\n  int material_padding1;\n  int material_padding2;\n};\n\n",
        "#define u_LightTiles_initial uvec2( materials[baseInstance].u_LightTiles )\n",
        "uniform vec3 u_ViewOrigin;\nuniform mat4 u_ModelMatrix;\nuniform mat4 u_ModelViewProjectionMatrix;\n"
        "uniform vec3 u_LightGridOrigin;\nuniform vec3 u_LightGridScale;\nuniform int u_numLights;\nuniform bool u_ShowTris;\n"
        "uniform vec3 u_MaterialColour;\n\nvoid main() {\n}\n",
    };
    // Each piece is searched for on its own, so members between the pieces are not checked, nor is
    // the order of the pieces.
    for (const char* piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n-- in --\n" << text;
}

// Tries each bit pattern of the program's macros and counts those that GetCompileMacros accepts,
// adding its bool as 0 or 1. The macro text itself is not used. A program without macros still
// tries the pattern 0.
template <typename Program> int ValidCombinations() {
    Program program(&BindlessManager());
    int valid = 0;
    std::string text;
    for (uint32_t bits = 0; bits < (1u << program.macroList.size()); ++bits) valid += program.GetCompileMacros(bits, text);
    return valid;
}

TEST(MaterialStruct, MaterialVariantsLoseSkinningAndKeepTheirMacroOrder) {
    // Nine macros give 512 patterns, of which the conflict and requirement rules leave 192.
    EXPECT_EQ(ValidCombinations<GLShader_lightMappingMaterial>(), 192);
    GLShader_lightMappingMaterial lightMapping(&BindlessManager());
    ASSERT_EQ(lightMapping.macroList.size(), 9u);
    // The qualified call picks the Bit() of one macro base. The same macro is 2 here and 1 in the
    // generic program, because the value follows its place in the program's own list. A mask built
    // for one program therefore cannot be used with another.
    EXPECT_EQ(lightMapping.GLCompileMacro_USE_VERTEX_ANIMATION::Bit(), 2u);
    GLShader_genericMaterial generic(&BindlessManager());
    EXPECT_EQ(generic.GLCompileMacro_USE_VERTEX_ANIMATION::Bit(), 1u);
    EXPECT_EQ(ValidCombinations<GLShader_screenMaterial>(), 1);
    EXPECT_EQ(ValidCombinations<GLShader_skyboxMaterial>(), 1);

    struct Count {
        GLShader* program;
        size_t uniforms;
    };
    GLShader_screenMaterial screen(&BindlessManager());
    GLShader_skyboxMaterial skybox(&BindlessManager());
    GLShader_fogBrume3Material fog(&BindlessManager());
    GLShader_heatHazeMaterial heatHaze(&BindlessManager());
    GLShader_reflectionMaterial reflection(&BindlessManager());
    GLShader_liquidMaterial liquid(&BindlessManager());
    GLShader_cull cull(&BindlessManager());
    GLShader_clearSurfaces clear(&BindlessManager());
    GLShader_processSurfaces process(&BindlessManager());
    GLShader_depthReduction reduction(&BindlessManager());
    // u_Lights is a block: the light-mapping program's 33 are 32 uniforms and one block.
    for (Count c : {Count{&screen, 2}, {&skybox, 10}, {&fog, 10}, {&heatHaze, 16}, {&generic, 16}, {&reflection, 14},
                    {&liquid, 25}, {&lightMapping, 32}, {&cull, 15}, {&clear, 1}, {&process, 3}, {&reduction, 3}}) {
        EXPECT_EQ(c.program->uniformList.size(), c.uniforms) << c.program->name;
        // Of these twelve programs, exactly those with a fragment stage must count as material
        // programs.
        EXPECT_EQ(c.program->isMaterialProgram, c.program->hasFragmentStage) << c.program->name;
    }
    // The indexes follow the order of the list, so a uniform inserted ahead of u_Frustum breaks
    // these checks.
    EXPECT_EQ(cull.uniformList[4]->Name(), "u_Frustum");
    EXPECT_EQ(cull.uniformList[4]->Components(), 6);
    EXPECT_EQ(cull.uniformList[0]->TypeName(), "uint");
}

} // namespace
