// A draw loop that sets the same state 1,000 times per frame: through the cache, and as the same GL
// calls made directly.
#include <benchmark/benchmark.h>

#include "RendererBench.h"

namespace {

constexpr int SETS = 1000;
constexpr uint32_t STATE = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLS_DEPTHFUNC_EQUAL;

void BM_ThroughTheCache(benchmark::State& state) {
    RendererBench::Get();
    for (auto _ : state) {
        for (int i = 0; i < SETS; i++) {
            GL_State(STATE);
            GL_Cull(CT_BACK_SIDED);
            GL_Viewport(0, 0, 640, 480);
        }
    }
    state.SetItemsProcessed(state.iterations() * SETS);
}

void BM_DirectGLCalls(benchmark::State& state) {
    RendererBench::Get();
    for (auto _ : state) {
        for (int i = 0; i < SETS; i++) {
            glDepthFunc(GL_EQUAL);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            glViewport(0, 0, 640, 480);
        }
    }
    state.SetItemsProcessed(state.iterations() * SETS);
}

BENCHMARK(BM_ThroughTheCache);
BENCHMARK(BM_DirectGLCalls);

} // namespace
