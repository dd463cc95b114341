// Reserving room in the frame's command list: the exact boundaries, the oversize fatal error, and the
// room kept so a full frame still ends with its swap.
#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "renderer/frame/Frame.h"

namespace {

class CommandQueueTest : public testing::Test {
protected:
    // Slot 0 is the frame in use and slot 1 stays null, so every reservation lands in this test's
    // own list. Clearing the counters lets a test expect exact drop counts.
    void SetUp() override {
        frame = std::make_unique<backEndData_t>();
        backEndData[0] = frame.get();
        backEndData[1] = nullptr;
        tr.smpFrame = 0;
        tr.pc = {};
    }
    // The global pointer is cleared before the fixture's destructor frees the frame it points to.
    void TearDown() override { backEndData[0] = nullptr; }

    int& Used() { return frame->commands.used; }
    std::unique_ptr<backEndData_t> frame;
};

constexpr unsigned LIST = MAX_RENDER_COMMANDS;
// Ordinary reservations must leave this room free; only the frame-end call may use it.
constexpr unsigned KEEP = RENDER_COMMAND_END_ROOM;

TEST_F(CommandQueueTest, BoundariesOfTheList) {
    struct Case {
        int used;
        unsigned size;
        bool fits;
    };
    const Case cases[] = {
        {0, LIST - KEEP, true},         // exactly fills what may be reserved
        {100, LIST - KEEP - 100, true}, // used + size + 16 is exactly 2 MiB
        {100, LIST - KEEP - 99, false}, // one byte more
        {8, LIST - KEEP, false},        // 2,097,136 on a non-empty list
        {0, 0, true},
    };
    for (const Case& c : cases) {
        // Setting the fill level directly stands for earlier commands without writing them.
        Used() = c.used;
        void* room = R_GetCommandBuffer(c.size);
        EXPECT_EQ(room != nullptr, c.fits) << c.used << " + " << c.size;
        if (room) {
            EXPECT_EQ(room, frame->commands.cmds + c.used);
            EXPECT_EQ(Used(), c.used + int(c.size));
        } else {
            // A refused reservation must leave the fill level alone, so that a smaller command can
            // still follow.
            EXPECT_EQ(Used(), c.used);
        }
    }
}

// Exit tests match what the child process writes to stderr, so the log is sent there. The target
// is a local object, so call this only inside EXPECT_EXIT.
void ReserveLogged(unsigned size) {
    TestSupport::StderrLog log;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
    R_GetCommandBuffer(size);
}

TEST_F(CommandQueueTest, OversizeCommandIsFatalWhateverTheListHolds) {
    EXPECT_EXIT(ReserveLogged(LIST - KEEP + 1), testing::ExitedWithCode(1), "R_GetCommandBuffer: bad size 2097137");
    Used() = 1000;
    // In 32 bits, 1000 plus this size wraps to 999 and would seem to fit, so the size has to be
    // checked on its own.
    EXPECT_EXIT(ReserveLogged(0xFFFFFFFFu), testing::ExitedWithCode(1), "R_GetCommandBuffer: bad size 4294967295");
}

TEST_F(CommandQueueTest, FullListStillTakesTheSwapAndCountsDrops) {
    Used() = int(LIST - KEEP);
    EXPECT_EQ(R_GetRenderCommand<DrawBufferCommand>(), nullptr);
    EXPECT_EQ(R_GetRenderCommand<RenderFinishCommand>(), nullptr);
    EXPECT_EQ(tr.pc.c_droppedCommands, 2);
    // The list is full for ordinary commands, so the swap comes out of the room kept back.
    void* swap = R_GetFrameEndCommandBuffer(sizeof(SwapBuffersCommand));
    ASSERT_NE(swap, nullptr);
    // The end marker still fits behind the swap.
    EXPECT_LE(Used() + int(sizeof(EndOfListCommand)), int(LIST));
}

TEST_F(CommandQueueTest, CommandsWalkInOrderToTheEndMarker) {
    auto* a = R_GetRenderCommand<DrawBufferCommand>();
    auto* b = R_GetRenderCommand<DrawBufferCommand>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b), reinterpret_cast<uint8_t*>(a) + sizeof(DrawBufferCommand));
    // The marker is written at the fill level without being reserved, directly behind the second
    // command. Its null result is what ends the walk.
    new (frame->commands.cmds + Used()) EndOfListCommand();
    const RenderCommand* end = reinterpret_cast<const RenderCommand*>(frame->commands.cmds + Used());
    EXPECT_EQ(end->ExecuteSelf(), nullptr);
}

} // namespace
