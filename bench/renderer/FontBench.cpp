// Registering DejaVu Sans at 16 points, which renders block 0 onto its glyph pages and uploads them,
// beside FreeType alone opening the same bytes and rendering the same 256 code points into bitmaps.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "Compare.h"
#include "FontBenchPak.h"
#include "RendererBench.h"
#include "renderer/assets/font/tr_font.h"

namespace {

// Each registration makes a new page image, so the runs are counted rather than open-ended.
constexpr int RUNS = 30;

void BM_RegisterFontBlock0(benchmark::State& state) {
    RendererBench::Get();
    FontBench::MountDejaVu();
    for (auto _ : state) {
        fontInfo_t* font = RE_RegisterFont(FontBench::FONT, 16);
        if (!font) std::abort();
        benchmark::DoNotOptimize(font->glyphBlock[0]);
        RE_UnregisterFont(font);
    }
    state.SetItemsProcessed(state.iterations() * GLYPHS_PER_BLOCK);
}

void BM_FreeTypeBlock0(benchmark::State& state) {
    const std::string bytes = FontBench::ReadDejaVu();
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) std::abort();
    std::vector<std::vector<unsigned char>> bitmaps(GLYPHS_PER_BLOCK);
    for (auto _ : state) {
        FT_Face face;
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face) != 0) std::abort();
        FT_Set_Char_Size(face, 16 * 64, 16 * 64, 72, 72);
        for (FT_ULong c = 0; c < GLYPHS_PER_BLOCK; c++) {
            FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
            const FT_Bitmap& b = face->glyph->bitmap;
            bitmaps[c].assign(b.buffer, b.buffer + size_t(b.rows) * size_t(std::abs(b.pitch)));
        }
        FT_Done_Face(face);
        benchmark::DoNotOptimize(bitmaps.data());
    }
    FT_Done_FreeType(library);
    state.SetItemsProcessed(state.iterations() * GLYPHS_PER_BLOCK);
}

BENCHMARK(BM_RegisterFontBlock0)->Iterations(RUNS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeBlock0)->Iterations(RUNS)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_RegisterFontBlock0/iterations:30", "BM_FreeTypeBlock0/iterations:30");

} // namespace
