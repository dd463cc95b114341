/*
 * Times the main screen drawn through the renderer against a plain GL frame that holds a textured
 * full-screen quad and the same glyphs. One list of glyphs feeds both sides, so they draw the same
 * text at the same places. Both share the GL context that the renderer opens, so the renderer must
 * be registered before the plain side creates its objects. They also share the GL state, which is
 * set back to what the renderer expects before it draws again. The medians go out on one RESULT
 * line.
 */
#include "WorldBenchMainScreen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestImports.h"
#include "WorldBenchRun.h"
#include "assets/world/BuildPaks.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "renderer/Renderer.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/sdl_glimp.h"

namespace WorldBench {

namespace {

constexpr float GLYPH_WIDTH = 8, GLYPH_HEIGHT = 16;
// The two kinds of frame take turns in blocks, so that a change of the machine's load falls on both;
// each block starts with untimed frames, in which programs and caches settle.
constexpr int BLOCKS = 10;
constexpr int WARM_FRAMES = 3;

// A line of text, with x and y at the top left corner of its first character.
struct Text {
    float x, y;
    std::string text;
    float color[4];
};

// What the menu writes on a start with the built-in map alone and no server.
const std::vector<Text>& MenuTexts() {
    // Static because each glyph keeps a pointer to its line's color, which must stay valid for the
    // whole run.
    static const std::vector<Text> texts = {
        {32, 32, "Ashgrove", {0.9f, 0.8f, 0.3f, 1}},
        {32, 80, ">", {0.9f, 0.8f, 0.3f, 1}},
        {48, 80, "plaza", {1, 1, 1, 1}},
        {32, 408, "Up/Down choose a map, Enter starts it", {0.7f, 0.75f, 0.7f, 1}},
        {32, 424, "1-9 join the server of that line; the console joins any: connect ADDRESS", {0.7f, 0.75f, 0.7f, 1}},
        {32, 440, "` opens and closes the console", {0.7f, 0.75f, 0.7f, 1}},
    };
    return texts;
}

// One glyph of the 16 x 16 character sheet at a place on the screen.
struct Glyph {
    float x, y, s, t;
    const float* color;
};

std::vector<Glyph> MenuGlyphs() {
    std::vector<Glyph> glyphs;
    for (const Text& text : MenuTexts()) {
        float x = text.x;
        for (unsigned char c : text.text) {
            // The sheet is in character order, 16 to a row: 'A' is 65, so column 1 and row 4,
            // which gives s = 0.0625 and t = 0.25. A space makes no glyph but still moves x on.
            // The unsigned type keeps bytes above 127 from giving negative cells.
            if (c != ' ') glyphs.push_back({x, text.y, float(c % 16) / 16, float(c / 16) / 16, text.color});
            x += GLYPH_WIDTH;
        }
    }
    return glyphs;
}

struct Shaders {
    qhandle_t white, chars;
};

// The client's frame on the main screen at a window wider than 4:3, with the menu's draws.
void DrawMainScreen(RendererExports& re, const Shaders& shaders, const std::vector<Glyph>& glyphs) {
    re.BeginFrame();
    static const float black[4] = {0, 0, 0, 1}, background[4] = {0.1f, 0.12f, 0.1f, 1};
    re.SetColor(black);
    re.DrawStretchPic(0, 0, float(WIDTH), float(HEIGHT), 0, 0, 0, 0, shaders.white);
    re.SetColor(nullptr);
    re.SetColor(background);
    // Far larger than the window, so it covers all of it whatever the window's size; the screen is
    // thus filled twice before the text.
    re.DrawStretchPic(0, 0, 16384, 16384, 0, 0, 1, 1, shaders.white);
    const float* color = nullptr;
    for (const Glyph& glyph : glyphs) {
        // Colors are compared by address, and the glyphs of a line stand together, so the color is
        // set once a line, not once a glyph.
        if (glyph.color != color) re.SetColor(color = glyph.color);
        re.DrawStretchPic(glyph.x, glyph.y, GLYPH_WIDTH, GLYPH_HEIGHT, glyph.s, glyph.t, glyph.s + 1.0f / 16,
                          glyph.t + 1.0f / 16, shaders.chars);
    }
    re.EndFrame(nullptr, nullptr);
    glFinish();
}

// Positions are window pixels with y going down. 640 and 360 are half of 1280 x 720, so (0, 0)
// becomes (-1, 1) and (1280, 720) becomes (1, -1); another window size needs other numbers here.
constexpr const char* QUAD_VERTEX = R"(#version 150
in vec2 position;
in vec2 texCoord;
in vec4 color;
out vec2 uv;
out vec4 tint;
void main() {
    uv = texCoord;
    tint = color;
    gl_Position = vec4(position.x / 640.0 - 1.0, 1.0 - position.y / 360.0, 0.0, 1.0);
}
)";
// The sampler is left at its initial value 0, which is the texture unit that Draw binds to.
constexpr const char* QUAD_FRAGMENT = R"(#version 150
uniform sampler2D image;
in vec2 uv;
in vec4 tint;
out vec4 fragment;
void main() { fragment = texture(image, uv) * tint; }
)";

// Eight floats with no gaps, 32 bytes; the attribute pointers in PlainQuads depend on this layout.
struct Vertex {
    float x, y, s, t, r, g, b, a;
};

// Appends six vertexes, two triangles that share the diagonal from the top left to the bottom
// right corner. Draw counts on six for a quad.
void AddQuad(std::vector<Vertex>& out, float x, float y, float w, float h, float s, float t, float s2, float t2, const float* c) {
    const Vertex corners[4] = {{x, y, s, t, c[0], c[1], c[2], c[3]}, {x + w, y, s2, t, c[0], c[1], c[2], c[3]},
                               {x + w, y + h, s2, t2, c[0], c[1], c[2], c[3]}, {x, y + h, s, t2, c[0], c[1], c[2], c[3]}};
    for (int i : {0, 1, 2, 0, 2, 3}) out.push_back(corners[i]);
}

// Makes a texture from a pattern, so no image file is needed. With alphaPattern one texel in three
// is opaque and the others are fully transparent, which gives blending both cases.
GLuint MakeTexture(bool alphaPattern) {
    std::vector<uint8_t> texels(256 * 256 * 4);
    for (size_t i = 0; i < 256 * 256; i++) {
        for (int k = 0; k < 3; k++) texels[i * 4 + size_t(k)] = uint8_t(i * 7 + size_t(k) * 50);
        texels[i * 4 + 3] = alphaPattern ? uint8_t((i % 3) ? 0 : 255) : 255;
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // GL's default minifying filter wants mipmaps; with the single level given here the texture
    // would be incomplete and would not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return texture;
}

// Errors are not read here: a shader that failed to compile makes the link fail, which Linked
// reports.
GLuint Compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The peer: one opaque textured full-screen quad and the same glyph quads, blended, from one buffer.
class PlainQuads {
public:
    // Needs a current GL context, and leaves its own vertex array, buffer and texture bound.
    explicit PlainQuads(const std::vector<Glyph>& glyphs) {
        static const float white[4] = {1, 1, 1, 1};
        std::vector<Vertex> vertexes;
        AddQuad(vertexes, 0, 0, float(WIDTH), float(HEIGHT), 0, 0, 1, 1, white);
        for (const Glyph& g : glyphs) {
            AddQuad(vertexes, g.x, g.y, GLYPH_WIDTH, GLYPH_HEIGHT, g.s, g.t, g.s + 1.0f / 16, g.t + 1.0f / 16, g.color);
        }
        // The background's six vertexes come first in the buffer and the glyphs' follow: 10 glyphs
        // make 66 vertexes, of which 60 are counted here.
        glyphVertexes = GLsizei(vertexes.size()) - 6;
        program = glCreateProgram();
        GLuint shaders[] = {Compile(GL_VERTEX_SHADER, QUAD_VERTEX), Compile(GL_FRAGMENT_SHADER, QUAD_FRAGMENT)};
        for (GLuint shader : shaders) glAttachShader(program, shader);
        // Attribute locations take effect at the next link, so they must be bound before
        // glLinkProgram.
        glBindAttribLocation(program, 0, "position");
        glBindAttribLocation(program, 1, "texCoord");
        glBindAttribLocation(program, 2, "color");
        glLinkProgram(program);
        for (GLuint shader : shaders) glDeleteShader(shader);
        glGenVertexArrays(1, &vao);
        // The vertex array must be bound first, as it records the attribute pointers and the
        // buffer they read from.
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexes.size() * sizeof(Vertex)), vertexes.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, s)));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, r)));
        for (GLuint a : {0u, 1u, 2u}) glEnableVertexAttribArray(a);
        background = MakeTexture(false);
        sheet = MakeTexture(true);
    }
    bool Linked() const {
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        return linked == GL_TRUE;
    }
    // Sets the state it depends on itself, because the renderer's frames before it leave GL in a
    // state of their own.
    void Draw() const {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, WIDTH, HEIGHT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glUseProgram(program);
        glBindVertexArray(vao);
        glActiveTexture(GL_TEXTURE0);
        // The background is opaque, so blending is off for it and on for the glyphs, which must be
        // drawn over it.
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, background);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, sheet);
        glDrawArrays(GL_TRIANGLES, 6, glyphVertexes);
        GLimp_EndFrame();
        glFinish();
    }

private:
    GLuint program = 0, vao = 0, buffer = 0, background = 0, sheet = 0;
    GLsizei glyphVertexes = 0;
};

// Runs the untimed frames and then adds one time in ms to times for each timed frame. draw must
// end with glFinish, or its work would spill into the next frame's time.
template <typename Draw> void TimeFrames(int frames, Draw draw, std::vector<double>& times) {
    for (int i = 0; i < WARM_FRAMES; i++) draw();
    for (int i = 0; i < frames; i++) {
        Clock::time_point before = Clock::now();
        draw();
        times.push_back(Ms(before, Clock::now()));
    }
}

} // namespace

int RunMainScreen(int frames) {
    TestSupport::TempDir home;
    // The home folder is a temporary one, so that a run neither reads nor changes the user's own
    // settings.
    FS::homePath = home.Path();
    Com_InitHunkMemory();
    BuildPaks::MountBase();
    // Set before BeginRegistration, which opens the window.
    Cvar_Set("r_fullscreen", "0");
    Cvar_Set("r_mode", "8");
    // Static, so that the address given to the renderer stays valid for as long as it may use it.
    static const RendererImports imports = RendererTest::Imports();
    RendererExports* re = GetRefAPI(REF_API_VERSION, &imports);
    GLConfig config;
    GLCapabilities capabilities;
    if (!re || !re->BeginRegistration(&config, &capabilities)) return 1;
    const Shaders shaders = {re->RegisterShader("white", 4), re->RegisterShader("gfx/2d/bigchars", 1)};
    if (!shaders.white || !shaders.chars) return 1;
    re->EndRegistration();
    const std::vector<Glyph> glyphs = MenuGlyphs();
    // Built after registration, since the constructor's GL calls need the renderer's context.
    const PlainQuads quads(glyphs);
    if (!quads.Linked()) return 1;
    std::vector<double> main, quad;
    // 300 frames make blocks of 30. The division drops the remainder, so 25 frames give 2 a block
    // and 20 in all, while fewer than 10 still give one a block.
    const int blockFrames = std::max(1, frames / BLOCKS);
    for (int block = 0; block < BLOCKS; block++) {
        // The plain GL calls left the GL state otherwise than the renderer's cache of it says.
        glBindVertexArray(tr.vao);
        GL_SetDefaultState();
        TimeFrames(blockFrames, [&] { DrawMainScreen(*re, shaders, glyphs); }, main);
        TimeFrames(blockFrames, [&] { quads.Draw(); }, quad);
    }
    // The last block was plain GL, so the renderer gets its state back once more before it shuts
    // down.
    glBindVertexArray(tr.vao);
    GL_SetDefaultState();
    // The parent process looks for a line that starts with RESULT and reads the rest as pairs of a
    // name and a number.
    std::printf("RESULT main %.3f quad %.3f glyphs %zu\n", Median(main), Median(quad), glyphs.size());
    // Flushed ahead of the shutdown, so the figures are out even if that fails.
    std::fflush(stdout);
    re->Shutdown(true);
    Com_ShutdownHunkMemory();
    return 0;
}

} // namespace WorldBench
