// One game step of the stand-in sgame with a full server of bots and 1024 linked entities, beside
// the bare synchronous round trips of the same count: the floor the step's messages cannot beat.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "GameHost.h"
#include "filesystem/FileSystem.h"

namespace {

constexpr int MAX_CLIENTS = 64;
constexpr int ENTITIES = 1024;

void InitPaths() {
    static bool done = false;
    if (done) return;
    char home[] = "/tmp/sgame-bench-XXXXXX";
    FS::Initialize(mkdtemp(home), VESSAR_BIN_DIR, {std::string(VESSAR_BIN_DIR) + "/pkg"});
    const FS::PakInfo* pak = FS::FindPak("map-plaza");
    if (!pak) std::abort();
    FS::PakPath::LoadPak(*pak);
    Cvar::SetValue("sv_maxclients", std::to_string(MAX_CLIENTS));
    done = true;
}

// Bobbing entities spread over both rooms: every one is moved and linked again each step.
std::string Entities() {
    std::string text = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-256 0 24\" }\n";
    for (int i = 0; i < ENTITIES; i++) {
        text += "{ \"classname\" \"func_bobbing\" \"origin\" \"" + std::to_string(-480 + (i % 60) * 16) + " " +
                std::to_string(-224 + (i / 60) * 24) + " 96\" }\n";
    }
    return text;
}

std::unique_ptr<SgameTest::GameHost> StartGame(int type) {
    InitPaths();
    Cvar::SetValue("vm.sgame.type", std::to_string(type));
    auto host = std::make_unique<SgameTest::GameHost>();
    host->maxClients = MAX_CLIENTS;
    host->serverinfo = "\\mapname\\plaza";
    host->entityString = Entities();
    host->Start();
    // Every slot but 0, which is never a bot's.
    for (int i = 1; i < MAX_CLIENTS; i++) Cmd::ExecuteCommand("addbot bot" + std::to_string(i));
    return host;
}

// Messages of one step: the run-frame message, the game calls it made and the bot_debug read.
int MessagesPerStep(SgameTest::GameHost& host) {
    host.calls.clear();
    host.Frame(50);
    return 1 + static_cast<int>(host.calls.size()) + 1;
}

void GameStep(benchmark::State& state, int type) {
    auto host = StartGame(type);
    int messages = MessagesPerStep(*host);
    for (auto _ : state) {
        host->calls.clear();
        host->Frame(50);
    }
    state.counters["messages"] = messages;
    host->Stop();
}

// The same number of bare synchronous round trips to the same module.
void RoundTripFloor(benchmark::State& state, int type) {
    auto host = StartGame(type);
    int messages = MessagesPerStep(*host);
    for (auto _ : state) {
        for (int i = 0; i < messages; i++) host->SendMsg<Game::GameStaticInitMsg>(0);
    }
    state.counters["messages"] = messages;
    host->Stop();
}

BENCHMARK_CAPTURE(GameStep, native_exe, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RoundTripFloor, native_exe, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GameStep, native_dll, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RoundTripFloor, native_dll, 3)->Unit(benchmark::kMicrosecond);

} // namespace
