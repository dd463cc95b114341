// Snapshot parsing in the client against its limit: the same entity deltas decoded in a bare loop of
// MSG_ReadDeltaEntity, for full and delta snapshots of 64, 1,024 and 8,191 entities.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "client/connection/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/CvarSystem.h"

namespace {

// Snapshots of 8,191 entities do not fit the engine's 32,768-byte messages; the benchmark's buffers are larger.
constexpr int BIG_BUFFER = 1 << 22;

// The fields vary with the number so that records differ from each other: number 100 gets eType 1
// + 0 = 1, y = 3 * 8 = 24 and modelindex 7.
entityState_t Entity(int number, float x) {
    entityState_t s{};
    s.number = number;
    s.eType = 1 + number % 5;
    s.pos.trType = 2;
    s.pos.trBase[0] = x;
    s.pos.trBase[1] = static_cast<float>(number % 97) * 8.0f;
    s.pos.trBase[2] = 24.0f;
    s.modelindex = number % 31;
    return s;
}

// One set of entities encoded twice: as a whole server message, and as the bare records with their
// end mark. Both sizes are bytes written, not the buffers' capacity.
struct Fixture {
    std::vector<uint8_t> message = std::vector<uint8_t>(BIG_BUFFER);
    std::vector<uint8_t> entitiesOnly = std::vector<uint8_t>(BIG_BUFFER);
    int messageSize = 0;
    int entitiesSize = 0;
    std::vector<entityState_t> from;
    std::vector<entityState_t> to;
};

// The message only points into the vector, which must outlive it and not be resized meanwhile.
// maxsize is set after MSG_Init, which is not told the buffer's size. To read, the caller also has
// to set cursize.
msg_t Over(std::vector<uint8_t>& bytes) {
    msg_t msg;
    MSG_Init(&msg, bytes.data());
    msg.maxsize = static_cast<int>(bytes.size());
    return msg;
}

// The static's initialiser runs this once per process, however many benchmarks call it. Make calls
// it before writing the player state, which needs the field table.
void Setup() {
    static const bool done = [] {
        MSG_SetPlayerStateFields(Game::PlayerStateFieldTable(), Game::PLAYERSTATE_SIZE);
        Cvar_Get("sv_running", "1", Cvar::ROM);
        CL::CL_RegisterConnectionCvars();
        return true;
    }();
    (void)done;
}

// A snapshot message of count entities; with delta, every entity moved since the snapshot one message before.
Fixture Make(int count, bool delta) {
    Setup();
    Fixture f;
    for (int i = 0; i < count; i++) {
        f.from.push_back(Entity(i, 0));
        // The added half makes entity 0 move as well: its x goes from 0 to 0.5, where the plain
        // index would leave it unchanged.
        f.to.push_back(Entity(i, delta ? static_cast<float>(i) + 0.5f : 0));
    }
    static const entityState_t zero{};
    msg_t msg = Over(f.message);
    MSG_WriteLong(&msg, 0);
    MSG_WriteByte(&msg, svc_snapshot);
    MSG_WriteLong(&msg, 2000);
    // The delta is a distance back in messages: PrepareClient sets the sequence to 11, so 1 points
    // at message 10, and 0 means a full snapshot.
    MSG_WriteByte(&msg, delta ? 1 : 0);
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0);
    playerState_t ps{};
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &ps);
    MSG_WriteShort(&msg, count);
    msg_t only = Over(f.entitiesOnly);
    for (int i = 0; i < count; i++) {
        const entityState_t* base = delta ? &f.from[i] : &zero;
        // Both buffers get the same records from the same bases, so the two benchmarks decode
        // equal work.
        MSG_WriteDeltaEntity(&msg, base, &f.to[i], true);
        MSG_WriteDeltaEntity(&only, base, &f.to[i], true);
    }
    // The highest entity number serves as the end mark, so no real entity may use it. The largest
    // run uses numbers 0 to 8190.
    MSG_WriteBits(&msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    MSG_WriteBits(&only, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    MSG_WriteByte(&msg, svc_EOF);
    f.messageSize = msg.cursize;
    f.entitiesSize = only.cursize;
    return f;
}

// The client's state before each parse: for a delta, the base snapshot sits in the ring.
void PrepareClient(const Fixture& f, bool delta) {
    CL::clc.serverMessageSequence = 11;
    CL::cl.snap.messageNum = 10;
    CL::clSnapshot_t& base = CL::cl.snapshots[10];
    // A full snapshot has nothing to build on, so its base is marked invalid; a delta needs this
    // slot valid and holding the entities it was encoded from.
    base.valid = delta;
    base.messageNum = 10;
    base.entities = f.from;
}

void BM_ParseSnapshot(benchmark::State& state) {
    bool delta = state.range(1) != 0;
    Fixture f = Make(static_cast<int>(state.range(0)), delta);
    std::vector<uint8_t> copy(BIG_BUFFER);
    for (auto _ : state) {
        // Resetting the client and restoring the message bytes stay outside the measured time.
        state.PauseTiming();
        PrepareClient(f, delta);
        std::memcpy(copy.data(), f.message.data(), f.messageSize);
        msg_t msg = Over(copy);
        msg.cursize = f.messageSize;
        state.ResumeTiming();
        CL::CL_ParseServerMessage(&msg);
        benchmark::DoNotOptimize(CL::cl.snap.entities.data());
    }
    // Items are entities, so the rate reads as entities per second and can be compared across
    // sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The limit: only the entity records, read into a ready array.
void BM_ReadDeltaEntities(benchmark::State& state) {
    bool delta = state.range(1) != 0;
    Fixture f = Make(static_cast<int>(state.range(0)), delta);
    static const entityState_t zero{};
    // Sized once before the loop, so storing the results costs no allocation.
    std::vector<entityState_t> out(f.to.size());
    for (auto _ : state) {
        msg_t msg = Over(f.entitiesOnly);
        msg.cursize = f.entitiesSize;
        for (size_t i = 0;; i++) {
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            if (number == MAX_GENTITIES - 1) break;
            // The writer emitted numbers 0 to count - 1 in order, so index i and the number read
            // stay in step and from[i] is the base this record was encoded against.
            MSG_ReadDeltaEntity(&msg, delta ? &f.from[i] : &zero, &out[i], number);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Registers six runs per benchmark. The arguments become part of the name, as in
// BM_ParseSnapshot/64/0, which the comparisons below have to spell exactly.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int count : {64, 1024, 8191}) {
        for (int delta : {0, 1}) b->Args({count, delta});
    }
}

BENCHMARK(BM_ParseSnapshot)->Apply(Sizes);
BENCHMARK(BM_ReadDeltaEntities)->Apply(Sizes);

BENCH_COMPARE("BM_ParseSnapshot/64/0", "BM_ReadDeltaEntities/64/0");
BENCH_COMPARE("BM_ParseSnapshot/64/1", "BM_ReadDeltaEntities/64/1");
BENCH_COMPARE("BM_ParseSnapshot/1024/0", "BM_ReadDeltaEntities/1024/0");
BENCH_COMPARE("BM_ParseSnapshot/1024/1", "BM_ReadDeltaEntities/1024/1");
BENCH_COMPARE("BM_ParseSnapshot/8191/0", "BM_ReadDeltaEntities/8191/0");
BENCH_COMPARE("BM_ParseSnapshot/8191/1", "BM_ReadDeltaEntities/8191/1");

} // namespace
