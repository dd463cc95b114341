// A timedemo of a recorded demo of about a thousand snapshots, played with r_norefresh 1: the frames per
// second the engine reports for it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "Compare.h"
#include "EngineRun.h"
#include "EngineSession.h"
#include "ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

// The last "%i frames, %3.1fs: %3.1f fps" line of the output.
bool ParseTimedemo(const std::string& text, int& frames, double& seconds, double& fps) {
    // Searches from the end, then back to the newline before the match, so that sscanf starts at
    // the frame count. In "x\n900 frames, ..." the newline is at 1 and parsing begins at 2.
    size_t at = text.rfind(" frames, ");
    if (at == std::string::npos) return false;
    size_t line = text.rfind('\n', at);
    // Without an earlier newline the result line is the first one and starts at 0.
    line = line == std::string::npos ? 0 : line + 1;
    // All three values must convert; a cut-off line counts as a failure even though some outputs
    // may already be written.
    return std::sscanf(text.c_str() + line, "%d frames, %lfs: %lf fps", &frames, &seconds, &fps) == 3;
}

// Works in two stages that share one home folder: a first engine records the demo there, then a
// second plays it back. Every exit after the folder is made removes it.
void Timedemo(benchmark::State& state) {
    // mkdtemp overwrites the X characters with the name it made, so this has to be a writable
    // array.
    char home[] = "/tmp/client-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no home folder");
        return;
    }
    // The local game sends about 20 snapshots a second here: a thousand take 50 s of play.
    {
        TestSupport::SessionOptions options;
        options.program = TestSupport::BinPath("ashgrove");
        TestSupport::EngineSession engine(home, {"-homepath", home, "-set", "net_enabled", "0", "-set", "common.breakpad.enabled", "off",
                                                 "-set", "vm.sgame.type", "2", "-set", "vm.cgame.type", "2", "+devmap", "plaza"},
                                          std::string(home) + "/record.log", options);
        if (!engine.WaitForLevel()) {
            state.SkipWithError("the recording engine did not enter its level");
            std::filesystem::remove_all(home);
            return;
        }
        engine.Send("demo_record bench");
        // The recording is confirmed before the 50 seconds begin, so a slow start does not shorten
        // the demo.
        engine.WaitFor("recording to ");
        std::this_thread::sleep_for(50s);
        engine.Send("demo_record_stop");
        engine.WaitFor("Stopped demo.");
        engine.Quit();
    }
    struct stat info{};
    // Besides proving that the demo exists, this supplies the file size for the demo_bytes
    // counter.
    if (stat((std::string(home) + "/demos/bench.dm_86").c_str(), &info) != 0) {
        state.SkipWithError("no demo recorded");
        std::filesystem::remove_all(home);
        return;
    }
    for (auto _ : state) {
        ClientBench::EngineOutput run = ClientBench::RunEngine({"-homepath", home, "-set", "net_enabled", "0", "-set",
                                                                "common.breakpad.enabled", "off", "-set", "vm.cgame.type", "2",
                                                                "-set", "demo.timedemo", "1",
                                                                "-set", "r_norefresh", "1", "+demo_play", "bench"},
                                                               " fps\n");
        int frames = 0;
        double seconds = 0, fps = 0;
        if (!run.seen || !ParseTimedemo(run.text, frames, seconds, fps)) {
            state.SkipWithError("no timedemo result");
            break;
        }
        // The engine's own figure is reported, so its start-up and loading are left out: 1000
        // frames in 2 s shows as 2000 ms.
        state.SetIterationTime(seconds);
        state.counters["frames"] = frames;
        state.counters["fps"] = fps;
        state.counters["demo_bytes"] = double(info.st_size);
    }
    std::filesystem::remove_all(home);
}
// The count is fixed at one because the library would otherwise choose how often to repeat the
// whole playback.
BENCHMARK(Timedemo)->Name("timedemo_norefresh")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
