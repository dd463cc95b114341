// demo_video's writer: 300 encoded 640x480 frames through the AVI writer, beside writing the same bytes to a
// plain file (the limit the container's chunks, padding and index cost is measured against).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "TempDir.h"
#include "client/ClientLocal.h"
#include "client/screen/cl_avi.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

namespace {

constexpr int FRAMES = 300;
// About what the renderer's JPEG encoder gives for a 640x480 view; odd, so every chunk is padded.
constexpr size_t FRAME_BYTES = 60001;

// The home path, removed with its videos when the program ends.
const std::string& Home() {
    static const TestSupport::TempDir home;
    static const bool initialized = [] {
        FS::Initialize(home.Path(), home.Path(), {});
        Cvar_Get("cl_aviFrameRate", "25", 0);
        Cvar_Get("cl_aviMotionJpeg", "1", 0);
        CL::cls.glconfig.vidWidth = 640;
        CL::cls.glconfig.vidHeight = 480;
        return true;
    }();
    (void)initialized;
    return home.Path();
}

const std::vector<unsigned char>& Frame() {
    static const std::vector<unsigned char> frame(FRAME_BYTES, 0x5a);
    return frame;
}

void BM_AviCapture(benchmark::State& state) {
    Home();
    for (auto _ : state) {
        CL::AVI_Open("videos/bench.avi");
        for (int i = 0; i < FRAMES; i++) CL::AVI_WriteVideoFrame(Frame().data(), static_cast<int>(Frame().size()));
        CL::AVI_Close();
    }
    state.counters["frames/s"] = benchmark::Counter(double(FRAMES) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AviCapture)->Unit(benchmark::kMillisecond);

void BM_PlainFileWrite(benchmark::State& state) {
    std::string path = Home() + "/plain.bin";
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < FRAMES; i++) std::fwrite(Frame().data(), 1, Frame().size(), file);
        std::fclose(file);
    }
    state.counters["frames/s"] = benchmark::Counter(double(FRAMES) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);

BENCH_COMPARE("BM_AviCapture", "BM_PlainFileWrite");

} // namespace
