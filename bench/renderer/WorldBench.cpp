// Nexuiz maps read from Debian's pk3 files, drawn at 1280 x 720 on llvmpipe from the stand-in game's spawn
// view by our renderer alone, by the whole program ("ashgrove +devmap MAP") and by Irrlicht 1.8 in full
// mode (WorldBenchIrrlicht.cpp). Each run is a child process of its own on a private X server, so its
// start-up, load and peak memory are its alone; every frame is followed by glFinish and a run reports the
// median frame. After untimed runs of each until Mesa's shader cache stops growing (warm caches), rounds
// alternate the engines and the figures are the medians of the rounds; a cold row starts with empty
// shader caches. The row "main-screen" draws the main screen with our renderer beside a textured
// full-screen quad and the same text in plain GL (WorldBenchMainScreen.cpp), in one child per round.
//
//   renderer_WorldBench [--frames N] [--rounds N] [main-screen|MAP...]
//   (default: 300 frames, 3 rounds, main-screen darkzone ons-reborn)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "WorldBenchEye.h"
#include "WorldBenchIrrlicht.h"
#include "WorldBenchMainScreen.h"
#include "WorldBenchProgram.h"
#include "WorldBenchRenderer.h"
#include "WorldBenchRun.h"
#include "XServer.h"
#include "assets/world/NexuizPaks.h"

namespace {

using namespace WorldBench;

struct Options {
    int frames = 300;
    int rounds = 3;
    std::vector<std::string> maps;
};

using Figures = std::map<std::string, double>;

// The name of the main screen's row among the maps.
constexpr const char MAIN_SCREEN[] = "main-screen";

// Frames after the first in a cold run, for the later frame the first is compared with.
constexpr int COLD_FRAMES = 10;

// At most this many untimed passes of Irrlicht and of our renderer under every setting before the timed
// rounds.
constexpr int MAX_WARM_PASSES = 8;

// One child run: its RESULT figures, or nothing when it failed (its output is printed).
std::optional<Figures> RunChild(const std::string& self, const std::vector<std::string>& args,
                                const TestSupport::XServer& server, const std::string& cacheDir) {
    TestSupport::ProcessOptions options;
    options.program = self;
    options.args = args;
    options.env = {{"DISPLAY", server.Display()},
                   {"SDL_VIDEODRIVER", "x11"},
                   {"MESA_SHADER_CACHE_DIR", cacheDir + "/mesa"},
                   {"XDG_RUNTIME_DIR", cacheDir}};
    options.timeout = std::chrono::seconds(1800);
    TestSupport::ProcessResult result = TestSupport::RunProcess(options);
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("RESULT ", 0) != 0) continue;
        Figures figures;
        std::istringstream words(line.substr(7));
        std::string key;
        double value;
        while (words >> key >> value) figures[key] = value;
        return figures;
    }
    std::fprintf(stderr, "%s failed (status %d):\n%s\n%s\n", args[1].c_str(), result.exitStatus, result.out.c_str(),
                 result.err.c_str());
    return std::nullopt;
}

std::vector<std::string> ChildArgs(const std::string& engine, const std::string& map, const Eye& eye, int frames) {
    std::vector<std::string> args = {"--child", engine, map};
    for (float v : {eye.origin[0], eye.origin[1], eye.origin[2], eye.yaw}) args.push_back(std::to_string(v));
    args.push_back(std::to_string(frames));
    return args;
}

// Figures of several rounds, reduced to their medians.
struct Rounds {
    std::map<std::string, std::vector<double>> values;
    void Add(const Figures& figures) {
        for (const auto& [key, value] : figures) values[key].push_back(value);
    }
    double operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? 0 : Median(it->second);
    }
    bool Empty() const { return values.empty(); }
};

// The regular files under a folder, leaving out any folder named skip.
struct FolderFiles {
    size_t count = 0;
    uintmax_t bytes = 0;
};

FolderFiles ListFolder(const std::string& folder, const std::string& skip = "") {
    FolderFiles files;
    std::error_code err;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, err); !err && it != std::filesystem::end(it);
         it.increment(err)) {
        if (!skip.empty() && it->path().filename() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(err)) {
            files.count++;
            files.bytes += it->file_size(err);
        }
    }
    return files;
}

void PrintRow(const std::string& map, const std::string& setting, const char* engine, const Rounds& r) {
    if (r.Empty()) return;
    std::printf("%-11s %-16s %-9s %8.1f %8.1f %8.1f %8.1f %9.1f %9.2f %8.1f\n", map.c_str(), setting.c_str(), engine, r["start"],
                r["load"], r["register"], r["first"], r["total"], r["frame"], r["rss"] / 1024.0);
}

void PrintGoal(const std::string& map, const std::string& what, double ours, double theirs, double goal) {
    if (ours <= 0 || theirs <= 0) return;
    double ratio = ours / theirs;
    if (goal > 0) {
        std::printf("%-11s %-58s %6.2fx  goal <= %.1fx  %s\n", map.c_str(), what.c_str(), ratio, goal, ratio <= goal ? "met" : "MISSED");
    } else {
        std::printf("%-11s %-58s %6.2fx  (reported)\n", map.c_str(), what.c_str(), ratio);
    }
}

int BenchMap(const std::string& self, const std::string& map, const Options& options, const TestSupport::XServer& server) {
    const std::optional<Eye> eye = SpawnEye(map);
    if (!eye) {
        std::fprintf(stderr, "renderer_WorldBench: maps/%s.bsp has no spawn point the game can use\n", map.c_str());
        return 1;
    }
    std::printf("%s: eye at (%.1f %.1f %.1f), yaw %.1f\n", map.c_str(), eye->origin[0], eye->origin[1], eye->origin[2], eye->yaw);
    std::fflush(stdout);
    const std::vector<Setting>& settings = Settings();
    TestSupport::TempDir warm, program, paks;
    for (const char* name : {"data", "textures"}) {
        std::filesystem::create_symlink(NexuizPaks::dataDir + "/" + name + ".pk3", paks / (std::string(name) + ".lgy"));
    }
    auto vessarArgs = [&](size_t setting, int frames, const std::string& cacheDir) {
        std::vector<std::string> args = ChildArgs("vessar", map, *eye, frames);
        args.insert(args.end(), {std::to_string(setting), cacheDir});
        return args;
    };
    int failures = 0;

    // The cold row first, while no cache holds anything of this map.
    Rounds coldOurs, coldTheirs;
    {
        TestSupport::TempDir cold;
        if (auto f = RunChild(self, vessarArgs(0, COLD_FRAMES, cold.Path()), server, cold.Path())) coldOurs.Add(*f); else failures++;
    }
    {
        TestSupport::TempDir cold;
        if (auto f = RunChild(self, ChildArgs("irrlicht", map, *eye, 1), server, cold.Path())) coldTheirs.Add(*f); else failures++;
    }
    // Untimed runs fill the caches. Mesa's shader cache can take a few starts to hold every variant a
    // start compiles, so the passes of the engines whose load is timed go on until one adds no file to
    // it. The whole program's rows time frames only.
    for (size_t s = 0; s < settings.size(); s++) RunProgram(map, settings[s], server.Display(), program.Path(), paks.Path(), 1);
    int warmPasses = 0;
    for (size_t files = SIZE_MAX; warmPasses < MAX_WARM_PASSES;) {
        RunChild(self, ChildArgs("irrlicht", map, *eye, 1), server, warm.Path());
        for (size_t s = 0; s < settings.size(); s++) RunChild(self, vessarArgs(s, 1, warm.Path()), server, warm.Path());
        warmPasses++;
        const size_t now = ListFolder(warm.Path() + "/mesa").count;
        if (now == files) break;
        files = now;
    }
    std::printf("%s: caches warmed in %d untimed passes\n", map.c_str(), warmPasses);
    std::fflush(stdout);
    const double programCache = double(ListFolder(program.Path(), "mesa").bytes) / (1024.0 * 1024.0);

    Rounds theirs;
    std::vector<Rounds> ours(settings.size()), whole(settings.size());
    for (int round = 0; round < options.rounds; round++) {
        auto runTheirs = [&] {
            if (auto f = RunChild(self, ChildArgs("irrlicht", map, *eye, options.frames), server, warm.Path())) theirs.Add(*f); else failures++;
        };
        if (round % 2 == 0) runTheirs();
        for (size_t s = 0; s < settings.size(); s++) {
            if (auto f = RunChild(self, vessarArgs(s, options.frames, warm.Path()), server, warm.Path())) ours[s].Add(*f); else failures++;
            if (auto frame = RunProgram(map, settings[s], server.Display(), program.Path(), paks.Path(), options.frames)) {
                whole[s].Add({{"frame", *frame}});
            } else {
                failures++;
            }
        }
        if (round % 2 == 1) runTheirs();
    }

    std::printf("%-11s %-16s %-9s %8s %8s %8s %8s %9s %9s %8s\n", "map", "setting", "engine", "start", "load", "reg",
                "first", "to frame", "frame", "peak MB");
    PrintRow(map, "-", "irrlicht", theirs);
    for (size_t s = 0; s < settings.size(); s++) {
        PrintRow(map, settings[s].name, "renderer", ours[s]);
        std::printf("%-11s %-16s %-9s %8s %8s %8s %8s %9s %9.2f\n", map.c_str(), settings[s].name.c_str(), "program", "", "", "",
                    "", "", whole[s]["frame"]);
    }
    PrintRow(map, "cold", "irrlicht", coldTheirs);
    PrintRow(map, "cold defaults", "renderer", coldOurs);
    std::printf("%-11s program cache after %zu settings played: %.1f MB (goal <= 40 MB)\n", map.c_str(), settings.size(),
                programCache);

    const Rounds &defaults = ours[0], &anisoOff = ours[1], &lightOff = ours[2], &lazy = ours[3];
    const bool darkzone = map == "darkzone";
    PrintGoal(map, "frame, anisotropy off / irrlicht", anisoOff["frame"], theirs["frame"], 1.5);
    PrintGoal(map, "frame, defaults / irrlicht", defaults["frame"], theirs["frame"], darkzone ? 2.0 : 0);
    if (defaults["frame"] > 0) {
        std::printf("%-11s %-58s %6.0f%%\n", map.c_str(), "anisotropy's share of the default frame",
                    100.0 * (defaults["frame"] - anisoOff["frame"]) / defaults["frame"]);
    }
    PrintGoal(map, "frame, realtime lighting and anisotropy off / irrlicht", lightOff["frame"], theirs["frame"], 0.7);
    for (size_t s = 0; s < settings.size(); s++) {
        PrintGoal(map, "whole program frame / renderer alone, " + settings[s].name, whole[s]["frame"], ours[s]["frame"], 1.2);
    }
    PrintGoal(map, "peak RSS, defaults / irrlicht", defaults["rss"], theirs["rss"], 2.5);
    PrintGoal(map, "peak RSS, r_lazyShaders 2 / irrlicht", lazy["rss"], theirs["rss"], 1.5);
    PrintGoal(map, "load to first frame, warm / irrlicht", defaults["total"], theirs["total"], 1.5);
    PrintGoal(map, "load to first frame, cold / irrlicht", coldOurs["total"], coldTheirs["total"], 4.0);
    PrintGoal(map, "first frame / later frame, defaults, warm", defaults["first"], defaults["frame"], 2.0);
    PrintGoal(map, "first frame / later frame, defaults, cold", coldOurs["first"], coldOurs["frame"], 2.0);
    std::fflush(stdout);
    return failures;
}

int BenchMainScreen(const std::string& self, const Options& options, const TestSupport::XServer& server) {
    Rounds rounds;
    int failures = 0;
    for (int round = 0; round < options.rounds; round++) {
        TestSupport::TempDir cache;
        if (auto f = RunChild(self, {"--child", MAIN_SCREEN, std::to_string(options.frames)}, server, cache.Path())) {
            rounds.Add(*f);
        } else {
            failures++;
        }
    }
    if (rounds.Empty()) return failures;
    std::printf("%-11s %.0f glyph quads: main screen %.2f ms, textured full-screen quad plus the same text %.2f ms\n",
                MAIN_SCREEN, rounds["glyphs"], rounds["main"], rounds["quad"]);
    PrintGoal(MAIN_SCREEN, "main-screen frame / textured full-screen quad plus the same text", rounds["main"], rounds["quad"], 2.0);
    std::fflush(stdout);
    return failures;
}

int RunChildMode(int argc, char** argv) {
    if (argc == 4 && argv[2] == std::string(MAIN_SCREEN)) return RunMainScreen(std::max(1, std::atoi(argv[3])));
    if (argc < 9) return 2;
    const std::string engine = argv[2], map = argv[3];
    Eye eye;
    for (int k = 0; k < 3; k++) eye.origin[k] = std::stof(argv[4 + k]);
    eye.yaw = std::stof(argv[7]);
    const int frames = std::atoi(argv[8]);
    if (engine == "irrlicht") {
        return RunIrrlicht(NexuizPaks::dataDir, map, eye.origin, eye.yaw, WIDTH, HEIGHT, frames, FovY());
    }
    if (argc < 11) return 2;
    const size_t setting = size_t(std::atoi(argv[9]));
    if (setting >= Settings().size()) return 2;
    return RunRenderer(map, eye, Settings()[setting], argv[10], frames);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "--child")) return RunChildMode(argc, argv);
    if (!NexuizPaks::Installed()) {
        std::fprintf(stderr, "renderer_WorldBench: nexuiz-data is not installed\n");
        return 1;
    }
    Options options;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) options.frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) options.rounds = std::max(1, std::atoi(argv[++i]));
        else options.maps.push_back(argv[i]);
    }
    if (options.maps.empty()) options.maps = {MAIN_SCREEN, "darkzone", "ons-reborn"};
    NexuizPaks::Mount();
    TestSupport::XServer server(WIDTH, HEIGHT);
    if (!server.Running()) {
        std::fprintf(stderr, "renderer_WorldBench: %s\n", server.Error().c_str());
        return 1;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    int failures = 0;
    for (const std::string& map : options.maps) {
        failures += map == MAIN_SCREEN ? BenchMainScreen(self, options, server) : BenchMap(self, map, options, server);
    }
    return failures ? 1 : 0;
}
