// 10,000 glyph quads from one glyph page per frame through the DrawStretchPic export, beside one
// glDrawElements of the same quads from one prebuilt buffer with the same program and page. Both
// frames end with the same swap.
#include <benchmark/benchmark.h>

#include <vector>

#include "Compare.h"
#include "FontBenchPak.h"
#include "RendererBench.h"
#include "renderer/Font.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/gl/sdl_glimp.h"

namespace {

// Glyphs holds the alphabet's glyph records and the grid positions, and both benchmarks take their
// quads from it, so place, size and texture coordinates agree. One benchmark hands the quads over
// call by call between BeginFrame and EndFrame. The other builds vertices and indexes once before
// its loop, then sets up state and issues a single draw in each pass. Both fetch the glyphs before
// the timed loop, which keeps font registration out of the measurement.
constexpr int QUADS = 10000;
constexpr int COLUMNS = 100;

struct Glyphs {
    glyphInfo_t glyph[26];
    Glyphs() {
        // The order matters: the export table comes from a started renderer, and the font's files
        // must be mounted before RegisterFont looks for them.
        RendererBench::Get();
        FontBench::MountDejaVu();
        fontInfo_t* font = RendererBench::Get().re->RegisterFont(FontBench::FONT, 16);
        if (!font) std::abort();
        for (int i = 0; i < 26; i++) RendererBench::Get().re->GlyphChar(font, 'a' + i, &glyph[i]);
    }
    // Quad q: a glyph of the alphabet on a 100-column grid of 12 x 7 cells.
    const glyphInfo_t& For(int q) const { return glyph[q % 26]; }
    // Together with Y this places quad 205 in column 5 of row 2, at x = 60 and y = 14. The 100
    // rows of 100 cells cover 1200 by 700 units.
    static float X(int q) { return float(q % COLUMNS) * 12.0f; }
    static float Y(int q) { return float(q / COLUMNS) * 7.0f; }
};

const Glyphs& GetGlyphs() {
    // Built on the first call and shared by both benchmarks, whichever runs first.
    static Glyphs glyphs;
    return glyphs;
}

void BM_DrawStretchPicGlyphs(benchmark::State& state) {
    const Glyphs& g = GetGlyphs();
    RendererExports& re = *RendererBench::Get().re;
    const float white[4] = {1, 1, 1, 1};
    for (auto _ : state) {
        re.BeginFrame();
        re.SetColor(white);
        for (int q = 0; q < QUADS; q++) {
            const glyphInfo_t& glyph = g.For(q);
            re.DrawStretchPic(Glyphs::X(q), Glyphs::Y(q), float(glyph.imageWidth), float(glyph.imageHeight), glyph.s, glyph.t,
                              glyph.s2, glyph.t2, glyph.glyph);
        }
        re.EndFrame(nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * QUADS);
}

void BM_OneDrawElementsGlyphs(benchmark::State& state) {
    const Glyphs& g = GetGlyphs();
    RendererBench::Get();
    // Four vertices and six indexes a quad: 40,000 vertices and 60,000 indexes.
    std::vector<shaderVertex_t> verts(QUADS * 4);
    std::vector<uint32_t> indexes(QUADS * 6);
    for (int q = 0; q < QUADS; q++) {
        const glyphInfo_t& glyph = g.For(q);
        float x = Glyphs::X(q), y = Glyphs::Y(q), w = float(glyph.imageWidth), h = float(glyph.imageHeight);
        // Corners run around the quad from (x, y), with s following x and t following y. The index
        // order below depends on this sequence.
        const float corners[4][4] = {{x, y, glyph.s, glyph.t}, {x + w, y, glyph.s2, glyph.t},
                                     {x + w, y + h, glyph.s2, glyph.t2}, {x, y + h, glyph.s, glyph.t2}};
        for (int i = 0; i < 4; i++) {
            shaderVertex_t& v = verts[size_t(q) * 4 + i];
            // Clears the fields not set below, such as z, so nothing undefined is uploaded.
            v = {};
            v.xyz[0] = corners[i][0];
            v.xyz[1] = corners[i][1];
            v.texCoords[0] = corners[i][2];
            v.texCoords[1] = corners[i][3];
            for (uint8_t& c : v.color) c = 255;
        }
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        // Two triangles share the diagonal from corner 0 to corner 2. Quad 2 starts at vertex 8
        // and gets 8, 9, 10 and 8, 10, 11.
        for (int i = 0; i < 6; i++) indexes[size_t(q) * 6 + i] = uint32_t(q) * 4 + order[i];
    }
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(shaderVertex_t)), verts.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexes.size() * 4), indexes.data(), GL_STATIC_DRAW);

    // The shader of the first glyph serves the whole draw, which holds only while all 26 glyphs
    // share one page.
    const shader_t* shader = R_GetShaderByHandle(g.For(0).glyph);
    const shaderStage_t* stage = shader->stages;
    const Matrix4 identity = Matrix4Identity();
    // One unit is one pixel, and the height is passed before 0 so that y grows downwards, as the
    // grid expects.
    const Matrix4 projection = Matrix4Orthographic(0, float(glConfig.vidWidth), float(glConfig.vidHeight), 0, 0, 1);
    const float white[4] = {1, 1, 1, 1};
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        GL_State(stage->stateBits);
        // The macro is chosen before the program is bound, and the uniforms are set after it,
        // since they go to the bound program.
        gl_generic2DShader->SetMacro_USE_DEPTH_FADE(false);
        GL_BindProgram(gl_generic2DShader, 0);
        gl_generic2DShader->SetFromStateBits(stage->stateBits);
        gl_generic2DShader->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
        gl_generic2DShader->SetUniform_Color(white);
        gl_generic2DShader->SetUniform_ModelMatrix(false, identity.data());
        gl_generic2DShader->SetUniform_ModelViewProjectionMatrix(false, projection.data());
        gl_generic2DShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, stage->bundle[0].image[0]));
        gl_generic2DShader->SetUniform_TextureMatrix(false, identity.data());
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        // Each pointer call records the buffer bound to GL_ARRAY_BUFFER at that moment, so the
        // bind must come first. The null pointer means offset 0 in that buffer.
        glVertexAttribPointer(ATTR_INDEX_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(shaderVertex_t), nullptr);
        // GL_TRUE normalises the bytes, so the stored 255 reaches the program as 1.0.
        glVertexAttribPointer(ATTR_INDEX_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(shaderVertex_t),
                              reinterpret_cast<void*>(offsetof(shaderVertex_t, color)));
        glVertexAttribPointer(ATTR_INDEX_TEXCOORD, 4, GL_FLOAT, GL_FALSE, sizeof(shaderVertex_t),
                              reinterpret_cast<void*>(offsetof(shaderVertex_t, texCoords)));
        for (int a : {ATTR_INDEX_POSITION, ATTR_INDEX_COLOR, ATTR_INDEX_TEXCOORD}) glEnableVertexAttribArray(a);
        glDrawElements(GL_TRIANGLES, GLsizei(indexes.size()), GL_UNSIGNED_INT, nullptr);
        GLimp_EndFrame();
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // The raw glBindBuffer calls bypass the renderer's record of bound buffers. Both entries are
    // cleared to agree with the unbinding above, so later renderer code doesn't take an old buffer
    // for the bound one.
    glState.currentVBO = nullptr;
    glState.currentIBO = nullptr;
    glState.vertexAttribsState = 0;
    glDeleteBuffers(2, buffers);
    state.SetItemsProcessed(state.iterations() * QUADS);
}

BENCHMARK(BM_DrawStretchPicGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDrawElementsGlyphs)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_DrawStretchPicGlyphs", "BM_OneDrawElementsGlyphs");

} // namespace
