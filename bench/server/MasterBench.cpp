// A public server's frame while a master-server name is being looked up, beside the frame with no masters:
// the lookup belongs to the resolver thread, so the two should cost the same.
//
// The master's name comes from VESSAR_BENCH_SLOW_MASTER (default: a name under ".invalid"). Run from
// bench/server/slow_master.sh, the process sits in a network namespace whose name server never answers,
// so that lookup hangs for the whole run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "BspWriter.h"
#include "Compare.h"
#include "NetworkedServer.h"

namespace {

constexpr int STEP_MSEC = 25;

std::string OneRoom() {
    BspWriter::Scene scene;
    BspWriter::Room room;
    room.mins = {0, 0, 0};
    room.maxs = {1024, 1024, 256};
    scene.rooms.push_back(room);
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 64\"\n}\n";
    for (int i = 0; i < 64; i++) entities += Str::Sprintf("{\n\"classname\" \"func_bobbing\"\n\"origin\" \"%d %d 128\"\n}\n", 16 * i, 16 * i);
    scene.entities = entities;
    return BspWriter::Serialize(BspWriter::Build(scene), BSP_VERSION_BRUME3);
}

void Frames(benchmark::State& state, const std::string& master) {
    // One server per run, shut down when the run ends: at exit the resolver its last heartbeat asks is gone.
    BenchServer::NetworkedServer server("masters", OneRoom(), 8, true);
    Cvar::SetValue("sv_master1", master);
    Cvar::SetValue("sv_master2", "");
    SV_Heartbeat_f();
    for (auto _ : state) SV_Frame(STEP_MSEC);
}

void BM_FrameNoMasters(benchmark::State& state) { Frames(state, ""); }

void BM_FrameHangingMaster(benchmark::State& state) {
    const char* name = std::getenv("VESSAR_BENCH_SLOW_MASTER");
    Frames(state, name && *name ? name : "slow.ashgrove.invalid");
}

} // namespace

BENCHMARK(BM_FrameNoMasters)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_FrameHangingMaster)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCH_COMPARE("BM_FrameHangingMaster/min_time:3.000", "BM_FrameNoMasters/min_time:3.000");
