/*
 * Launches the engine as a separate process on one map, has it print a timing line per frame, and
 * reduces those lines to one median. RunProgram waits for the level, switches com_speeds on and
 * waits for a computed frame number; FrameTimes then parses the output after the mark. A failed
 * start, wait or parse, or too few frames, yields nullopt rather than a figure from partial data.
 */
#include "WorldBenchProgram.h"

#include <cstdio>
#include <sstream>

#include "EngineSession.h"
#include "ProcessRunner.h"

namespace WorldBench {

namespace {

// Frame lines of com_speeds printed before the level's view settled are not counted.
constexpr int SETTLING_FRAMES = 20;

// The "all" times of the "frame:%i all:%3i ..." lines after offset `from`.
std::vector<double> FrameTimes(const std::string& output, size_t from) {
    std::vector<double> times;
    // Clamped because substr throws when the offset is past the end; an offset at the end gives no
    // times.
    std::istringstream lines(output.substr(std::min(from, output.size())));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("frame:");
        int frame = 0, all = 0;
        // %d skips the padding of the "all" column, so "frame:812 all:  7" gives 812 and 7. Lines
        // without both numbers are skipped.
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "frame:%d all:%d", &frame, &all) == 2) {
            times.push_back(all);
        }
    }
    return times;
}

} // namespace

std::optional<double> RunProgram(const std::string& map, const Setting& setting, const std::string& display,
                                 const std::string& homeDir, const std::string& pakDir, int frames) {
    std::vector<std::string> args = {"-homepath", homeDir, "-pakpath", pakDir, "-set", "fs_legacypaks", "1", "-set",
                                     "fs_extrapaks", "data textures", "-set", "r_fullscreen", "0", "-set", "r_mode", "8",
                                     "-set", "r_finish", "1", "-set", "logs.suppression.enabled", "0"};
    for (const auto& [name, value] : setting.cvars) args.insert(args.end(), {"-set", name, value});
    args.insert(args.end(), {"+devmap", map});
    TestSupport::SessionOptions options;
    options.program = TestSupport::BinPath("ashgrove");
    // Mesa's shader cache sits below homeDir, so runs with different homes share no compiled
    // shaders.
    options.env = {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display}, {"MESA_SHADER_CACHE_DIR", homeDir + "/mesa"}};
    TestSupport::EngineSession engine(homeDir, args, homeDir + "/engine.log", options);
    if (!engine.WaitForLevel(std::chrono::seconds(300))) {
        std::fprintf(stderr, "ashgrove +devmap %s did not reach the level:\n%s\n", map.c_str(), engine.Output().c_str());
        return std::nullopt;
    }
    // Marked before the command is sent, so the first timing line cannot slip in ahead of the
    // mark.
    size_t mark = engine.Mark();
    engine.Send("set com_speeds 1");
    int firstFrame = 0, all = 0;
    const int wanted = SETTLING_FRAMES + frames;
    std::vector<double> times;
    // The first number printed anchors the wait: from frame 500 with 100 wanted frames, it waits
    // for 500 + 120 - 1 = 619. The trailing " all:" keeps a longer number such as 6190 from
    // matching.
    if (engine.WaitFor("frame:", std::chrono::seconds(120), mark) &&
        std::sscanf(engine.Output().c_str() + engine.Output().find("frame:", mark), "frame:%d all:%d", &firstFrame, &all) == 2 &&
        engine.WaitFor("frame:" + std::to_string(firstFrame + wanted - 1) + " all:", std::chrono::seconds(600), mark)) {
        times = FrameTimes(engine.Output(), mark);
    }
    engine.Quit();
    if (int(times.size()) < SETTLING_FRAMES + frames) return std::nullopt;
    // Drops the settling frames, then cuts any printed beyond the awaited one, so the median
    // covers exactly `frames` values.
    times.erase(times.begin(), times.begin() + SETTLING_FRAMES);
    times.resize(size_t(frames));
    return Median(times);
}

} // namespace WorldBench
