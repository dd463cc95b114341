// A 2D-heavy frame: 10,000 quads streamed in batches through the tessellator's buffers with each
// strategy, beside one glBufferData of the same bytes and one draw.
#include <benchmark/benchmark.h>

#include <vector>

#include "RendererBench.h"

namespace {

// Draws the same grid of small quads by four routes and waits for GL to finish each frame, so the
// timings include the drawing. RunStrategy rebuilds the renderer's buffers under forced capability
// flags and has StreamFrame push the grid through the tessellator in batches, while
// BM_SingleBufferData uploads it whole with direct GL calls. WriteQuad produces the geometry for
// both. The renderer is shared by the whole program, so RunStrategy restores flags and buffers
// when it is done.
constexpr int QUADS = 10000;
constexpr int QUADS_PER_BATCH = SHADER_MAX_VERTEXES / 4;

void WriteQuad(shaderVertex_t* verts, uint32_t* indexes, int quad, int firstVertex) {
    // One cell of a 100 by 100 grid over the window, 0.02 wide: quad 250 starts at x = 0, y =
    // -0.96.
    float x = float(quad % 100) / 50.0f - 1.0f, y = float(quad / 100) / 50.0f - 1.0f;
    const float corners[4][2] = {{x, y}, {x + 0.02f, y}, {x + 0.02f, y + 0.02f}, {x, y + 0.02f}};
    for (int i = 0; i < 4; i++) {
        // Clears the whole vertex, since mapped memory may hold old contents and only some fields
        // are set below.
        verts[i] = {};
        verts[i].xyz[0] = corners[i][0];
        verts[i].xyz[1] = corners[i][1];
        verts[i].color[0] = verts[i].color[3] = 255;
    }
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) indexes[i] = uint32_t(firstVertex) + order[i];
}

void StreamFrame() {
    for (int done = 0; done < QUADS; done += QUADS_PER_BATCH) {
        Tess_MapVBOs(false);
        int count = std::min(QUADS_PER_BATCH, QUADS - done);
        // The running number done + q places the quad on screen, while its indexes count from the
        // start of the batch.
        for (int q = 0; q < count; q++) WriteQuad(tess.verts + q * 4, tess.indexes + q * 6, done + q, q * 4);
        tess.numVertexes = count * 4;
        tess.numIndexes = count * 6;
        Tess_UpdateVBOs();
        GL_VertexAttribPointers(attr_Position | attr_Color);
        glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(size_t(tess.indexBase) * 4));
        Tess_Reset();
    }
    glFinish();
}

void RunStrategy(benchmark::State& state, bool mapBufferRange, bool bufferStorage) {
    RendererBench::Get();
    GLCapabilities detected = glConfig2;
    // The old buffers are torn down under the flags they were created with, and only then do the
    // flags change. The way back keeps the same order.
    R_ShutdownVBOs();
    glConfig2.mapBufferRangeAvailable = mapBufferRange;
    glConfig2.bufferStorageAvailable = bufferStorage;
    R_InitVBOs();
    for (auto _ : state) StreamFrame();
    R_ShutdownVBOs();
    glConfig2 = detected;
    R_InitVBOs();
    state.SetItemsProcessed(state.iterations() * QUADS);
}

void BM_PersistentRing(benchmark::State& state) { RunStrategy(state, true, true); }
void BM_OrphaningMap(benchmark::State& state) { RunStrategy(state, true, false); }
void BM_PlainUpload(benchmark::State& state) { RunStrategy(state, false, false); }

void BM_SingleBufferData(benchmark::State& state) {
    RendererBench::Get();
    std::vector<shaderVertex_t> verts(QUADS * 4);
    std::vector<uint32_t> indexes(QUADS * 6);
    for (int q = 0; q < QUADS; q++) WriteQuad(verts.data() + q * 4, indexes.data() + q * 6, q, q * 4);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    for (auto _ : state) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(shaderVertex_t)), verts.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexes.size() * 4), indexes.data(), GL_STREAM_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(shaderVertex_t), nullptr);
        // The colour follows the three position floats, hence byte 12; this offset must follow the
        // layout of shaderVertex_t.
        glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(shaderVertex_t), reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(3);
        glDrawElements(GL_TRIANGLES, GLsizei(indexes.size()), GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // The direct binds bypassed the renderer's record of bound buffers. Clearing it keeps a stale
    // entry from standing for a buffer that is no longer bound.
    glState.currentVBO = nullptr;
    glState.currentIBO = nullptr;
    glDeleteBuffers(2, buffers);
    state.SetItemsProcessed(state.iterations() * QUADS);
}

BENCHMARK(BM_PersistentRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrphaningMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainUpload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleBufferData)->Unit(benchmark::kMicrosecond);

} // namespace
