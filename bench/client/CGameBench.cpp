// The cgame host's costs: one frame's command-buffer drain beside copying the same bytes out of the
// ring, and the executable's start up to its first drawn main-screen frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Compare.h"
#include "client/ClientLocal.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"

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
    CL::re = RendererExports{};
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

// Starts the executable on SDL's offscreen driver and waits for the module's first main-screen line.
void StartToMainScreen(benchmark::State& state) {
    char home[] = "/tmp/client-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no home folder");
        return;
    }
    const std::string type = std::to_string(state.range(0));
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) break;
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("ALSOFT_DRIVERS", "null", 1);
            std::string engine = std::string(VESSAR_BIN_DIR) + "/ashgrove";
            execl(engine.c_str(), engine.c_str(), "-homepath", home, "-set", "net_enabled", "0", "-set", "logs.level.cgame",
                  "debug", "-set", "common.breakpad.enabled", "off", "-set", "vm.cgame.type", type.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buffer[4096];
        bool seen = false;
        while (!seen) {
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, size_t(n));
            seen = text.find("cgame: main screen") != std::string::npos;
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        if (!seen) {
            state.SkipWithError("no main screen");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(StartToMainScreen)->Name("start_to_main_screen")->Arg(2)->Arg(3)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
