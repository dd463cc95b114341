// One user command per frame from held buttons, mouse motion and the joystick: the time of
// CL_BuildUserCmd and its allocations per frame (goal: none), counted by the allocation counter.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "framework/CommandSystem.h"

namespace {

void BuildUserCmd(benchmark::State& state) {
    CL::IN_InitButtons();
    CL::CL_ClearInput();
    CL::cl.sensitivityScale = 1;
    Cmd::ExecuteCommand("+forward");
    Cmd::ExecuteCommand("+moveleft");
    int now = 10000;
    CL::CL_BuildUserCmd(now);
    long before = Bench::Allocations();
    for (auto _ : state) {
        now += 8;
        CL::in.mouseDx[CL::in.mouseIndex] += 3;
        CL::in.mouseDy[CL::in.mouseIndex] -= 2;
        CL::in.joystickAxis[0] = 40;
        CL::CL_BuildUserCmd(now);
        benchmark::DoNotOptimize(CL::cl.cmds[CL::cl.cmdNumber & (CL::CMD_BACKUP - 1)]);
    }
    state.counters["allocations_per_frame"] =
        static_cast<double>(Bench::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BuildUserCmd);

} // namespace
