// Delayed commands and their frame counter, driven by the frame loop.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CommandSystem.h"

namespace Cmd {

enum DelayKind : int32_t { DELAY_TIME = 0, DELAY_FRAME = 1 };

struct DelayedCommand {
    std::string name;        // empty for an unnamed delay
    std::string command;
    int64_t targetTime = 0;  // steady clock, nanoseconds; time delays only
    int32_t targetFrame = 0; // frame delays only: due once the frame counter has passed it
    int32_t kind = DELAY_TIME;
};

void AddDelayedCommand(DelayedCommand delayed);
// Once per frame, after the system events and before the command buffer is drained: advances the
// frame counter and appends every due command, in list order, to the command buffer.
void RunDelayedCommands();
// The same with the steady clock reading (nanoseconds) given.
void RunDelayedCommands(int64_t now);
// Advanced by one in each RunDelayedCommands; wraps after 2^32 frames.
int32_t GetFrameCounter();
// The steady clock the delays are measured on, in nanoseconds.
int64_t SteadyNanoseconds();

} // namespace Cmd
