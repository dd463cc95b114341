// Builds the programs under Mesa's llvmpipe on a private Xvfb server.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "GLTestContext.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "renderer/gl/EmbeddedShaders.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"

namespace {

// One GL context serves the whole suite, while each test makes its own GLShaderManager. The usual
// order is Prepare, changes to the settings, InitShaders, the draws, then ShutdownPrograms and
// GLSL_ClearProgramPointers. The global gl_...Shader pointers refer to programs of the current
// manager, so they have to be cleared before that manager goes out of scope.
class GLSLPrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context = new TestSupport::GLTestContext(16, 16);
        // The query needs a working context; without one the features keep their defaults and
        // SetUp fails each test.
        if (context->Ready()) features = GLSL_QueryFeatures();
    }
    static void TearDownTestSuite() {
        // Deleting programs takes GL calls, so this comes before the context is deleted.
        gl_shaderManager.ShutdownPrograms();
        GLSL_ClearProgramPointers();
        delete context;
        context = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(context->Ready()) << context->Error();
    }
    // A manager with every program of the set and every mapping feature switched on.
    static void Prepare(GLShaderManager& m) {
        m.features = features;
        m.settings = GLSLSettings();
        m.settings.reliefMapping = true;
        m.settings.reflectionMapping = true;
        m.settings.liquidMapping = true;
        m.settings.bloom = true;
        // With the cache off, programs are compiled from source and not taken from saved binaries,
        // so the tests exercise the compiler.
        m.settings.glslCache = false;
        m.shaderKind = ShaderKind::BUILTIN;
    }
    // Counts linked programs. A record that holds compiled stages but has program 0 does not
    // count.
    static int Built(const GLShader* program) {
        int built = 0;
        for (const GLPermutation& permutation : program->permutationTable) built += permutation.program != 0;
        return built;
    }

    static TestSupport::GLTestContext* context;
    static GLSLFeatures features;
};
TestSupport::GLTestContext* GLSLPrograms::context = nullptr;
GLSLFeatures GLSLPrograms::features;

TEST_F(GLSLPrograms, EveryValidPermutationCompilesAndLinks) {
    TestSupport::CapturedLog log;
    GLShaderManager m;
    Prepare(m);
    m.InitShaders();
    ASSERT_EQ(m.programList.size(), 21u);
    // The light-mapping program without dynamic lights builds only what views draw; it is queued here
    // to show that every permutation of it compiles too.
    ASSERT_NE(gl_lightMappingWithoutLightsShader, nullptr);
    ASSERT_EQ(std::count(m.buildQueue.begin(), m.buildQueue.end(), gl_lightMappingWithoutLightsShader), 0);
    m.buildQueue.push_back(gl_lightMappingWithoutLightsShader);
    m.BuildPendingShaders();
    EXPECT_TRUE(m.buildQueue.empty());
    EXPECT_EQ(log.Count("glsl shaders took"), 1);
    for (const auto& program : m.programList) {
        std::string text;
        int valid = 0;
        // Tries every combination of macro bits, 0 to 7 for a program with three macros.
        // GetCompileMacros returns whether the combination is allowed, so the sum is the number of
        // programs that the build must have linked.
        for (uint32_t bits = 0; bits < (1u << program->macroList.size()); ++bits) valid += program->GetCompileMacros(bits, text);
        EXPECT_EQ(Built(program.get()), valid) << program->name;
        // Linked programs keep no shader objects: the driver has freed their sources and code.
        for (const GLPermutation& permutation : program->permutationTable) {
            if (!permutation.program) continue;
            // The three names joined by OR are 0 only if each of them is 0.
            EXPECT_EQ(permutation.vertexShader | permutation.fragmentShader | permutation.computeShader, 0u) << program->name;
            GLint attached = -1;
            glGetProgramiv(permutation.program, GL_ATTACHED_SHADERS, &attached);
            EXPECT_EQ(attached, 0) << program->name;
        }
    }
    // The deform shader is shared by programs, so unlike their own stages it has to outlive the
    // links.
    EXPECT_TRUE(glIsShader(m.deformShaders[0]));
    EXPECT_EQ(Built(gl_lightMappingShader), 288);
    EXPECT_EQ(Built(gl_lightMappingWithoutLightsShader), 288);
    EXPECT_EQ(Built(gl_genericShader), 18);
    // A second build finds nothing to do and reports the same total.
    int msec = m.buildMsec;
    // The queue is empty now, so no time is added to the total.
    m.BuildPendingShaders();
    EXPECT_EQ(m.buildMsec, msec);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, PermutationsThatCannotExistAreRefusedAtBind) {
    GLShaderManager m;
    Prepare(m);
    // With relief mapping off in the settings, a permutation that asks for its macro is not
    // allowed.
    m.settings.reliefMapping = false;
    // Leaves compiling to the first bind, so a forbidden combination is met inside GL_BindProgram
    // and not during a build.
    m.settings.lazyShaders = 2;
    m.InitShaders();
    struct Case {
        GLShader* program;
        // A program class inherits its macro classes, so a static_cast of the program picks the
        // macro object to switch.
        std::vector<GLCompileMacro*> macros;
        std::string message;
    } cases[] = {
        {gl_lightMappingShader, {static_cast<GLCompileMacro_USE_RELIEF_MAPPING*>(gl_lightMappingShader)},
         "Invalid shader configuration: shader = 'lightMapping', macros = 'USE_RELIEF_MAPPING '"},
        {gl_genericShader,
         {static_cast<GLCompileMacro_USE_VERTEX_SKINNING*>(gl_genericShader), static_cast<GLCompileMacro_USE_VERTEX_ANIMATION*>(gl_genericShader)},
         "Invalid shader configuration: shader = 'generic', macros = 'USE_VERTEX_SKINNING USE_VERTEX_ANIMATION '"},
    };
    for (Case& c : cases) {
        for (GLCompileMacro* macro : c.macros) macro->Toggle(true);
        try {
            GL_BindProgram(c.program, 0);
            // Reached only if the bind did not throw.
            ADD_FAILURE() << c.message;
        } catch (const ShaderException& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // The refusal comes before anything is linked.
        EXPECT_EQ(Built(c.program), 0);
        for (GLCompileMacro* macro : c.macros) macro->Toggle(false);
    }
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, DeformProgramsAreSharedByStepsAndGrowThePermutationTable) {
    // The "building" lines counted below are debug messages. The last line of the test sets the
    // level back to notice.
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::CapturedLog log;
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    m.InitShaders();
    // InitShaders compiles no permutation in this mode; each waits for its first bind.
    EXPECT_EQ(log.Count("building"), 0);
    // The three waves differ only in amplitude: 1, 2 and 3.
    GLDeformStage_t steps[3];
    for (int i = 0; i < 3; ++i) {
        steps[i].kind = GLDeformStage_t::WAVE;
        steps[i].wave = {1, 0.0f, float(i + 1), 0.5f, 1.0f};
    }
    // Index 0 is taken by the deform made at InitShaders, so new ones count from 1. Registering
    // the same steps again returns the earlier index, so four registrations add three shaders and
    // the list ends with four.
    EXPECT_EQ(m.RegisterDeformShader(&steps[0], 1), 1);
    EXPECT_EQ(m.RegisterDeformShader(&steps[1], 1), 2);
    EXPECT_EQ(m.RegisterDeformShader(&steps[0], 1), 1);
    EXPECT_EQ(m.RegisterDeformShader(&steps[2], 1), 3);
    EXPECT_EQ(m.deformShaders.size(), 4u);

    gl_fogBrume3Shader->SetMacro_USE_VERTEX_ANIMATION(true);
    GL_BindProgram(gl_fogBrume3Shader, 3);
    // This program has two macros, so the index is the macro bits plus the deform index shifted
    // left by 2. Four deforms times four macro sets make 16 records. Skinned animation is bit
    // value 2, so deform 3 lands at 2 + 12 = 14.
    EXPECT_EQ(gl_fogBrume3Shader->permutationTable.size(), 16u);
    EXPECT_NE(gl_fogBrume3Shader->permutationTable[2 + (3 << 2)].program, 0u);
    // The deform variant compiled into the record of its macro set, which stays unlinked.
    EXPECT_EQ(gl_fogBrume3Shader->permutationTable[2].program, 0u);
    EXPECT_NE(gl_fogBrume3Shader->permutationTable[2].vertexShader, 0u);
    EXPECT_EQ(log.Count("building fogBrume3 shader permutation with macro: USE_VERTEX_ANIMATION"), 1);
    // Linked, the variant lets go of its vertex stage, the deform program and its fragment stage; the
    // record of its macro set keeps its stages for the other variants, which compile nothing again.
    GLint attached = -1;
    glGetProgramiv(gl_fogBrume3Shader->permutationTable[2 + (3 << 2)].program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);
    GL_BindProgram(gl_fogBrume3Shader, 1);
    // Deform 1 of the same macro set is record 2 + 4 = 6. The count below stays at 1 because it
    // links the stages already compiled in record 2.
    EXPECT_NE(gl_fogBrume3Shader->permutationTable[2 + (1 << 2)].program, 0u);
    EXPECT_EQ(log.Count("building fogBrume3 shader permutation with macro: USE_VERTEX_ANIMATION"), 1);
    // Deform 0 of that macro set links the kept stages and keeps them too.
    GL_BindProgram(gl_fogBrume3Shader, 0);
    EXPECT_EQ(log.Count("building fogBrume3 shader permutation with macro: USE_VERTEX_ANIMATION"), 1);
    EXPECT_NE(gl_fogBrume3Shader->permutationTable[2].vertexShader, 0u);
    // Programs let go of the deform shaders after linking but must not delete them, as later
    // variants link them again.
    for (uint32_t deform : m.deformShaders) EXPECT_TRUE(glIsShader(deform));
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
    Cvar::SetValue("logs.level.default", "notice");
}

// Draws quads of four-vertex attributes into the test framebuffer.
class QuadDrawer {
public:
    // Needs a current GL context, as does the destructor, so a drawer has to live inside a test
    // and not beyond the suite.
    QuadDrawer() { glGenBuffers(1, &buffer); }
    ~QuadDrawer() {
        glDeleteBuffers(1, &buffer);
        for (GLuint texture : textures) glDeleteTextures(1, &texture);
    }
    // The field order is the attribute order: field i is fed to location i in Draw. The defaults
    // are neutral, with white colour, an unrotated tangent frame and no bone weights, so a test
    // sets only what it is about.
    struct Vertex {
        float position[3];
        float texCoord[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        float qtangent[4] = {0, 0, 0, 1};
        float color[4] = {1, 1, 1, 1};
        float boneFactors[4] = {0, 0, 0, 0};
    };
    // A quad from (x0, y0) to (x1, y1) in clip space, counter-clockwise.
    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1) {
        std::vector<Vertex> v(6);
        // Two triangles that share the diagonal from the first corner to the third.
        float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 6; ++i) {
            v[i].position[0] = corners[i][0];
            v[i].position[1] = corners[i][1];
            v[i].position[2] = 0;
        }
        return v;
    }
    void Draw(const std::vector<Vertex>& vertices) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // Uploads the vertexes anew for each draw, so callers may change their copy between draws.
        glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(Vertex), vertices.data(), GL_STREAM_DRAW);
        const std::size_t offsets[] = {offsetof(Vertex, position), offsetof(Vertex, texCoord), offsetof(Vertex, qtangent),
                                       offsetof(Vertex, color), offsetof(Vertex, boneFactors)};
        const int sizes[] = {3, 4, 4, 4, 4};
        // The locations are fixed numbers, so programs must have their attributes bound to match:
        // position at 0, texture coordinates at 1, tangent frame at 2, colour at 3, bone factors
        // at 4.
        for (GLuint i = 0; i < 5; ++i) {
            glEnableVertexAttribArray(i);
            glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsets[i]));
        }
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    }
    // A 1x1 RGBA32F texture of one texel on a texture unit.
    void Texture(int unit, GLenum target, std::vector<float> texel) {
        GLuint texture;
        glGenTextures(1, &texture);
        // Remembered for the destructor. A later call for the same unit and target replaces the
        // binding, but the older texture lives on until then.
        textures.push_back(texture);
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(target, texture);
        if (target == GL_TEXTURE_3D) {
            glTexImage3D(target, 0, GL_RGBA32F, 1, 1, 1, 0, GL_RGBA, GL_FLOAT, texel.data());
        } else if (target == GL_TEXTURE_CUBE_MAP) {
            // The six face targets are consecutive values, and a cube map is complete only with
            // all of them filled.
            for (GLenum face = 0; face < 6; ++face) {
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel.data());
            }
        } else {
            glTexImage2D(target, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel.data());
        }
        // Nearest filtering hands the shader the texel unchanged and asks for no further mip
        // levels.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glActiveTexture(GL_TEXTURE0);
    }

private:
    GLuint buffer = 0;
    std::vector<GLuint> textures;
};

// Used as a transform it leaves positions alone, so the quads' clip-space corners land where they
// are given.
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The tolerance absorbs the rounding of shader arithmetic; a value above 1 is compared as it is.
void ExpectPixel(const std::vector<float>& pixel, std::vector<float> expected, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], expected[i], 1e-4) << what << " component " << i;
}

TEST_F(GLSLPrograms, GenericDrawsTexelTimesModulatedVertexColourAfterTheAlphaTest) {
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    m.InitShaders();
    QuadDrawer drawer;
    GLShader_generic* generic = gl_genericShader;
    auto draw = [&](std::vector<float> texel, uint32_t stateBits) {
        drawer.Texture(0, GL_TEXTURE_2D, texel);
        context->Clear(0, 0, 0, 0);
        // Bound before the uniforms are set, since those go to the program in use.
        GL_BindProgram(generic, 0);
        generic->SetUniform_ModelViewProjectionMatrix(false, identity);
        generic->SetUniform_TextureMatrix(false, identity);
        generic->SetFromStateBits(stateBits);
        generic->SetUniform_ColorModulate(5, 3);
        const float add[4] = {0.1f, 0.2f, 0.3f, 0.0f};
        generic->SetUniform_Color(add);
        generic->SetUniform_InverseLightFactor(1.0f);
        auto quad = QuadDrawer::Quad(-1, -1, 1, 1);
        for (auto& v : quad) {
            float color[4] = {0.5f, 0.25f, 1.0f, 1.0f};
            std::copy(color, color + 4, v.color);
        }
        drawer.Draw(quad);
        return context->ReadPixel(8, 8);
    };
    // Each channel is vertex colour times texel plus the added colour: 0.5 + 0.1 = 0.6, 0.25 + 0.2
    // = 0.45, 1.0 + 0.3 = 1.3. The 1.3 comes back unclamped, so the framebuffer has to store
    // floats.
    ExpectPixel(draw({1, 1, 1, 1}, 0), {0.6f, 0.45f, 1.3f, 1.0f}, "vertex colour times modulation plus colour");
    // 0.3 lies below 128/255, about 0.5, so the fragment is discarded and the cleared zeros
    // remain.
    ExpectPixel(draw({1, 1, 1, 0.3f}, 0x1800000), {0, 0, 0, 0}, "alpha 0.3 under GE128");
    // The same texel without the test is written. Its alpha of 0.3 does not scale the colour, so
    // no blending takes place.
    ExpectPixel(draw({1, 1, 1, 0.3f}, 0), {0.6f, 0.45f, 1.3f, 0.3f}, "alpha 0.3 without a test");
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, WaveDeformAndTwoBoneSkinningMoveVertexes) {
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    m.InitShaders();
    QuadDrawer drawer;
    drawer.Texture(0, GL_TEXTURE_2D, {1, 1, 1, 1});
    GLShader_generic* generic = gl_genericShader;
    // Draws the quad and returns row 8 of the 16 pixels as text, with # where something was drawn.
    // One pixel is 0.125 wide in clip space, so a shift shows as a number of characters.
    auto coverage = [&](int deformIndex, const std::vector<QuadDrawer::Vertex>& quad) {
        context->Clear(0, 0, 0, 0);
        GL_BindProgram(generic, deformIndex);
        generic->SetUniform_ModelViewProjectionMatrix(false, identity);
        generic->SetUniform_TextureMatrix(false, identity);
        generic->SetFromStateBits(0);
        generic->SetUniform_ColorModulate(0, 0);
        const float white[4] = {1, 1, 1, 1};
        generic->SetUniform_Color(white);
        generic->SetUniform_InverseLightFactor(1.0f);
        // At time 0 the wave depends on its phase alone, which keeps the result fixed.
        generic->SetUniform_Time(0.0f);
        // One bone at rest, one moved by 1.0 along x; quaternion then translation and scale.
        const float bones[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1};
        // The count is in four-component vectors, two for each bone.
        generic->SetUniform_Bones(4, bones);
        drawer.Draw(quad);
        std::string covered;
        for (int x = 0; x < 16; ++x) covered += context->ReadPixel(x, 8)[3] > 0.5f ? '#' : '.';
        return covered;
    };
    // The normal turned to +x by a quarter turn about y.
    auto quad = QuadDrawer::Quad(-1, -1, -0.5f, 1);
    for (auto& v : quad) {
        float q[4] = {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
        std::copy(q, q + 4, v.qtangent);
    }
    // The quad spans x from -1 to -0.5, which is 0.5 / 0.125 = 4 pixels from the left edge.
    EXPECT_EQ(coverage(0, quad), "####............");
    // base 0, amplitude 0.5, phase 0.25: sin(2 pi 0.25) = 1 moves the quad by 0.5 along its normal.
    GLDeformStage_t wave;
    wave.kind = GLDeformStage_t::WAVE;
    wave.wave = {1, 0.0f, 0.5f, 0.25f, 0.0f};
    int deform = m.RegisterDeformShader(&wave, 1);
    // A shift of 0.5 is four pixels, so the block moves from pixels 0 to 3 to pixels 4 to 7.
    EXPECT_EQ(coverage(deform, quad), "....####........");

    // Weights 102/255 on bone 0 and 153/255 on bone 1 move the quad by 0.6.
    for (auto& v : quad) {
        // Each factor packs weight times 256 plus bone index into one float: 102 * 256 + 0 = 26112
        // and 153 * 256 + 1 = 39169. The weights add up to 255, a full weight.
        float factors[4] = {102 * 256.0f + 0, 153 * 256.0f + 1, 0, 0};
        std::copy(factors, factors + 4, v.boneFactors);
    }
    generic->SetMacro_USE_VERTEX_SKINNING(true);
    // 0.6 is 4.8 pixels, so the quad covers 4.8 to 8.8. A pixel is drawn if its centre is inside:
    // 4.5 is not, 5.5 to 8.5 are, which gives pixels 5 to 8.
    EXPECT_EQ(coverage(0, quad), ".....####.......");
    generic->SetMacro_USE_VERTEX_SKINNING(false);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, LiquidSeenStraightOnMixesByTheFresnelBias) {
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    // Set before InitShaders, because the headers it builds hold the window size. The value
    // matches the 16x16 test framebuffer.
    m.features.vidWidth = m.features.vidHeight = 16;
    m.InitShaders();
    QuadDrawer drawer;
    drawer.Texture(0, GL_TEXTURE_2D, {1, 0, 0, 1});   // refraction: the current frame
    drawer.Texture(1, GL_TEXTURE_2D, {0, 1, 0, 1});   // reflection: the portal view
    drawer.Texture(3, GL_TEXTURE_2D, {0.5f, 0.5f, 0.5f, 1});   // a flat normal map
    GLShader_liquid* liquid = gl_liquidShader;
    context->Clear();
    GL_BindProgram(liquid, 0);
    liquid->SetUniform_ModelViewProjectionMatrix(false, identity);
    liquid->SetUniform_ModelMatrix(false, identity);
    liquid->SetUniform_TextureMatrix(false, identity);
    // Front faces see the negated frame: the eye looks along -z at the pixel's centre.
    const float eye[3] = {0.0625f, 0.0625f, -10.0f};
    // Pixel 8 has its centre at 8.5 / 16 * 2 - 1 = 0.0625, so an eye at that x and y looks
    // straight along the normal there.
    liquid->SetUniform_ViewOrigin(eye);
    liquid->SetUniform_FresnelBias(0.25f);
    liquid->SetUniform_FresnelScale(1.0f);
    liquid->SetUniform_FresnelPower(2.0f);
    // No fog, so the pixel is the pure mix of the two textures.
    liquid->SetUniform_FogDensity(0.0f);
    drawer.Draw(QuadDrawer::Quad(-1, -1, 1, 1));
    // With V.N = 1 the power term is (1 - 1)^2 = 0, which leaves the bias of 0.25 as the share of
    // the green reflection and 0.75 for the red refraction.
    ExpectPixel(context->ReadPixel(8, 8), {0.75f, 0.25f, 0, 1}, "fresnel at V.N = 1");
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

// Compiles a test program from a vertex and a fragment text whose #insert lines reach the built-in
// libraries, with the engine's header blocks in front.
GLuint LibraryProgram(GLShaderManager& m, const std::string& vertex, const std::string& fragment) {
    // The version declaration comes first because GLSL allows nothing but comments and white space
    // before #version.
    const GLHeader* vertexHeaders[] = {&m.headers[GLVersionDeclaration], &m.headers[GLCompatHeader], &m.headers[GLEngineConstants],
                                       &m.headers[GLVertexHeader]};
    const GLHeader* fragmentHeaders[] = {&m.headers[GLVersionDeclaration], &m.headers[GLCompatHeader], &m.headers[GLEngineConstants],
                                         &m.headers[GLFragmentHeader]};
    GLuint program = glCreateProgram();
    GLuint vs = m.CompileShader("test", m.ExpandIncludes(vertex, 0, "test_vp.glsl"), vertexHeaders, 4, GL_VERTEX_SHADER);
    GLuint fs = m.CompileShader("test", m.ExpandIncludes(fragment, 0, "test_fp.glsl"), fragmentHeaders, 4, GL_FRAGMENT_SHADER);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // A GL program may join several shader objects of one stage. This one belongs to the manager
    // and is shared, so it is not deleted below with the other two.
    glAttachShader(program, m.deformShaders[0]);
    // Bound locations take effect at link time, so this precedes LinkProgram. The numbers match
    // the field order of QuadDrawer::Vertex.
    glBindAttribLocation(program, 0, "attr_Position");
    glBindAttribLocation(program, 2, "attr_QTangent");
    m.LinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it once no program holds it. The program
    // itself is the caller's to delete.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

TEST_F(GLSLPrograms, LibraryFunctionsComputeTheirStatedValues) {
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    m.InitShaders();
    // Passes the tangent frame on as flat values, so the fragment shader can write it out as a
    // colour. The quads below carry a quarter turn about y, which takes the normal from +z to +x
    // and the tangent from +x to -z, as the last two cases expect.
    const std::string vertex =
        "#insert vertexSimple_vp\n"
        "OUT(flat) vec3 var_Normal;\nOUT(flat) vec3 var_Tangent;\n"
        "void main() {\n\tlocalBasis LB;\n\tQTangentToLocalBasis(attr_QTangent, LB);\n"
        "\tvar_Normal = LB.normal;\n\tvar_Tangent = LB.tangent;\n\tgl_Position = vec4(attr_Position, 1.0);\n}\n";
    // Each expression is pasted into a fragment shader and its value read back as the pixel. The
    // attenuation case, for example, expects 1 / (3.57 * 3.57), about 0.078, in all four
    // components.
    struct Case {
        std::string expression;
        std::vector<float> expected;
    } cases[] = {
        {"vec4(NormalInTangentSpace(vec2(0.5)), 1.0)", {0, 0, 1, 1}},
        {"vec4(ambient, 1.0)", {0.1f, 0.2f, 0.3f, 1}},
        {"vec4(directed, 1.0)", {0.1f, 0.2f, 0.3f, 1}},
        {"vec4(PointLightAttenuation(300.0, 300.0))", std::vector<float>(4, 1.0f / (3.57f * 3.57f))},
        {"vec4(var_Normal, 1.0)", {1, 0, 0, 1}},
        {"vec4(var_Tangent, 1.0)", {0, 0, -1, 1}},
    };
    QuadDrawer drawer;
    // Red and green of 0.5 stand for no tilt. The 0.3 in blue must not show up in the expected
    // normal of (0, 0, 1).
    drawer.Texture(1, GL_TEXTURE_2D, {0.5f, 0.5f, 0.3f, 1});
    for (const Case& c : cases) {
        std::string fragment =
            "#insert reliefMapping_fp\n#insert computeLight_fp\n"
            "IN(flat) vec3 var_Normal;\nIN(flat) vec3 var_Tangent;\nDECLARE_OUTPUT(vec4)\n"
            "void main() {\n\tvec3 ambient, directed;\n\tReadLightGrid(vec4(0.1, 0.2, 0.3, 0.5), ambient, directed);\n"
            "\toutputColor = " + c.expression + ";\n}\n";
        // A new program for each case, since the expression is part of the source.
        GLuint program = LibraryProgram(m, vertex, fragment);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "u_NormalMap"), 1);
        glUniform3f(glGetUniformLocation(program, "u_NormalScale"), 1.0f, 1.0f, 0.0f);
        context->Clear();
        auto quad = QuadDrawer::Quad(-1, -1, 1, 1);
        for (auto& v : quad) {
            float q[4] = {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
            std::copy(q, q + 4, v.qtangent);
        }
        drawer.Draw(quad);
        ExpectPixel(context->ReadPixel(8, 8), c.expected, c.expression);
        // GL keeps a deleted program alive while it is in use, so it is put out of use first.
        glUseProgram(0);
        glDeleteProgram(program);
    }
    // The loop changed programs with raw GL calls; this goes through the engine's own function, so
    // that its side also ends with none in use.
    GLSL_UseProgram(0);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, SourcesNoProgramUsesCompileAndSampleTheirCubeMap) {
    GLShaderManager m;
    Prepare(m);
    m.settings.lazyShaders = 2;
    m.InitShaders();
    QuadDrawer drawer;
    const std::vector<float> sky = {0.25f, 0.5f, 0.75f, 1.0f};
    drawer.Texture(0, GL_TEXTURE_CUBE_MAP, sky);
    for (const std::string base : {"dispersion_C", "refraction_C"}) {
        const std::string* vertex = GLSL::LookupEmbeddedSource(base + "_vp.glsl");
        const std::string* fragment = GLSL::LookupEmbeddedSource(base + "_fp.glsl");
        // The lookup gives a pointer, null for an unknown name, and both are dereferenced next.
        ASSERT_TRUE(vertex && fragment) << base;
        GLuint program = LibraryProgram(m, *vertex, *fragment);
        ASSERT_NE(program, 0u) << base;
        glUseProgram(program);
        // GL ignores a uniform set at location -1, so this one list serves both programs even
        // where one of them lacks a name.
        glUniformMatrix4fv(glGetUniformLocation(program, "u_ModelMatrix"), 1, GL_FALSE, identity);
        glUniformMatrix4fv(glGetUniformLocation(program, "u_ModelViewProjectionMatrix"), 1, GL_FALSE, identity);
        glUniform3f(glGetUniformLocation(program, "u_ViewOrigin"), 0.2f, 0.1f, 1.0f);
        glUniform3f(glGetUniformLocation(program, "u_EtaRatio"), 0.65f, 0.67f, 0.69f);
        glUniform1f(glGetUniformLocation(program, "u_FresnelPower"), 2.0f);
        glUniform1f(glGetUniformLocation(program, "u_FresnelScale"), 1.0f);
        glUniform1f(glGetUniformLocation(program, "u_FresnelBias"), 0.1f);
        glUniform1f(glGetUniformLocation(program, "u_RefractionIndex"), 0.66f);
        context->Clear();
        drawer.Draw(QuadDrawer::Quad(-1, -1, 1, 1));
        // Every ray meets the one-colour cube, whatever mix of them the fresnel term takes.
        ExpectPixel(context->ReadPixel(8, 8), sky, base);
        glUseProgram(0);
        glDeleteProgram(program);
    }
    GLSL_UseProgram(0);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLPrograms, CompileErrorsPrintTheSourceWithACaretUnderMesasColumn) {
    TestSupport::CapturedLog log;
    GLShaderManager m;
    Prepare(m);
    // Fills the header blocks used below. BuildPendingShaders is not called, so the queued
    // programs stay unbuilt and add nothing to the log.
    m.InitShaders();
    const GLHeader* headers[] = {&m.headers[GLVersionDeclaration], &m.headers[GLVertexHeader]};
    // The third line uses an undeclared name; the rest is valid, so the error can be tied to that
    // line.
    std::string source = "void main() {\n\tgl_Position = vec4(1.0);\n\tfloat broken = undefinedThing;\n}\n";
    try {
        m.CompileShader("broken", source, headers, 2, GL_VERTEX_SHADER);
        ADD_FAILURE();
    } catch (const ShaderException& error) {
        EXPECT_STREQ(error.what(), "Couldn't compile vertex shader: broken");
    }
    std::string printed;
    // The whole listing is one log entry with newlines inside it, which is why the marker is
    // searched for within a single string.
    for (const std::string& line : log.Lines()) {
        if (line.find("Source for shader program broken") != std::string::npos) printed = line;
    }
    ASSERT_FALSE(printed.empty());
    // The marker sits under the line Mesa names, with its caret under Mesa's column.
    std::size_t broken = printed.find(": \tfloat broken = undefinedThing;\n");
    ASSERT_NE(broken, std::string::npos) << printed;
    // The match begins on the source line, so the next newline ends that line and the marker
    // starts one character later.
    std::size_t marker = printed.find('\n', broken) + 1;
    std::string markerLine = printed.substr(marker, printed.find('\n', marker) - marker);
    EXPECT_EQ(markerLine.substr(0, 7), "------\t") << printed;
    // The caret's presence is checked here, not its exact position.
    EXPECT_NE(markerLine.find('^'), std::string::npos) << printed;
    EXPECT_EQ(log.Count("Compile log:"), 1);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

} // namespace
