// One game step with 64 bots and 1024 linked entities in the stand-in game module, beside a bare
// synchronous round trip repeated as often as the step exchanges messages; and the map start by phase.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BspWriter.h"
#include "application/FrameLoop.h"
#include "application/TTYConsole.h"
#include "common/CommonSyscalls.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

constexpr int BOTS = 64;
constexpr int ENTITIES = 1024;
constexpr const char* NEXUIZ_DATA_PAK = "/usr/share/games/nexuiz/data/data.pk3";

using InitMsg = IPC::SyncMessage<IPC::Message<VM::MODULE_INIT, int>>;

class FloorHost : public VM::VMBase {
public:
    FloorHost() : VM::VMBase("testmod", 0) {}

protected:
    void Syscall(uint32_t, IPC::Reader, IPC::Channel&) override { Sys::Drop("bench host: no module calls expected"); }
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string partial;
    std::istringstream parts(dir);
    for (std::string part; std::getline(parts, part, '/');) {
        partial += part + "/";
        mkdir(partial.c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// A room of four areas with spawn points and ENTITIES other entities that have an origin.
std::string BenchMap() {
    BspWriter::Scene scene;
    for (int i = 0; i < 4; i++) {
        BspWriter::Room room;
        room.mins = {1024.0f * i, 0, 0};
        room.maxs = {1024.0f * (i + 1), 1024, 256};
        room.cluster = i;
        room.area = i;
        scene.rooms.push_back(room);
    }
    scene.portals = {{0, 1}, {1, 2}, {2, 3}};
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int i = 0; i < 16; i++) {
        entities += Str::Sprintf("{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"%d %d 64\"\n}\n", 64 + 240 * i, 64 + 50 * i);
    }
    for (int i = 0; i < ENTITIES; i++) {
        entities += Str::Sprintf("{\n\"classname\" \"func_bobbing\"\n\"origin\" \"%d %d 128\"\n}\n", 16 + (i * 37) % 4000, 16 + (i * 53) % 1000);
    }
    scene.entities = entities;
    return BspWriter::Serialize(BspWriter::Build(scene), BSP_VERSION_BRUME3);
}

struct Setup {
    Setup() {
        char home[] = "/tmp/server-bench-home-XXXXXX";
        char paks[] = "/tmp/server-bench-paks-XXXXXX";
        pakPath = mkdtemp(paks);
        WriteFile(pakPath + "/map-bench_1.0.vskdir/maps/bench.bsp", BenchMap());
        // The real maps read as a legacy pak, when the data is installed.
        if (access(NEXUIZ_DATA_PAK, R_OK) == 0) symlink(NEXUIZ_DATA_PAK, (pakPath + "/nexuiz-data.lgy").c_str());
        FS::Initialize(mkdtemp(home), VESSAR_BIN_DIR, {std::string(VESSAR_BIN_DIR) + "/pkg", pakPath});
        Cvar::SetValue("net_enabled", "0");
        Cvar::SetValue("logs.level.default", "warning");
        SV_Init();
        homePath = FS::homePath;
    }
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(pakPath, ignored);
        std::filesystem::remove_all(homePath, ignored);
    }
    std::string pakPath;
    std::string homePath;
};

Setup& Paths() {
    static Setup setup;
    return setup;
}

int frameTime = 1000;
// Measured by the game-step benchmarks, used by the round-trip floors that follow them.
int measuredMessages = BOTS + 2;

void StartBenchMap(int type) {
    Paths();
    Cvar::SetValue("vm.sgame.type", std::to_string(type));
    Cvar_Set("sv_maxclients", std::to_string(BOTS + 1).c_str());
    Com_SetFrameTime(frameTime += 10);
    SV_SpawnServer("map-bench", "bench");
    for (int i = 0; i < BOTS; i++) Cmd::ExecuteCommand(Str::Sprintf("addbot Bot%d", i), false, nullptr);
}

// Messages the engine and the module exchange during one step: the run-frame message and the calls
// inside it, read from the syscall log of a few steps once the log is closed.
int MessagesPerStep(int type, int stepLength) {
    Cvar::SetValue("vm.sgame.logSyscalls", "1");
    StartBenchMap(type);
    for (int i = 0; i < 3; i++) SV_Frame(stepLength);
    SV_Shutdown("bench");
    Cvar::SetValue("vm.sgame.logSyscalls", "0");
    std::ifstream in(FS::Path::Build(FS::homePath, "sgame.syscallLog"));
    int inside = -1, last = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("E->V start 0 9 ", 0) == 0) inside = 0;
        else if (line.rfind("E->V end 0 9 ", 0) == 0 && inside >= 0) last = inside + 1, inside = -1;
        else if (inside >= 0 && line.rfind("V->E start ", 0) == 0) inside++;
    }
    return last;
}

void GameStep(benchmark::State& state, int type) {
    Paths();
    int stepLength = 1000 / sv_fps->intValue;
    int messages = MessagesPerStep(type, stepLength);
    measuredMessages = messages;
    StartBenchMap(type);
    for (auto _ : state) SV_Frame(stepLength);
    state.counters["messages"] = messages;
    SV_Shutdown("bench end");
}

// The floor: as many bare synchronous round trips to a module of the same kind.
void RoundTripFloor(benchmark::State& state, int type) {
    Paths();
    Cvar::SetValue("vm.testmod.type", std::to_string(type));
    FloorHost host;
    host.Create();
    int messages = measuredMessages;
    state.counters["messages"] = messages;
    for (auto _ : state) {
        for (int i = 0; i < messages; i++) host.SendMsg<InitMsg>(0);
    }
    host.Free();
}

void BM_GameStepNativeExe(benchmark::State& state) { GameStep(state, VM::TYPE_NATIVE_EXE); }
void BM_GameStepNativeDll(benchmark::State& state) { GameStep(state, VM::TYPE_NATIVE_DLL); }
void BM_RoundTripsNativeExe(benchmark::State& state) { RoundTripFloor(state, VM::TYPE_NATIVE_EXE); }
void BM_RoundTripsNativeDll(benchmark::State& state) { RoundTripFloor(state, VM::TYPE_NATIVE_DLL); }

// A terminal target like the engine's: it prints the lines passed on during a map start and takes the
// terminal's slot back after it.
Log::TTYTarget terminal;

// Stamps the lines a map start logs as it passes from one phase to the next: the map line, the collision
// map's load, the module's load, the game's start line and the closing rule. It stands in the terminal's
// slot meanwhile and passes on the warnings and the game's lines: what the terminal shows at the warning level.
class PhaseClock : public Log::Target {
public:
    explicit PhaseClock(const std::string& map)
        : marks{"Map: " + map, "CM_LoadMap(" + map + ")", "Loading VM module ", "sgame: " + map + " started at ",
                "-----------------------------------"} {}
    bool Process(const std::vector<Log::Event>& lines) override {
        auto now = std::chrono::steady_clock::now();
        std::vector<Log::Event> shown;
        for (const Log::Event& line : lines) {
            if (seen < marks.size() && line.text.find(marks[seen]) != std::string::npos) times[seen++] = now;
            if (line.text.rfind(WARNING_PREFIX, 0) == 0 || line.text.rfind(GAME_PREFIX, 0) == 0) shown.push_back(line);
        }
        if (!shown.empty()) terminal.Process(shown);
        return true;
    }
    void Reset() { seen = 0; }
    bool Complete() const { return seen == marks.size(); }
    // Milliseconds from the mark before phase i to the mark after it.
    double Phase(size_t i) const { return std::chrono::duration<double, std::milli>(times[i + 1] - times[i]).count(); }

private:
    static constexpr const char* WARNING_PREFIX = "^3Warn: ";
    static constexpr const char* GAME_PREFIX = "sgame: ";
    std::array<std::string, 5> marks;
    std::array<std::chrono::steady_clock::time_point, 5> times;
    size_t seen = 0;
};

// The map start in its phases: paks, collision map, module start and init, first frames.
void MapStart(benchmark::State& state, const std::string& pak, const std::string& map, bool legacy) {
    Paths();
    Cvar::SetValue("fs_legacypaks", legacy ? "1" : "0");
    FS::RefreshPaks();
    if (!FS::FindPak(pak)) {
        state.SkipWithError(("no pak " + pak).c_str());
        return;
    }
    Cvar::SetValue("vm.sgame.type", std::to_string(VM::TYPE_NATIVE_DLL));
    // Every mark is logged on each start: no level filters them and no repeat is suppressed.
    Cvar::SetValue("logs.level.default", "notice");
    Cvar::SetValue("logs.level.common.cm", "debug");
    Cvar::SetValue("logs.suppression.enabled", "0");
    PhaseClock clock(map);
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &clock);
    std::array<double, 4> sum = {};
    for (auto _ : state) {
        Com_SetFrameTime(frameTime += 10);
        clock.Reset();
        SV_SpawnServer(pak, map);
        if (!clock.Complete()) {
            state.SkipWithError("the map start did not log each of its phases");
            break;
        }
        for (size_t i = 0; i < sum.size(); i++) sum[i] += clock.Phase(i);
    }
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &terminal);
    Cvar::SetValue("logs.suppression.enabled", "1");
    Cvar::SetValue("logs.level.common.cm", "warning");
    Cvar::SetValue("logs.level.default", "warning");
    double n = static_cast<double>(state.iterations());
    state.counters["paks_ms"] = sum[0] / n;
    state.counters["collision_ms"] = sum[1] / n;
    state.counters["module_ms"] = sum[2] / n;
    state.counters["first_frames_ms"] = sum[3] / n;
    SV_Shutdown("bench end");
    Cvar::SetValue("fs_legacypaks", "0");
}

void BM_MapStartBench(benchmark::State& state) { MapStart(state, "map-bench", "bench", false); }
void BM_MapStartPlaza(benchmark::State& state) { MapStart(state, "map-plaza", "plaza", false); }
void BM_MapStartAggressor(benchmark::State& state) { MapStart(state, "nexuiz-data", "aggressor", true); }

} // namespace

// Each floor runs right after the step of its kind and repeats that step's message count.
BENCHMARK(BM_GameStepNativeExe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripsNativeExe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameStepNativeDll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripsNativeDll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapStartBench)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MapStartPlaza)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MapStartAggressor)->Unit(benchmark::kMillisecond)->Iterations(3);
