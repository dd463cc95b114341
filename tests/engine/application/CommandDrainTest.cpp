#include <gtest/gtest.h>

#include "framework/CommandSystem.h"

namespace {

// Queues itself again each time it runs, as a runaway script does.
int runs = 0;
class RequeueCmd : public Cmd::StaticCmd {
public:
    RequeueCmd() : StaticCmd("test.requeue", "queues itself again") {}
    void Run(const Cmd::Args&) const override {
        runs++;
        Cmd::ExecuteAfter("test.requeue");
    }
};
RequeueCmd requeueCmd;

// The frame loop drains the command buffer twice a frame: a drain must come back even when the text never runs out.
TEST(CommandDrainTest, OneDrainRunsABoundedNumberOfCommands) {
    Cmd::BufferCommandText("test.requeue");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(runs, 65536);
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(runs, 2 * 65536) << "the rest waits for the next drain";
}

} // namespace
