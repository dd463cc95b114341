// The cgame host's costs: one frame's command-buffer drain beside copying the same bytes out of the
// ring, a frame of the native-process stand-in pulling a snapshot of 1,024 entities beside a socket
// pair moving the same reply, and the executable's start up to its first drawn main-screen frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Compare.h"
#include "EngineRun.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

namespace {

constexpr int ENTITIES = 1000;
constexpr int PICTURES = 1000;
constexpr size_t REGION_SIZE = 4 << 20;

IPC::Reader Call(uint32_t id, std::vector<IPC::FileDesc> fds = {}) {
    IPC::Writer writer;
    writer.WriteU32(id);
    IPC::Reader reader(writer.GetData(), std::move(fds));
    reader.ReadU32();
    return reader;
}

// One frame's records as the module writes them into its ring, ready to be written again.
struct FrameRing {
    int fd = -1;
    IPC::SharedMemory region;
    std::vector<uint8_t> frame;  // the records of one frame, length words included
    uint32_t writer = 4;

    FrameRing() {
        fd = IPC::SharedMemory::Create(REGION_SIZE);
        region = IPC::SharedMemory::Map(dup(fd), REGION_SIZE);
        auto append = [&](const IPC::Writer& message) {
            uint32_t length = uint32_t(message.GetData().size());
            size_t at = frame.size();
            frame.resize(at + IPC::CommandBufferRecordSpace(length));
            std::memcpy(frame.data() + at, &length, 4);
            std::memcpy(frame.data() + at + 4, message.GetData().data(), length);
        };
        refEntity_t entity{};
        entity.hModel = 1;
        for (int i = 0; i < ENTITIES; i++) append(IPC::BuildMessage<CGame::AddRefEntityToSceneMsg>(entity));
        for (int i = 0; i < PICTURES; i++)
            append(IPC::BuildMessage<CGame::DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1));
        WriteFrame();
    }
    ~FrameRing() { close(fd); }

    uint8_t* Ring() const { return static_cast<uint8_t*>(region.GetBase()) + IPC::COMMAND_BUFFER_HEADER_SIZE; }
    // Appends the frame at the writer, wrapping at the ring's end, and publishes the writer.
    void WriteFrame() {
        size_t ringSize = REGION_SIZE - IPC::COMMAND_BUFFER_HEADER_SIZE;
        size_t first = std::min(frame.size(), ringSize - writer);
        std::memcpy(Ring() + writer, frame.data(), first);
        std::memcpy(Ring(), frame.data() + first, frame.size() - first);
        writer = uint32_t((writer + frame.size()) % ringSize);
        std::memcpy(static_cast<uint8_t*>(region.GetBase()) + IPC::COMMAND_BUFFER_WRITER_OFFSET, &writer, 4);
    }
};

void Drain(benchmark::State& state) {
    FrameRing ring;
    CL::re = CL::CL_FillRendererSlots({});
    CL::re.AddRefEntityToScene = [](const refEntity_t* entity) { benchmark::DoNotOptimize(entity->hModel); };
    CL::re.DrawStretchPic = [](float x, float, float, float, float, float, float, float, qhandle_t) { benchmark::DoNotOptimize(x); };
    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    CL::CGameVM::CmdBuffer host;
    host.Syscall(0, Call(VM::CommandBufferLocateMsg::id, {IPC::FileDesc{dup(ring.fd), IPC::TAG_SHARED_MEMORY, REGION_SIZE}}),
                 channel);
    pair.second.RecvWholeMsg();
    for (auto _ : state) {
        host.Syscall(1, Call(VM::CommandBufferConsumeMsg::id), channel);
        state.PauseTiming();
        pair.second.RecvWholeMsg();
        ring.WriteFrame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (ENTITIES + PICTURES));
    state.SetBytesProcessed(state.iterations() * int64_t(ring.frame.size()));
}
BENCHMARK(Drain)->Name("cgame_drain_frame");

void CopyOut(benchmark::State& state) {
    FrameRing ring;
    std::vector<uint8_t> out(ring.frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), ring.Ring() + 4, out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (ENTITIES + PICTURES));
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(CopyOut)->Name("memcpy_frame_out_of_ring");
BENCH_COMPARE("cgame_drain_frame", "memcpy_frame_out_of_ring");

constexpr int SNAPSHOT_ENTITIES = 1024;

// The entities of the snapshot the module pulls: none of them a player, so the frame draws no boxes.
std::vector<entityState_t> SnapshotEntities() {
    std::vector<entityState_t> entities(SNAPSHOT_ENTITIES);
    for (int i = 0; i < SNAPSHOT_ENTITIES; i++) {
        entities[i].number = i;
        entities[i].eType = 2;
        entities[i].pos.trBase[0] = float(i);
        entities[i].modelindex = i % 31;
    }
    return entities;
}

// The client as the executable runs it, without a renderer: the build's paks and modules, the client running.
void StartClientOnce() {
    static const bool started = [] {
        static char home[] = "/tmp/client-bench-XXXXXX";
        if (!mkdtemp(home)) std::abort();
        // The client copies its modules into the home path: the folder goes with the process.
        std::atexit([] { std::filesystem::remove_all(home); });
        FS::Initialize(home, VESSAR_BIN_DIR, {std::string(VESSAR_BIN_DIR) + "/pkg"});
        FS_LoadBasePaks();
        Cvar_Get("cl_running", "0", Cvar::ROM);
        Cvar::SetValueForce("cl_running", "1");
        CL::SCR_Init();
        return true;
    }();
    (void)started;
}

// One game frame of the stand-in as a native process: the frame message, the latest snapshot's number,
// the snapshot of 1,024 entities, and the scene and HUD it writes into its ring.
void SnapshotFrame(benchmark::State& state) {
    StartClientOnce();
    Cvar::SetValue("vm.cgame.type", "2");
    CL::re = CL::CL_FillRendererSlots({});
    CL::CL_ResetActiveState();
    CL::CL_ResetConnection();
    CL::cls.state = CL::CA_DISCONNECTED;
    CL::CL_StartCGame();
    CL::cls.state = CL::CA_CONNECTED;
    CL::CL_InitCGame();
    CL::cls.state = CL::CA_ACTIVE;
    for (CL::clSnapshot_t& snap : CL::cl.snapshots) snap.entities = SnapshotEntities();
    int number = 0;
    for (auto _ : state) {
        number++;
        CL::clSnapshot_t& snap = CL::cl.snapshots[CL::RingIndex(number, PACKET_BACKUP)];
        snap.valid = true;
        snap.messageNum = number;
        snap.serverTime = number * 25;
        CL::cl.snap.messageNum = number;
        CL::cl.snap.serverTime = snap.serverTime;
        CL::cl.serverTime = snap.serverTime;
        CL::CL_CgameDrawActiveFrame();
    }
    CL::CL_ShutdownCGame();
    CL::cls.state = CL::CA_DISCONNECTED;
    state.SetItemsProcessed(state.iterations() * SNAPSHOT_ENTITIES);
}
BENCHMARK(SnapshotFrame)->Name("cgame_frame_pulling_snapshot_1024");

// The limit: a small request and a reply of the same bytes as the snapshot's, over a socket pair.
void SnapshotBytesRoundTrip(benchmark::State& state) {
    IPC::Writer reply;
    reply.WriteU32(0xFFFFFFFFu);
    reply.Write(true);
    for (int i = 0; i < 3; i++) reply.Write(0);
    reply.Write(CGame::AreaMask{});
    reply.Write(playerState_t{});
    reply.Write(SnapshotEntities());
    reply.Write(std::vector<std::string>());
    IPC::Writer request;
    request.WriteU32(CGame::GetSnapshotMsg::id);
    request.Write(1);
    IPC::Writer stop;
    stop.WriteU32(0);
    auto pair = IPC::CreateSocketPair();
    std::thread peer([&] {
        while (pair.second.RecvWholeMsg().ReadU32() != 0) pair.second.SendMsg(reply);
    });
    for (auto _ : state) {
        pair.first.SendMsg(request);
        IPC::Reader answer = pair.first.RecvWholeMsg();
        benchmark::DoNotOptimize(answer.Bytes().data());
    }
    pair.first.SendMsg(stop);
    peer.join();
    state.SetItemsProcessed(state.iterations() * SNAPSHOT_ENTITIES);
    state.SetBytesProcessed(state.iterations() * int64_t(reply.GetData().size()));
}
BENCHMARK(SnapshotBytesRoundTrip)->Name("socket_pair_round_trip_of_snapshot_bytes");
BENCH_COMPARE("cgame_frame_pulling_snapshot_1024", "socket_pair_round_trip_of_snapshot_bytes");

// Starts the executable and waits for the module's first main-screen line.
void StartToMainScreen(benchmark::State& state) {
    char home[] = "/tmp/client-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no home folder");
        return;
    }
    const std::string type = std::to_string(state.range(0));
    for (auto _ : state) {
        ClientBench::EngineOutput run = ClientBench::RunEngine({"-homepath", home, "-set", "net_enabled", "0", "-set", "logs.level.cgame",
                                                                "debug", "-set", "common.breakpad.enabled", "off", "-set",
                                                                "vm.cgame.type", type},
                                                               "cgame: main screen");
        if (!run.seen) {
            state.SkipWithError("no main screen");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(run.elapsed).count());
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(StartToMainScreen)->Name("start_to_main_screen")->Arg(2)->Arg(3)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
