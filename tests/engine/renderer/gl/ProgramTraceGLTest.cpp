// The GLSL trace lines of a running renderer, read back from the GL debug stream: written while
// r_logFile is on, also when it was switched on after the programs were made.
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Trace lines travel from the renderer through the GL debug callback into this list, where the
// test counts them. The list is global because the callback is a plain function that gets no user
// pointer here. The test runs the same calls with the log file off and then on, and expects zero
// and then one of each line.
std::vector<std::string> messages;

void GLAPIENTRY Capture(GLenum source, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message, const void*) {
    // Messages from the driver itself arrive through the same callback and are kept out by their
    // source.
    if (source == GL_DEBUG_SOURCE_APPLICATION_ARB) messages.emplace_back(message, static_cast<std::size_t>(length));
}

int Count(const std::string& text) {
    // The whole text must be equal, including the newline at the end.
    int count = 0;
    for (const std::string& message : messages) count += message == text;
    return count;
}

class ProgramTrace : public RendererTest::RendererFixture {};

TEST_F(ProgramTrace, BindsAndUniformsAreTracedWhileTheLogFileIsOn) {
    ASSERT_TRUE(Start({{"r_logFile", "0"}}));
    if (!GLEW_ARB_debug_output) GTEST_SKIP() << "no GL debug stream";
    glEnable(GL_DEBUG_OUTPUT);
    glDebugMessageCallbackARB(Capture, nullptr);
    // Off comes first, so the second pass binds the same program and sets the same values again.
    // The lines must appear even then, although nothing in the GL state has to change.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "r_logFile 1" : "r_logFile 0");
        messages.clear();
        Cvar_Set("r_logFile", on ? "1" : "0");
        GL_BindProgram(gl_genericShader, 0);
        gl_genericShader->SetUniform_AlphaThreshold(0.25f);
        // This one call produces two lines, its own with the numbers 5 and 3 and that of the vec4
        // it sets.
        gl_genericShader->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
        const int expected = on ? 1 : 0;
        EXPECT_EQ(Count("--- GL_BindProgram( name = 'generic', macros = '' ) ---\n"), expected);
        EXPECT_EQ(Count("GLSL_SetUniform1f( u_AlphaThreshold, shader: generic, value: 0.250000 ) ---\n"), expected);
        EXPECT_EQ(Count("--- u_ColorModulate::SetUniform_ColorModulate( program = generic, colorGen = 5, alphaGen = 3 ) ---\n"),
                  expected);
        EXPECT_EQ(Count("GLSL_SetUniform4f( u_ColorModulate, shader: generic, value: [ 1.000000, 1.000000, 1.000000, 1.000000 ] ) ---\n"),
                  expected);
    }
    Cvar_Set("r_logFile", "0");
    glDebugMessageCallbackARB(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
}

} // namespace
