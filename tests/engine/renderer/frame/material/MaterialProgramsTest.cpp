// The material-system variants compile and link on llvmpipe. This driver has no bindless textures,
// so their handle-built samplers are declared as plain samplers; the rest of the text is as built.
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "GLContext.h"
#include "LogCapture.h"
#include "gl/GLTestContext.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"

namespace {

// The back-reference makes the pattern match a define only when the handle it wraps carries the
// same name. For example, "#define u_ColorMap sampler2D(u_ColorMap_initial)" becomes "uniform
// sampler2D u_ColorMap;". The separate define of u_ColorMap_initial itself does not match and
// stays in the text, where it is harmless because a macro expands only where it is named.
std::string PlainSamplers(const std::string& source) {
    static const std::regex handleSampler(R"(#define (u_\w+) (\w+)\(\1_initial\))");
    return std::regex_replace(source, handleSampler, "uniform $2 $1;");
}

// The liquid variant samples the light grid on the plain liquid program's units.
void ExpectLiquidUnits(GLShader& program, GLuint linked) {
    // The program is made current first, since the plain glUniform calls write to the program in
    // use.
    glUseProgram(linked);
    GLPermutation permutation{};
    permutation.program = linked;
    program.SetSamplerUnits(permutation);
    const std::pair<const char*, int> units[] = {{"u_LightGrid1", 6}, {"u_LightGrid2", 7}};
    for (const auto& [name, unit] : units) {
        // A location of -1 means the linker found no active uniform of that name, for instance
        // because the shader never reads it. The assertion returns from this helper only, so the
        // calling test goes on with its next variant.
        const GLint location = glGetUniformLocation(linked, name);
        ASSERT_NE(location, -1) << name;
        // Starts at a value that is no texture unit, so a query that writes nothing cannot pass
        // the comparison.
        GLint value = -1;
        glGetUniformiv(linked, location, &value);
        EXPECT_EQ(value, unit) << name;
    }
    glUseProgram(0);
}

TEST(MaterialPrograms, EveryVariantCompilesAndLinksWithPlainSamplers) {
    TestSupport::GLTestContext context(16, 16);
    ASSERT_TRUE(context.Ready()) << context.Error();
    TestSupport::CapturedLog log;
    GLSLFeatures features = GLSL_QueryFeatures();
    // Set whatever the driver reports, and before the copies below, so that both managers work
    // with the same value.
    features.shaderDrawParametersAvailable = true;

    // The sources as the material system builds them.
    GLShaderManager material;
    material.features = features;
    material.features.bindlessTexturesAvailable = true;
    material.features.materialSystemAvailable = true;
    material.settings.glslCache = false;
    material.settings.reliefMapping = true;
    material.shaderKind = ShaderKind::BUILTIN;
    material.BuildHeaders();
    // The headers this driver compiles.
    GLShaderManager plain;
    plain.features = features;
    plain.settings = material.settings;
    plain.shaderKind = ShaderKind::BUILTIN;
    plain.BuildHeaders();
    plain.RegisterDeformShader(nullptr, 0);

    // Loading only prepares the sources; the deform program is the plain manager's.
    material.deformShaders.push_back(0);
    // LoadShader fills these pointers, while programList owns the programs. The liquid pointer is
    // later compared with the list's entries to find its program.
    GLShader_genericMaterial* generic = nullptr;
    GLShader_lightMappingMaterial* lightMapping = nullptr;
    GLShader_reflectionMaterial* reflection = nullptr;
    GLShader_skyboxMaterial* skybox = nullptr;
    GLShader_fogBrume3Material* fog = nullptr;
    GLShader_heatHazeMaterial* heatHaze = nullptr;
    GLShader_screenMaterial* screen = nullptr;
    GLShader_liquidMaterial* liquid = nullptr;
    material.LoadShader(generic);
    material.LoadShader(lightMapping);
    material.LoadShader(reflection);
    material.LoadShader(skybox);
    material.LoadShader(fog);
    material.LoadShader(heatHaze);
    material.LoadShader(screen);
    material.LoadShader(liquid);

    // Also with the per-material tints of r_showGlobalMaterials, and the reflections alone of
    // r_showReflectionMaps, compiled in.
    const std::pair<int, bool> debugOutputs[] = {{0, false}, {2, false}, {0, true}};
    for (const auto& [tint, reflections] : debugOutputs) {
        plain.settings.showGlobalMaterials = tint;
        plain.settings.showReflectionMaps = reflections;
        // The material sources were prepared once and do not change between passes. The two debug
        // settings reach the shaders through these headers alone, so they must be rebuilt after
        // each change.
        plain.BuildHeaders();
        // The version declaration stands first because GLSL allows nothing but comments and white
        // space ahead of #version.
        const GLHeader* vertexHeaders[] = {&plain.headers[GLVersionDeclaration], &plain.headers[GLCompatHeader],
                                           &plain.headers[GLEngineConstants], &plain.headers[GLVertexHeader]};
        const GLHeader* fragmentHeaders[] = {&plain.headers[GLVersionDeclaration], &plain.headers[GLCompatHeader],
                                             &plain.headers[GLEngineConstants], &plain.headers[GLFragmentHeader]};
        for (const auto& program : material.programList) {
            // The generated material text carries this define, so finding it shows that the source
            // went through the generation and is not the plain program.
            ASSERT_NE(program->vertexSource.find("#define USE_MATERIAL_SYSTEM\n"), std::string::npos) << program->name;
            // No macros, and each macro alone that the conflict tests allow.
            std::vector<uint32_t> masks = {0};
            for (const GLCompileMacro* macro : program->macroList) masks.push_back(macro->Bit());
            for (uint32_t mask : masks) {
                std::string macros;
                // A false result means that the macro is not allowed on its own with this program,
                // so there is nothing to compile for the mask.
                if (!program->GetCompileMacros(mask, macros)) continue;
                std::string defines;
                std::istringstream words(macros);
                // The macro string is a list of words separated by spaces. Each word becomes a
                // define of 1, and the guard keeps a name that is already defined from being
                // defined twice.
                for (std::string word; words >> word;) defines += "#ifndef " + word + "\n#define " + word + " 1\n#endif\n";
                SCOPED_TRACE(program->name + " with '" + macros + "', r_showGlobalMaterials " + std::to_string(tint) +
                             (reflections ? ", r_showReflectionMaps" : ""));
                // A failed compile arrives as a ShaderException, so one broken variant is recorded
                // and the loop goes on to the next. A failed link is read from the status below
                // instead.
                try {
                    GLuint vertex = plain.CompileShader(program->name, defines + PlainSamplers(program->vertexSource), vertexHeaders, 4,
                                                        GL_VERTEX_SHADER);
                    GLuint fragment = plain.CompileShader(program->name, defines + PlainSamplers(program->fragmentSource),
                                                          fragmentHeaders, 4, GL_FRAGMENT_SHADER);
                    GLuint linked = glCreateProgram();
                    glAttachShader(linked, vertex);
                    // The deform shader is shared by all the links, so it is not deleted with the
                    // two shaders made for this variant.
                    glAttachShader(linked, plain.deformShaders[0]);
                    glAttachShader(linked, fragment);
                    glLinkProgram(linked);
                    GLint status = GL_FALSE;
                    glGetProgramiv(linked, GL_LINK_STATUS, &status);
                    EXPECT_EQ(status, GL_TRUE) << plain.GetInfoLog(linked);
                    // The materials buffer is the block at binding 0.
                    EXPECT_NE(glGetProgramResourceIndex(linked, GL_SHADER_STORAGE_BLOCK, "materialsSSBO"), GL_INVALID_INDEX);
                    if (program.get() == liquid && mask == 0) ExpectLiquidUnits(*program, linked);
                    glDeleteProgram(linked);
                    glDeleteShader(vertex);
                    glDeleteShader(fragment);
                } catch (const ShaderException& error) {
                    std::string errors;
                    // Searching for "rror" keeps lines with either "Error" or "error" and drops
                    // the rest of the captured output.
                    for (const std::string& line : log.Take()) {
                        if (line.find("rror") != std::string::npos) errors += line + "\n";
                    }
                    ADD_FAILURE() << error.what() << "\n" << errors;
                }
            }
        }
    }
    // Both managers release their programs while the context still exists: it was declared first,
    // so it is destroyed last.
    material.ShutdownPrograms();
    plain.ShutdownPrograms();
}

} // namespace
