// What anisotropic filtering costs llvmpipe at 1280 x 720: a floor running to the horizon under a facing
// wall, both covered by a repeated 1024 x 1024 texture, drawn and finished. One row per texture format
// (RGBA8, DXT1, with and without mipmaps), per way of applying the anisotropy (the texture's own
// parameter or a sampler object), per mipmap filter and per highest level; each anisotropic row is
// compared with the same texture filtered without anisotropy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <GL/glew.h>
#include <SDL.h>

#include "Compare.h"
#include "GLContext.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720, SIZE = 1024;

enum Format { RGBA8, DXT1 };
enum Route { OFF, TEXTURE, SAMPLER };

struct Case {
    const char* name;
    Format format;
    bool mipmapped;
    Route route;
    GLenum minFilter;
    bool exactMaxLevel;  // GL_TEXTURE_MAX_LEVEL at the last level instead of the default 1000
};

constexpr Case CASES[] = {
    {"rgba8/trilinear/off", RGBA8, true, OFF, GL_LINEAR_MIPMAP_LINEAR, true},
    {"rgba8/trilinear/texture4", RGBA8, true, TEXTURE, GL_LINEAR_MIPMAP_LINEAR, true},
    {"rgba8/trilinear/sampler4", RGBA8, true, SAMPLER, GL_LINEAR_MIPMAP_LINEAR, true},
    {"rgba8/trilinear/texture4/maxlevel1000", RGBA8, true, TEXTURE, GL_LINEAR_MIPMAP_LINEAR, false},
    {"rgba8/nearestmip/off", RGBA8, true, OFF, GL_LINEAR_MIPMAP_NEAREST, true},
    {"rgba8/nearestmip/texture4", RGBA8, true, TEXTURE, GL_LINEAR_MIPMAP_NEAREST, true},
    {"rgba8/nomip/off", RGBA8, false, OFF, GL_LINEAR, true},
    {"rgba8/nomip/texture4", RGBA8, false, TEXTURE, GL_LINEAR, true},
    {"dxt1/trilinear/off", DXT1, true, OFF, GL_LINEAR_MIPMAP_LINEAR, true},
    {"dxt1/trilinear/texture4", DXT1, true, TEXTURE, GL_LINEAR_MIPMAP_LINEAR, true},
    {"dxt1/trilinear/sampler4", DXT1, true, SAMPLER, GL_LINEAR_MIPMAP_LINEAR, true},
};

const char* const VERTEX = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
uniform mat4 projection;
out vec2 st;
void main() {
    st = texCoord;
    gl_Position = projection * vec4(position, 1.0);
}
)";

const char* const FRAGMENT = R"(#version 330 core
uniform sampler2D image;
in vec2 st;
out vec4 color;
void main() { color = texture(image, st); }
)";

GLuint Compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A perspective of 90 degrees across at 16:9, eye at the origin looking down -z.
void Projection(float (&m)[16]) {
    const float n = 1.0f, f = 4096.0f, aspect = float(WIDTH) / HEIGHT;
    for (float& v : m) v = 0;
    m[0] = 1.0f;
    m[5] = aspect;
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
}

struct Scene {
    TestSupport::GLContext context{WIDTH, HEIGHT};
    GLuint program = 0, vao = 0, buffer = 0, sampler = 0;
    GLint anisotropyLimit = 0;

    Scene() {
        if (!context.Ok()) return;
        program = glCreateProgram();
        glAttachShader(program, Compile(GL_VERTEX_SHADER, VERTEX));
        glAttachShader(program, Compile(GL_FRAGMENT_SHADER, FRAGMENT));
        glLinkProgram(program);
        glUseProgram(program);
        float projection[16];
        Projection(projection);
        glUniformMatrix4fv(glGetUniformLocation(program, "projection"), 1, GL_FALSE, projection);
        glUniform1i(glGetUniformLocation(program, "image"), 0);
        // Floor at y = -48 from the eye to z = -4096, wall at z = -4096 above it; the texture
        // repeats every 128 units.
        const float r = 4096.0f / 128.0f;
        const float v[] = {
            -4096, -48, 0, 0, 0, 4096, -48, 0, r * 2, 0, 4096, -48, -4096, r * 2, r,
            -4096, -48, 0, 0, 0, 4096, -48, -4096, r * 2, r, -4096, -48, -4096, 0, r,
            -4096, -48, -4096, 0, 0, 4096, -48, -4096, r * 2, 0, 4096, 4096, -4096, r * 2, r,
            -4096, -48, -4096, 0, 0, 4096, 4096, -4096, r * 2, r, -4096, 4096, -4096, 0, r,
        };
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glGenSamplers(1, &sampler);
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_DEPTH_TEST);
    }

    // A texture of the case's format with a busy pattern (texture caches get no easy ride).
    GLuint Texture(const Case& c) const {
        std::vector<unsigned char> texels(size_t(SIZE) * SIZE * 4);
        unsigned seed = 12345;
        for (size_t i = 0; i < texels.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            texels[i] = (i & 3) == 3 ? 255 : static_cast<unsigned char>((seed >> 16) & 0xFF);
        }
        GLuint texture;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const GLenum internal = c.format == DXT1 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGBA8;
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), SIZE, SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        int levels = 1;
        if (c.mipmapped) {
            glGenerateMipmap(GL_TEXTURE_2D);
            for (int s = SIZE; s > 1; s /= 2) levels++;
        }
        if (c.exactMaxLevel) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(c.minFilter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (c.route == TEXTURE) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
        if (c.route == SAMPLER) {
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(c.minFilter));
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
            glBindSampler(0, sampler);
        } else {
            glBindSampler(0, 0);
        }
        return texture;
    }

    void Draw() const {
        glDrawArrays(GL_TRIANGLES, 0, 12);
        glFinish();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_Filtering(benchmark::State& state) {
    Scene& scene = TheScene();
    if (!scene.context.Ok()) {
        state.SkipWithError(scene.context.Error().c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    GLuint texture = scene.Texture(c);
    scene.Draw();  // the driver builds the shader variant for this sampler state
    for (auto _ : state) scene.Draw();
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_Filtering)->DenseRange(0, int(std::size(CASES)) - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCH_COMPARE("BM_Filtering/1/real_time", "BM_Filtering/0/real_time");
BENCH_COMPARE("BM_Filtering/2/real_time", "BM_Filtering/0/real_time");
BENCH_COMPARE("BM_Filtering/3/real_time", "BM_Filtering/0/real_time");
BENCH_COMPARE("BM_Filtering/5/real_time", "BM_Filtering/4/real_time");
BENCH_COMPARE("BM_Filtering/7/real_time", "BM_Filtering/6/real_time");
BENCH_COMPARE("BM_Filtering/9/real_time", "BM_Filtering/8/real_time");
BENCH_COMPARE("BM_Filtering/10/real_time", "BM_Filtering/8/real_time");

} // namespace
