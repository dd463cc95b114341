// 100,000 small commands per frame: reserved in the frame's list, walked and reset, beside the same
// records appended to a std::vector<std::byte> and walked.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/frame/Frame.h"

namespace {

constexpr int COMMANDS = 100000;

// Running sum written by both benchmarks' commands, giving each virtual call an effect that
// DoNotOptimize can keep alive.
int executed = 0;

class SmallCommand final : public RenderCommand {
public:
    int value = 0;
    // Returns the address just past this object, so the walk needs no size table but relies on
    // records lying exactly sizeof(*this) apart.
    const RenderCommand* ExecuteSelf() const override {
        executed += value;
        return reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(this) + sizeof(*this));
    }
};

void BM_RenderCommandList(benchmark::State& state) {
    auto frame = std::make_unique<backEndData_t>();
    // R_GetRenderCommand takes no frame argument, so the frame is installed in the globals before
    // the first command is reserved.
    backEndData[0] = frame.get();
    tr.smpFrame = 0;
    for (auto _ : state) {
        for (int i = 0; i < COMMANDS; i++) {
            // A null result is skipped. With all commands reserved, i & 1 adds 50,000 to the sum
            // per walk.
            if (auto* cmd = R_GetRenderCommand<SmallCommand>()) cmd->value = i & 1;
        }
        renderCommandList_t& list = frame->commands;
        // The end marker goes at the current offset without advancing used; the walk stops when an
        // ExecuteSelf returns null.
        new (list.cmds + list.used) EndOfListCommand();
        for (auto* cmd = reinterpret_cast<const RenderCommand*>(list.cmds); cmd;) cmd = cmd->ExecuteSelf();
        list.used = 0;
    }
    benchmark::DoNotOptimize(executed);
    // The frame is freed on return, so the global must not keep pointing at it.
    backEndData[0] = nullptr;
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_RenderCommandList);

// The same command objects appended to a growing byte vector and walked the same way.
void BM_ByteVector(benchmark::State& state) {
    std::vector<std::byte> bytes;
    for (auto _ : state) {
        for (int i = 0; i < COMMANDS; i++) {
            // Remembers an offset, not a pointer, because resize may move the storage.
            size_t at = bytes.size();
            bytes.resize(at + sizeof(SmallCommand));
            new (bytes.data() + at) SmallCommand;
            reinterpret_cast<SmallCommand*>(bytes.data() + at)->value = i & 1;
        }
        size_t at = bytes.size();
        bytes.resize(at + sizeof(EndOfListCommand));
        new (bytes.data() + at) EndOfListCommand();
        for (auto* cmd = reinterpret_cast<const RenderCommand*>(bytes.data()); cmd;) cmd = cmd->ExecuteSelf();
        // Keeps the capacity, so growth is paid for in the first iteration and later ones reuse
        // the memory.
        bytes.clear();
    }
    benchmark::DoNotOptimize(executed);
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_ByteVector);

} // namespace
