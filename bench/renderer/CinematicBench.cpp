// RoQ decoding of a 256 x 256, 30 fps video made by ffmpeg (its test pattern, two seconds): the time
// per decoded frame, which must stay far below the 33 ms a frame lasts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "renderer/assets/cinematic/RoqDecoder.h"

namespace {

constexpr int FRAMES = 60;

const std::string& Video() {
    static const std::string data = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vessar-roq-bench";
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "bench.roq").string();
        const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                    "testsrc=size=256x256:rate=30 -frames:v " + std::to_string(FRAMES) +
                                    " -c:v roqvideo '" + file + "'";
        std::string bytes;
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove_all(dir);
        return bytes;
    }();
    return data;
}

void BM_RoqDecode256(benchmark::State& state) {
    if (Video().empty()) {
        state.SkipWithError("ffmpeg could not write the video");
        return;
    }
    int64_t frames = 0;
    RoqVideo video;
    video.name = "bench";
    for (auto _ : state) {
        video.Open(Video());
        while (video.state == VideoState::PLAYING) video.ReadChunk();
        frames += video.lastFrame;
        benchmark::DoNotOptimize(video.Frame().data());
    }
    // Seconds per decoded frame.
    state.counters["per_frame"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoqDecode256)->Unit(benchmark::kMillisecond);

} // namespace
