// Side-by-side timings of the GLSL programs under llvmpipe, as a plain harness because the runs
// depend on each other's caches:
//   1. the start-up build of the program set without the binary cache (fresh Mesa disk cache)
//      against the same build read back from a filled cache (goal: cached <= 0.3x);
//   2. r_lazyShaders 0 against 2: time to build and time of the first frame;
//   3. 1,000 redundant uniform sets per frame through the cache against direct glUniform calls
//      (goal: cached <= 0.5x);
//   4. the resident memory the built programs hold: resident size with the set built less the size once
//      it is deleted, per built program, compiled and read from the binary cache.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <GL/glew.h>

#include "GLContext.h"
#include "TempDir.h"
#include "filesystem/FileSystem.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Msec(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

struct Run {
    double buildMsec;
    double firstFrameMsec;
    double heldKB;   // resident memory the built set holds
    int programs;    // built permutations
};

// Resident size in KB, after the allocator returned what it can.
double ResidentKB() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Builds the default program set with the given settings and binds what a first frame binds.
Run BuildSet(const GLSLFeatures& features, bool cache, int lazy) {
    GLShaderManager m;
    m.features = features;
    m.settings = GLSLSettings();
    m.settings.glslCache = cache;
    m.settings.lazyShaders = lazy;
    m.shaderKind = ShaderKind::BUILTIN;
    auto start = Clock::now();
    m.InitShaders();
    Run run{Msec(start), 0, 0, 0};
    start = Clock::now();
    GL_BindProgram(gl_generic2DShader, 0);
    GL_BindProgram(gl_genericShader, 0);
    gl_lightMappingShader->SetMacro_USE_BSP_SURFACE(true);
    gl_lightMappingShader->SetMacro_USE_DELUXE_MAPPING(true);
    GL_BindProgram(gl_lightMappingShader, 0);
    glFinish();
    run.firstFrameMsec = Msec(start);
    for (const auto& program : m.programList) {
        for (const GLPermutation& permutation : program->permutationTable) run.programs += permutation.program != 0;
    }
    const double built = ResidentKB();
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
    glFinish();
    run.heldKB = built - ResidentKB();
    return run;
}

} // namespace

int main() {
    TestSupport::GLContext context(64, 64);
    if (!context.Ok()) {
        std::fprintf(stderr, "no GL context: %s\n", context.Error().c_str());
        return 1;
    }
    TestSupport::TempDir home;
    FS::Initialize(home.Path(), home.Path(), {});
    GLSLFeatures features = GLSL_QueryFeatures();

    Run cold = BuildSet(features, false, 0);
    BuildSet(features, true, 0);   // fills the binary cache
    Run cached = BuildSet(features, true, 0);
    std::printf("start-up build, lazy 0: cold %.0f ms, from the binary cache %.0f ms (%.2fx, goal <= 0.30x)%s\n",
                cold.buildMsec, cached.buildMsec, cached.buildMsec / cold.buildMsec,
                features.getProgramBinaryAvailable ? "" : " [no program binary formats]");

    Run lazy0 = BuildSet(features, false, 0);
    Run lazy2 = BuildSet(features, false, 2);
    std::printf("r_lazyShaders 0: build %.0f ms, first frame %.1f ms | r_lazyShaders 2: build %.0f ms, first frame %.1f ms\n",
                lazy0.buildMsec, lazy0.firstFrameMsec, lazy2.buildMsec, lazy2.firstFrameMsec);

    std::printf("resident memory of the built set, r_lazyShaders 0: %.0f KB for %d programs, %.1f KB per program; "
                "read from the binary cache %.1f KB per program\n",
                lazy0.heldKB, lazy0.programs, lazy0.heldKB / lazy0.programs, cached.heldKB / cached.programs);

    GLShaderManager m;
    m.features = features;
    m.settings.lazyShaders = 2;
    m.shaderKind = ShaderKind::BUILTIN;
    m.InitShaders();
    GL_BindProgram(gl_generic2DShader, 0);
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    GLint location = glGetUniformLocation(gl_generic2DShader->boundPermutation->program, "u_Color");
    const int frames = 2000;
    auto start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        for (int i = 0; i < 1000; ++i) gl_generic2DShader->SetUniform_Color(color);
    }
    double viaCache = Msec(start);
    start = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        for (int i = 0; i < 1000; ++i) glUniform4f(location, color[0], color[1], color[2], color[3]);
    }
    glFinish();
    double direct = Msec(start);
    std::printf("1,000 redundant uniform sets per frame: through the cache %.3f ms/frame, direct %.3f ms/frame (%.2fx, goal <= 0.50x)\n",
                viaCache / frames, direct / frames, viaCache / direct);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
    return 0;
}
