// A 1280 x 720 frame read back and encoded as the screenshot commands do (PNG and JPEG), beside
// libpng's and libjpeg's plainest encoding calls on the same pixels, read back once beforehand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "Compare.h"
#include "RendererBench.h"
#include "renderer/frame/screenshot/tr_screenshot.h"

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;

// Something to compress: bands of colour with a fine pattern, drawn with scissored clears.
void DrawFrame() {
    RendererBench::Get("8");
    glEnable(GL_SCISSOR_TEST);
    for (int band = 0; band < 16; band++) {
        glScissor(band * WIDTH / 16, 0, WIDTH / 16, HEIGHT);
        glClearColor(float(band) / 15.0f, float(15 - band) / 15.0f, float(band % 3) / 2.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int y = band % 4; y < HEIGHT; y += 9) {
            glScissor(band * WIDTH / 16 + (y * 7) % 40, y, 24, 3);
            glClearColor(1, 1, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glFinish();
}

std::vector<uint8_t> Pixels() {
    DrawFrame();
    std::vector<uint8_t> pixels = RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0);
    if (pixels.size() != size_t(WIDTH) * HEIGHT * 3) std::abort();
    return pixels;
}

// Read-back and encoding as the screenshot command's back end does them: PNG from the whole frame
// read back, JPEG strip by strip as it reads back.
void PngShot() {
    std::vector<uint8_t> pixels = RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0);
    std::vector<uint8_t> file = EncodePNG(WIDTH, HEIGHT, pixels.data());
    benchmark::DoNotOptimize(file.data());
}

void JpegShot() {
    const uint8_t* file = nullptr;
    if (RB_ReadJPG(0, 0, WIDTH, HEIGHT, &file) == 0) std::abort();
    benchmark::DoNotOptimize(file);
}

void BM_Screenshot(benchmark::State& state, void (*shot)()) {
    DrawFrame();
    for (auto _ : state) shot();
}

// The read-back alone, the share of the frame that the baselines leave out.
void BM_ReadBack(benchmark::State& state) {
    DrawFrame();
    for (auto _ : state) benchmark::DoNotOptimize(RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0).data());
}

void BM_LibpngEncode(benchmark::State& state) {
    const std::vector<uint8_t> pixels = Pixels();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = WIDTH;
        image.height = HEIGHT;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // Negative stride: the rows are bottom up, as GL reads them.
        png_image_write_get_memory_size(image, size, 0, pixels.data(), -WIDTH * 3, nullptr);
        std::vector<uint8_t> file(size);
        if (!png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), -WIDTH * 3, nullptr)) std::abort();
        benchmark::DoNotOptimize(file.data());
    }
}

void BM_LibjpegEncode(benchmark::State& state) {
    const std::vector<uint8_t> pixels = Pixels();
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = WIDTH;
        cinfo.image_height = HEIGHT;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        // The screenshots keep full chroma resolution.
        for (int c = 0; c < 3; c++) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(HEIGHT - 1 - cinfo.next_scanline) * WIDTH * 3);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(out);
        free(out);
    }
}

BENCHMARK_CAPTURE(BM_Screenshot, PNG, PngShot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngEncode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screenshot, JPEG, JpegShot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_Screenshot/PNG", "BM_LibpngEncode");
BENCH_COMPARE("BM_Screenshot/JPEG", "BM_LibjpegEncode");

} // namespace
