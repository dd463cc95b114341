// The view's draw-surface sort beside std::sort on the same 65,536 keys (random, presorted, many
// equal shaders; goal <= 1.0x); 100,000 polygon triangles appended to the tessellator beside a plain
// memcpy of the same vertex bytes into the mapped streaming buffer (the limit; goal <= 3x); and the
// front-end time of a scene of 1,000 sprites and 1,000 polygons (reported).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Compare.h"
#include "RendererBench.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Measures three parts of preparing a frame: ordering the draw surfaces, filling the tessellator
// and collecting a scene. Keys and TriangleVerts build the same values on every call, so both
// sorts get identical keys. The sorts run without a renderer, while the other benchmarks call
// RendererBench::Get first to have one started. Nothing is meant to reach the screen: Discard is
// passed where a drawing function would go, and the scene's queued commands are thrown away.
constexpr int KEYS = MAX_DRAWSURFS;
constexpr int TRIANGLES = 100000;

std::vector<uint64_t> Keys(int shape) {
    std::mt19937_64 random(5);
    std::vector<uint64_t> keys(KEYS);
    for (int i = 0; i < KEYS; i++) {
        switch (shape) {
        case 0: keys[size_t(i)] = random(); break;
        // Strictly rising keys, already in order: i = 3 gives 3 * 65537 = 196611.
        case 1: keys[size_t(i)] = uint64_t(i) << 16 | uint64_t(i); break;
        // One of eight values goes into the high bits and the index into the low ones, so the keys
        // stay distinct while their high parts repeat heavily.
        default: keys[size_t(i)] = (random() % 8) << 48 | uint64_t(i); break;
        }
    }
    return keys;
}

void BM_ViewSort(benchmark::State& state) {
    std::vector<uint64_t> keys = Keys(int(state.range(0)));
    std::vector<drawSurf_t> surfaces(KEYS);
    for (auto _ : state) {
        // The sort works in place, so without this refill every later pass would time an already
        // sorted array. The refill itself is kept off the clock.
        state.PauseTiming();
        for (int i = 0; i < KEYS; i++) surfaces[size_t(i)].sort = keys[size_t(i)];
        state.ResumeTiming();
        R_SortDrawSurfs(surfaces.data(), KEYS);
        benchmark::DoNotOptimize(surfaces.data());
    }
}
BENCHMARK(BM_ViewSort)->Arg(0)->Arg(1)->Arg(2);

void BM_StdSortKeys(benchmark::State& state) {
    std::vector<uint64_t> keys = Keys(int(state.range(0)));
    std::vector<uint64_t> work(KEYS);
    for (auto _ : state) {
        state.PauseTiming();
        work = keys;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StdSortKeys)->Arg(0)->Arg(1)->Arg(2);
BENCH_COMPARE("BM_ViewSort/0", "BM_StdSortKeys/0");
BENCH_COMPARE("BM_ViewSort/1", "BM_StdSortKeys/1");
BENCH_COMPARE("BM_ViewSort/2", "BM_StdSortKeys/2");

void Discard() {}

// Every three vertices make a triangle with area in both space and texture coordinates, so its
// tangent frame is well defined. The first one is (0, 1, 0), (1, 2, 1), (2, 0, 2) with st (0, 1),
// (0.5, 0), (1, 0.5).
std::vector<polyVert_t> TriangleVerts() {
    std::vector<polyVert_t> verts(size_t(TRIANGLES) * 3);
    for (size_t i = 0; i < verts.size(); i++) {
        verts[i].xyz[0] = float(i % 3);
        verts[i].xyz[1] = float((i + 1) % 3);
        verts[i].xyz[2] = float(i % 7);
        verts[i].st[0] = float(i % 3) * 0.5f;
        verts[i].st[1] = float((i + 2) % 3) * 0.5f;
    }
    return verts;
}

// state.range(0): 1 skips the tangent frames.
void BM_TessPolygons(benchmark::State& state) {
    RendererBench::Get();
    std::vector<polyVert_t> verts = TriangleVerts();
    std::vector<srfPoly_t> polys(TRIANGLES);
    // Each polygon points at its own three vertices, polygon 2 at 6 to 8, so verts must not be
    // resized while polys is in use.
    for (int i = 0; i < TRIANGLES; i++) polys[size_t(i)] = {SF_POLY, 0, 3, 0, &verts[size_t(i) * 3]};
    for (auto _ : state) {
        Tess_Begin(Discard, nullptr, nullptr, state.range(0) != 0, -1, 0, false);
        for (srfPoly_t& poly : polys) Tess_Surface(&poly);
        Tess_Reset();
    }
}
BENCHMARK(BM_TessPolygons)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MemcpyIntoMappedBuffer(benchmark::State& state) {
    RendererBench::Get();
    std::vector<shaderVertex_t> source(size_t(TRIANGLES) * 3);
    for (auto _ : state) {
        Tess_Begin(Discard, nullptr, nullptr, true, -1, 0, false);
        size_t batch = SHADER_MAX_VERTEXES - 1;
        // Every batch lands at the same tess.verts, which is not moved on, so only the copying is
        // timed and no full buffer has to be handled.
        for (size_t at = 0; at < source.size(); at += batch) {
            size_t count = std::min(batch, source.size() - at);
            std::memcpy(tess.verts, source.data() + at, count * sizeof(shaderVertex_t));
            benchmark::ClobberMemory();
        }
        Tess_Reset();
    }
}
BENCHMARK(BM_MemcpyIntoMappedBuffer)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_TessPolygons/0", "BM_MemcpyIntoMappedBuffer");
BENCH_COMPARE("BM_TessPolygons/1", "BM_MemcpyIntoMappedBuffer");

void BM_FrontEndSpritesAndPolygons(benchmark::State& state) {
    RendererExports* re = RendererBench::Get().re;
    int shader = RE_RegisterShader("$whiteimage", RSF_NOMIP);
    std::vector<polyVert_t> square(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    refEntity_t sprite{};
    sprite.reType = RT_SPRITE;
    sprite.radius = 4;
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    // Fits a 4:3 window: tan(45 degrees) * 480 / 640 = 0.75, and twice the arctangent of that is
    // 73.74 degrees.
    fd.fov_y = 73.74f;
    R_SetVec3(fd.viewaxis[0], {1, 0, 0});
    R_SetVec3(fd.viewaxis[1], {0, 1, 0});
    R_SetVec3(fd.viewaxis[2], {0, 0, 1});
    fd.rdflags = RDF_NOWORLDMODEL;
    for (auto _ : state) {
        re->ClearScene();
        for (int i = 0; i < 1000; i++) {
            // A grid of 40 columns and 25 rows, with the sprites at x = 100 and the polygons at x
            // = 120. For i = 85, y is 5 - 20 = -15 and z is 2 - 12 = -10.
            R_SetVec3(sprite.origin, {100, float(i % 40) - 20, float(i / 40) - 12});
            re->AddRefEntityToScene(&sprite);
            for (int k = 0; k < 4; k++) {
                square[size_t(k)].xyz[0] = 120;
                square[size_t(k)].xyz[1] = float(i % 40) - 20 + corners[k][0];
                square[size_t(k)].xyz[2] = float(i / 40) - 12 + corners[k][1];
            }
            re->AddPolyToScene(shader ? shader : 1, 4, square.data());
        }
        re->RenderScene(&fd);
        // Front end only: the queued commands are dropped instead of drawn.
        backEndData[tr.smpFrame]->commands.used = 0;
        R_SwapFrameData();
    }
}
BENCHMARK(BM_FrontEndSpritesAndPolygons)->Unit(benchmark::kMillisecond);

} // namespace
