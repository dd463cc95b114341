// The frame's client loop (snapshot building and sending) with 64 scripted clients on loopback, all
// acknowledging, and 1024 linked entities: 64 moving players, 64 bobbing, the rest static, in four rooms
// that all see each other; sv_maxclients 64, sv_fps 40. Beside it: the 25 ms step it must fit in, and
// sendto of datagrams of the same sizes to the same number of peers as the floor.
//
// One recording after warm-up, 400 frames timing the loop and 400 timing each snapshot, feeds every
// benchmark below, each iteration one frame (or one client's snapshot), so mean and p99 come from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BspWriter.h"
#include "Compare.h"
#include "NetworkedServer.h"

extern char** environ;

namespace {

constexpr int CLIENTS = 64;
constexpr int BOBBING = 64;
constexpr int LINKED = 1024;
constexpr int STEP_MSEC = 25;
constexpr int WARMUP_FRAMES = 80;
constexpr int MEASURED_FRAMES = 400;
constexpr int CHANNEL_HEADER = 4;
constexpr int FRAGMENT_HEADER = 8;

using Clock = std::chrono::steady_clock;

// Four rooms in one area (no doors between them) and every cluster seeing every other.
std::string BenchMap() {
    BspWriter::Scene scene;
    for (int i = 0; i < 4; i++) {
        BspWriter::Room room;
        room.mins = {1024.0f * i, 0, 0};
        room.maxs = {1024.0f * (i + 1) - 32, 1024, 256};
        room.cluster = i;
        room.area = 0;
        scene.rooms.push_back(room);
    }
    scene.vis = BspWriter::VisMode::ALL;
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int i = 0; i < CLIENTS; i++) {
        entities += Str::Sprintf("{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"%d %d 64\"\n}\n", 64 + 1024 * (i % 4) + 12 * (i / 4),
                                 64 + 50 * (i / 4));
    }
    for (int i = 0; i < LINKED - CLIENTS; i++) {
        const char* kind = i < BOBBING ? "func_bobbing" : "misc_model";
        entities += Str::Sprintf("{\n\"classname\" \"%s\"\n\"origin\" \"%d %d 128\"\n}\n", kind, 16 + 1024 * (i % 4) + (i * 37) % 900,
                                 16 + (i * 53) % 1000);
    }
    scene.entities = entities;
    return BspWriter::Serialize(BspWriter::Build(scene), BSP_VERSION_BRUME3);
}

// The scripted clients in a process group of their own, ended with it.
struct Peers {
    pid_t pid = -1;
    void Start(int port) {
        std::string program = std::string(VESSAR_BIN_DIR) + "/scripted_client";
        std::string server = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {program, "--server", server, "--count", std::to_string(CLIENTS), "--name", "Bench", "--moves",
                                         "pace", "--frames", "100000", "--rate", "90000", "--quiet"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~Peers() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

struct Datagram {
    netAddress_t to;
    int size;
};

struct Recording {
    std::string error;
    std::vector<int64_t> loops;
    std::vector<int64_t> snapshots;
    std::vector<std::vector<Datagram>> sent;
    int clients = 0;
};

void PumpPackets() {
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    netAddress_t from;
    MSG_Init(&msg, buffer);
    while (NET_GetPacket(&from, &msg)) {
        SV_PacketEvent(from, &msg);
        MSG_Init(&msg, buffer);
    }
}

// Runs one server frame on the wall clock: packets until the frame is due, then the frame.
template <typename Frame>
void PacedFrame(Clock::time_point& next, Frame frame) {
    while (Clock::now() < next) {
        PumpPackets();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    PumpPackets();
    frame();
    next += std::chrono::milliseconds(STEP_MSEC);
}

void WholeFrame() { SV_Frame(STEP_MSEC); }

int64_t NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Holds clients back from the server's client loop while it lives: their next snapshot times are pushed past
// the frame, then put back.
class HeldBack {
public:
    explicit HeldBack(const std::vector<client_t*>& clients) {
        for (client_t* cl : clients) times.emplace_back(cl, std::exchange(cl->nextSnapshotTime, INT_MAX));
    }
    ~HeldBack() {
        for (auto& [cl, time] : times) cl->nextSnapshotTime = time;
    }

private:
    std::vector<std::pair<client_t*, int>> times;
};

std::vector<client_t*> AllClients() {
    std::vector<client_t*> all;
    for (int i = 0; i < svs.maxClients; i++) all.push_back(&svs.clients[i]);
    return all;
}

// The server frame without its client loop, which then runs here, under the benchmark's clock.
void FrameWithoutClientLoop() {
    HeldBack all(AllClients());
    SV_Frame(STEP_MSEC);
}

void LoopTimedFrame(std::vector<int64_t>& loops) {
    FrameWithoutClientLoop();
    auto start = Clock::now();
    SV_SendClientMessages();
    loops.push_back(NanosecondsSince(start));
}

// The server's loop sends the fragments still going out while the clients due a snapshot wait; then each of
// those snapshots is timed on its own.
void SnapshotTimedFrame(std::vector<int64_t>& snapshots) {
    FrameWithoutClientLoop();
    std::vector<client_t*> due;
    for (client_t* cl : AllClients()) {
        if (SV_SnapshotDue(cl) && !cl->netchan.unsentFragments) due.push_back(cl);
    }
    {
        HeldBack waiting(due);
        SV_SendClientMessages();
    }
    for (client_t* cl : due) {
        auto start = Clock::now();
        SV_SendClientSnapshot(cl);
        snapshots.push_back(NanosecondsSince(start));
    }
}

int ActiveClients() {
    int active = 0;
    for (int i = 0; i < svs.maxClients; i++) active += svs.clients[i].state == CS_ACTIVE && !SV_IsBot(&svs.clients[i]);
    return active;
}

// What each client's channel put on the wire this frame: a whole message, or one fragment of a long one.
struct ChannelMark {
    int sequence;
    bool fragmenting;
};

std::vector<Datagram> SentSince(const std::vector<ChannelMark>& before) {
    std::vector<Datagram> out;
    for (int i = 0; i < svs.maxClients; i++) {
        const client_t& cl = svs.clients[i];
        const netChannel_t& chan = cl.netchan;
        bool advanced = chan.outgoingSequence != before[i].sequence;
        if (!advanced && !before[i].fragmenting) continue;
        int size = cl.frames[(chan.outgoingSequence - 1) & PACKET_MASK].messageSize + 1;
        if (before[i].fragmenting || size >= FRAGMENT_SIZE) out.push_back({chan.remoteAddress, std::min(size, FRAGMENT_SIZE) + FRAGMENT_HEADER});
        else out.push_back({chan.remoteAddress, size + CHANNEL_HEADER});
    }
    return out;
}

std::vector<ChannelMark> Marks() {
    std::vector<ChannelMark> marks;
    for (int i = 0; i < svs.maxClients; i++) marks.push_back({svs.clients[i].netchan.outgoingSequence, svs.clients[i].netchan.unsentFragments});
    return marks;
}

Recording Record() {
    Recording out;
    BenchServer::NetworkedServer server("loop", BenchMap(), CLIENTS);
    int port = server.port;

    {
        Peers peers;
        peers.Start(port);
        if (peers.pid <= 0) out.error = "could not start scripted_client";
        auto next = Clock::now();
        auto deadline = next + std::chrono::seconds(60);
        while (out.error.empty() && ActiveClients() < CLIENTS && Clock::now() < deadline) PacedFrame(next, WholeFrame);
        out.clients = ActiveClients();
        if (out.error.empty() && out.clients < CLIENTS) out.error = "only " + std::to_string(out.clients) + " clients entered the world";
        for (int i = 0; i < WARMUP_FRAMES && out.error.empty(); i++) PacedFrame(next, WholeFrame);

        // One run of frames for each kind, not alternating frames: a client's snapshots can fall on every
        // other frame, and alternating would put each client's snapshots always in the same kind of frame.
        for (int i = 0; i < 2 * MEASURED_FRAMES && out.error.empty(); i++) {
            if (i < MEASURED_FRAMES) {
                std::vector<ChannelMark> before = Marks();
                PacedFrame(next, [&] { LoopTimedFrame(out.loops); });
                // The floor replays what the timed client loops sent.
                out.sent.push_back(SentSince(before));
            } else {
                PacedFrame(next, [&] { SnapshotTimedFrame(out.snapshots); });
            }
        }
    }
    return out;
}

const Recording& Recorded() {
    static Recording recording = Record();
    return recording;
}

int64_t Percentile(std::vector<int64_t> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

// Replays recorded durations as the iterations' times, with their p99 beside the mean.
void Replay(benchmark::State& state, const std::vector<int64_t>& values, const Recording& recording) {
    if (!recording.error.empty() || values.empty()) {
        state.SkipWithError(recording.error.empty() ? "nothing recorded" : recording.error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(static_cast<double>(values[i++ % values.size()]) * 1e-9);
    state.counters["p99_ms"] = static_cast<double>(Percentile(values, 0.99)) * 1e-6;
    state.counters["clients"] = recording.clients;
}

void BM_ClientLoop(benchmark::State& state) {
    const Recording& recording = Recorded();
    Replay(state, recording.loops, recording);
    double step = STEP_MSEC * 1e6;
    if (!recording.loops.empty()) state.counters["p99_of_step"] = static_cast<double>(Percentile(recording.loops, 0.99)) / step;
}

void BM_SnapshotPerClient(benchmark::State& state) {
    const Recording& recording = Recorded();
    Replay(state, recording.snapshots, recording);
}

void BM_StepBaseline(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(STEP_MSEC * 1e-3);
}

// The floor: the frame's datagrams, same sizes and peers, through one bare socket.
void BM_SendtoFloor(benchmark::State& state) {
    const Recording& recording = Recorded();
    if (!recording.error.empty() || recording.sent.empty()) {
        state.SkipWithError("nothing recorded");
        return;
    }
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<uint8_t> payload(MAX_MSGLEN, 0x55);
    // The peers are gone; a sink of their own that nobody reads takes the datagrams instead.
    sockaddr_in sinkAddress;
    int sink = BenchServer::LoopbackSocket(sinkAddress);
    std::vector<int64_t> frames;
    size_t frame = 0;
    for (auto _ : state) {
        const std::vector<Datagram>& datagrams = recording.sent[frame++ % recording.sent.size()];
        auto start = Clock::now();
        for (const Datagram& d : datagrams) {
            sendto(sock, payload.data(), d.size, 0, reinterpret_cast<const sockaddr*>(&sinkAddress), sizeof(sinkAddress));
        }
        int64_t ns = NanosecondsSince(start);
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        frames.push_back(ns);
        state.PauseTiming();
        uint8_t drain[MAX_MSGLEN];
        while (recv(sink, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
        }
        state.ResumeTiming();
    }
    state.counters["p99_ms"] = static_cast<double>(Percentile(frames, 0.99)) * 1e-6;
    size_t datagrams = 0;
    for (const auto& f : recording.sent) datagrams += f.size();
    state.counters["datagrams_per_frame"] = static_cast<double>(datagrams) / static_cast<double>(recording.sent.size());
    close(sink);
    close(sock);
}

} // namespace

BENCHMARK(BM_ClientLoop)->UseManualTime()->Iterations(MEASURED_FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepBaseline)->UseManualTime()->Iterations(MEASURED_FRAMES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotPerClient)->UseManualTime()->Iterations(MEASURED_FRAMES * CLIENTS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendtoFloor)->UseManualTime()->Iterations(MEASURED_FRAMES)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_ClientLoop/iterations:400/manual_time", "BM_StepBaseline/iterations:400/manual_time");
BENCH_COMPARE("BM_ClientLoop/iterations:400/manual_time", "BM_SendtoFloor/iterations:400/manual_time");
