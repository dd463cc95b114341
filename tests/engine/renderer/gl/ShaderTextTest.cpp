/*
 * Checks the text work that comes before shader compilation, with plain strings and no GL context.
 * Included files come from a map in memory, and feature and setting structs filled by hand pick
 * the branches of the version line and the header blocks. Most tests compare whole strings, down
 * to spaces and line ends, so a change in the generated text has to be repeated here. The last
 * test looks into the table of built-in sources instead.
 */
#include "renderer/gl/ShaderText.h"

#include <map>

#include <gtest/gtest.h>

#include "renderer/gl/EmbeddedShaders.h"

namespace {

// The returned function holds its own copy of the map, so it stays usable after this call has
// ended. An unknown name throws ShaderException, whose text reappears at the end of the "Bad
// #insert" message for a missing file.
GLSL::TextLoader MapLoader(std::map<std::string, std::string> files) {
    return [files](const std::string& name) {
        auto it = files.find(name);
        if (it == files.end()) throw ShaderException("No shader found for shader: " + name);
        return it->second;
    };
}

TEST(ShaderText, InsertLinesAreNumberedFromTenThousandsAndRestoreTheIncludingLine) {
    auto load = MapLoader({{"a.glsl", "A1\nA2\n"}, {"b.glsl", "B1\n#insert a\n"}});
    std::string text = "first\n  #insert a\nmiddle\n\t#insert b\nlast";
    std::string expanded = GLSL::ExpandIncludes(text, 100, load, "main_vp.glsl");
    EXPECT_EQ(expanded,
              "first\n"
              "#line 10000 // a.glsl\nA1\nA2\n#line 102\n"
              "middle\n"
              "#line 20000 // b.glsl\nB1\n#insert a\n#line 104\n"
              "last\n");
}

TEST(ShaderText, LinesThatAreNotInsertsStayAsTheyAre) {
    // With no files in the map each lookup throws, so a line that comes back unchanged also proves
    // that nothing was looked up.
    auto load = MapLoader({});
    for (const char* line : {"// #insert a", "x = 1; #insert a", "#inserted", "/* #insert a */"}) {
        std::string text = std::string(line) + "\n";
        if (std::string(line) == "#inserted") {
            // The keyword at the first character always inserts: "#inserted" names the file "d".
            EXPECT_THROW(GLSL::ExpandIncludes(text, 0, load, "x.glsl"), ShaderException);
            continue;
        }
        EXPECT_EQ(GLSL::ExpandIncludes(text, 0, load, "x.glsl"), text) << line;
    }
}

// The messages count lines from 1 within the text itself; the base of 7 passed below does not
// shift them. The last case names a file that the loader does not have either, so its message
// shows that the check for self-insertion comes before the lookup.
TEST(ShaderText, BadInsertsThrowWithTheFileAndLine) {
    auto load = MapLoader({{"a.glsl", "A\n"}});
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"ok\n#insert\n", "Bad #insert in main_fp.glsl line 2: no file name"},
        {"#insert   \n", "Bad #insert in main_fp.glsl line 1: no file name"},
        {"\n\n#insert missing\n", "Bad #insert in main_fp.glsl line 3: No shader found for shader: missing.glsl"},
        {"#insert main_fp\n", "Bad #insert in main_fp.glsl line 1: the file inserts itself"},
    };
    for (const Case& c : cases) {
        try {
            GLSL::ExpandIncludes(c.text, 7, load, "main_fp.glsl");
            // Reached only when the bad insert was accepted, which would otherwise let the case
            // pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const ShaderException& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// The carriage return between b and c and the one at the very end have no line feed after them and
// stay, while the three pairs each shrink to one character.
TEST(ShaderText, NormalizeLineEndsTurnsOnlyCrLfPairsIntoLf) {
    std::string text = "a\r\nb\rc\r\n\r\n\r";
    GLSL::NormalizeLineEnds(text);
    EXPECT_EQ(text, "a\nb\rc\n\n\r");
}

// Eight digits after the point make nine significant ones, enough to give each float back exactly.
// That is why the nearest float shows instead of the decimal that was written: 0.025 prints as
// 2.50000004e-02. The define forms are wrapped in #ifndef, so a definition made earlier in the
// shader wins.
TEST(ShaderText, DefineFormsPrintEightDigitExponents) {
    EXPECT_EQ(GLSL::FormatFloatDefine("r_zNear", 1.0f), "#ifndef r_zNear\n#define r_zNear 1.00000000e+00\n#endif\n");
    EXPECT_EQ(GLSL::FormatFloatDefine("M_PI", 3.14159265358979f), "#ifndef M_PI\n#define M_PI 3.14159274e+00\n#endif\n");
    EXPECT_EQ(GLSL::FormatVec2Define("v", 640.0f, 0.025f), "#ifndef v\n#define v vec2(6.40000000e+02, 2.50000004e-02)\n#endif\n");
    EXPECT_EQ(GLSL::FormatIntDefine("TILE_SIZE", 16), "#ifndef TILE_SIZE\n#define TILE_SIZE 16\n#endif\n");
    // The const forms add to the string they are given and have no guard, so the same name twice
    // in one shader would be a redefinition.
    std::string text;
    GLSL::AppendConstFloat(text, "VSM_EPSILON", 0.0001f);
    GLSL::AppendConstInt(text, "MAX_GLSL_BONES", 4);
    EXPECT_EQ(text, "const float VSM_EPSILON = 9.99999975e-05;\nconst int MAX_GLSL_BONES = 4;\n");
}

// A feature that the language version already contains gets only its HAVE_ define; one from
// outside also needs an #extension line, or the shader could not use it. In 450 core, integer
// textures and uniform blocks are built in, while bindless textures are not.
TEST(ShaderText, VersionDeclarationNamesOnlyExtensionsOutsideCore) {
    GLSLFeatures f;
    f.shadingLanguageVersion = 450;
    f.glCoreProfile = true;
    f.uniformBufferObjectAvailable = true;
    f.textureIntegerAvailable = true;
    EXPECT_EQ(GLSL::BuildVersionDeclaration(f, GLSL::DeclarationKind::GRAPHICS),
              "#version 450 core\n#define HAVE_EXT_texture_integer 1\n#define HAVE_ARB_uniform_buffer_object 1\n");
    f.bindlessTexturesAvailable = true;
    EXPECT_EQ(GLSL::BuildVersionDeclaration(f, GLSL::DeclarationKind::GRAPHICS),
              "#version 450 core\n#define HAVE_EXT_texture_integer 1\n#define HAVE_ARB_uniform_buffer_object 1\n"
              "#extension GL_ARB_bindless_texture : require\n#define HAVE_ARB_bindless_texture 1\n");
    // Version 120 knows no profiles, so no profile word follows the number, but the space before
    // it stays in the expected text.
    GLSLFeatures old;
    old.shadingLanguageVersion = 120;
    old.gpuShader4Available = true;
    EXPECT_EQ(GLSL::BuildVersionDeclaration(old, GLSL::DeclarationKind::GRAPHICS),
              "#version 120 \n#extension GL_EXT_gpu_shader4 : require\n#define HAVE_EXT_gpu_shader4 1\n");
    // The same struct goes on with gpuShader4Available still set: at 330 that feature keeps its
    // define but loses the #extension line it needed at 120. Compute shaders are not part of 330
    // and take the full form.
    old.shadingLanguageVersion = 330;
    old.glCoreProfile = false;
    old.computeShaderAvailable = true;
    EXPECT_EQ(GLSL::BuildVersionDeclaration(old, GLSL::DeclarationKind::COMPUTE),
              "#version 330 compatibility\n#extension GL_ARB_compute_shader : require\n#define HAVE_ARB_compute_shader 1\n"
              "#define HAVE_EXT_gpu_shader4 1\n");
}

TEST(ShaderText, HeaderBlocksFollowTheCapabilities) {
    GLSLFeatures f;
    f.shadingLanguageVersion = 450;
    f.bindlessTexturesAvailable = true;
    GLSLSettings s;
    auto headers = GLSL::BuildHeaders(f, s, 0, nullptr);
    EXPECT_EQ(headers[GLCompatHeader].text, "");
    EXPECT_NE(headers[GLVertexHeader].text.find("#define OUT(mode) mode out\n"), std::string::npos);
    EXPECT_NE(headers[GLFragmentHeader].text.find("layout(bindless_sampler) uniform;\n"), std::string::npos);
    EXPECT_NE(headers[GLComputeHeader].text.find("layout(bindless_image) uniform;\n"), std::string::npos);
    EXPECT_EQ(headers[GLWorldHeader].text, "#ifndef MAX_SURFACE_COMMANDS\n#define MAX_SURFACE_COMMANDS 0\n#endif\n");
    // The count is one of line end characters, so the empty block has 0 lines. Code that adds up
    // these counts to find where the shader's own text begins depends on the match.
    for (const GLHeader& header : headers) {
        EXPECT_EQ(header.lineCount, std::count(header.text.begin(), header.text.end(), '\n')) << header.name;
    }

    // At 120 the old keywords are expected: attribute and varying in place of in and out, and
    // gl_FragColor as the output.
    f.shadingLanguageVersion = 120;
    f.bindlessTexturesAvailable = false;
    headers = GLSL::BuildHeaders(f, s, 0, nullptr);
    EXPECT_EQ(headers[GLVertexHeader].text, "#define IN attribute\n#define OUT(mode) varying\n");
    EXPECT_EQ(headers[GLFragmentHeader].text,
              "#define IN(mode) varying\n#define outputColor gl_FragColor\n#define DECLARE_OUTPUT(type) /* empty*/\n");
    EXPECT_EQ(headers[GLCompatHeader].lineCount, 1);
    // One step above 120 the compatibility block is empty again, which pins the limit to exactly
    // that version.
    f.shadingLanguageVersion = 121;
    EXPECT_EQ(GLSL::BuildHeaders(f, s, 0, nullptr)[GLCompatHeader].lineCount, 0);
}

// With shadow mapping off, no shadow name may appear, not even r_lightBleedReduction, although the
// setting is given a value here. The names are searched as plain parts of the text, so "VSM" would
// also be found inside a longer word.
TEST(ShaderText, EngineConstantsWithoutShadowMappingDefineZNearTwice) {
    GLSLFeatures f;
    f.shadowMapping = false;
    f.normalMapping = false;
    GLSLSettings s;
    s.lightBleedReduction = 1.0f;
    std::string text = GLSL::BuildHeaders(f, s, 0, nullptr)[GLEngineConstants].text;
    std::size_t first = text.find("#define r_zNear 3.00000000e+00");
    ASSERT_NE(first, std::string::npos);
    // The search starts one character after the first hit, so it can only succeed on a second
    // define.
    EXPECT_NE(text.find("#define r_zNear 3.00000000e+00", first + 1), std::string::npos);
    for (const char* absent : {"EVSM", "VSM", "ESM", "r_lightBleedReduction", "PCSS", "r_parallelShadowSplits", "r_normalMapping"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(text.find("const int MAX_GLSL_BONES = 256;\n"), std::string::npos);

    // The same structs with shadows switched on: mode 5 selects VSM with an epsilon of 1e-6,
    // printed as its nearest float, and softShadows of 2 becomes a sample value of 3.
    f.shadowMapping = true;
    f.shadowingMode = 5;
    s.softShadows = 2;
    text = GLSL::BuildHeaders(f, s, 0, nullptr)[GLEngineConstants].text;
    EXPECT_NE(text.find("#define VSM 1\n"), std::string::npos);
    EXPECT_NE(text.find("const float VSM_EPSILON = 9.99999997e-07;\n"), std::string::npos);
    EXPECT_NE(text.find("const float r_PCFSamples = 3.00000000e+00;\n"), std::string::npos);
    EXPECT_NE(text.find("#ifndef r_parallelShadowSplits_2\n#define r_parallelShadowSplits_2\n#endif\n"), std::string::npos);
}

TEST(ShaderText, BuiltInTableHoldsSixtyFourFiles) {
    // A shader added to the table or taken from it changes this number, and the test's name with
    // it.
    EXPECT_EQ(GLSL::EmbeddedShaderList().size(), 64u);
    for (const char* name : {"generic_vp.glsl", "deformVertexes_vp.glsl", "common_cp.glsl", "refraction_C_fp.glsl"}) {
        EXPECT_NE(GLSL::LookupEmbeddedSource(name), nullptr) << name;
    }
    // The lookup tells upper from lower case and answers an unknown name with null instead of an
    // exception.
    EXPECT_EQ(GLSL::LookupEmbeddedSource("Generic_vp.glsl"), nullptr);
    for (const GLSL::EmbeddedShader& shader : GLSL::EmbeddedShaderList()) {
        EXPECT_EQ(shader.text.find('\r'), std::string_view::npos) << shader.name;
    }
}

} // namespace
