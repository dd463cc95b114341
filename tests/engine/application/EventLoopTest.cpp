/*
 * Queues input, console and network events, runs the event loop and checks which client calls come
 * out and in which order. A recording client is installed before each test and turns what it is
 * handed into short strings, so a test compares lists of strings. Console lines end in the command
 * buffer instead, where a command registered here stores its arguments in a global vector. The
 * event queue and the command buffer outlive a test, so the fixture drains the queue before it
 * installs its client and withdraws the client at the end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/ClientInterface.h"
#include "application/CommonCvars.h"
#include "application/Events.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"

namespace {

// Records what the event loop hands to the client.
class RecordingClient : public Application::Client {
public:
    // The getters hand these two to the loop, which picks an event's receiver by them. They start
    // as no catcher and disconnected, and a test changes them between passes.
    int keyCatchers = 0;
    int connState = Application::CA_DISCONNECTED;
    std::vector<std::string> calls;

    int GetKeyCatchers() const override { return keyCatchers; }
    int GetConnectionState() const override { return connState; }
    void ToggleConsole() override { calls.push_back("toggle"); }
    void KeyDownEvent(Keyboard::Key key, Keyboard::Key key2, int time) override {
        // The time is part of the text, so that a press at 100 and a release at 102 can be told
        // apart from each other and from a wrong time.
        calls.push_back(Str::Sprintf("down %d %d %d", key.id, key2.id, time));
    }
    void KeyUpEvent(Keyboard::Key key, int time) override { calls.push_back(Str::Sprintf("up %d %d", key.id, time)); }
    void KeyRepeatEvent(Keyboard::Key key) override { calls.push_back(Str::Sprintf("repeat %d", key.id)); }
    void ConsoleFieldCharEvent(int ch) override { calls.push_back(Str::Sprintf("field %d", ch)); }
    void CgameCharacterEvent(int ch) override { calls.push_back(Str::Sprintf("cgchar %d", ch)); }
    void AddMouseMotion(int dx, int dy) override { calls.push_back(Str::Sprintf("mouse %d %d", dx, dy)); }
    void CgameMouseEvent(int dx, int dy) override { calls.push_back(Str::Sprintf("cgmouse %d %d", dx, dy)); }
    void CgameMousePosEvent(int x, int y) override { calls.push_back(Str::Sprintf("cgpos %d %d", x, y)); }
    void CgameFocusEvent(bool focused) override { calls.push_back(Str::Sprintf("cgfocus %d", focused)); }
    void SetJoystickAxis(int axis, int value) override { calls.push_back(Str::Sprintf("axis %d %d", axis, value)); }
    void PacketEvent(const netAddress_t& from, msg_t* msg) override {
        // The text is built from data and cursize, because a packet has no terminating zero; the
        // copy also keeps the bytes after the message buffer is reused.
        calls.push_back(Str::Sprintf("packet %d %s", from.type, std::string(reinterpret_cast<char*>(msg->data), msg->cursize)));
    }
};

// Records the command lines it runs, to see the order in which text reached the command buffer.
std::vector<std::string> recorded;
class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd() : StaticCmd("test.record", "records its arguments") {}
    // Joining from argument 1 leaves out the command's own name: "test.record queued earlier" is
    // stored as "queued earlier".
    void Run(const Cmd::Args& args) const override { recorded.push_back(args.Join(1)); }
};
// This one static object is what makes test.record known to the command system; no test registers
// it.
RecordCmd recordCmd;

// The test framework builds a new fixture for each test, so the client begins with no calls and
// default state, while the queue and the recorded lines are shared and need the reset in SetUp.
class EventLoopTest : public testing::Test {
protected:
    void SetUp() override {
        Com_EventLoop();  // empties what an earlier test left
        // Set only after the drain, so that leftover events cannot show up among this test's
        // calls.
        Application::SetClient(&client);
        recorded.clear();
    }
    // The client is a member and dies with the fixture, so the global pointer to it has to be
    // cleared first.
    void TearDown() override { Application::SetClient(nullptr); }

    RecordingClient client;
};

// Keys made here share the first field and differ by id, the one field that the recording prints.
Keyboard::Key K(int id) {
    return {1, id};
}

TEST_F(EventLoopTest, FullRingDropsTheOldestEvent) {
    // The axis values run from 0 to MAX_QUEUED_EVENTS, one event more than the ring holds. The
    // last push overwrites value 0, so the first one delivered is 1 and the last is
    // MAX_QUEUED_EVENTS.
    for (int i = 0; i < MAX_QUEUED_EVENTS + 1; i++) Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(0, i));
    EXPECT_EQ(Com_QueuedEventCount(), MAX_QUEUED_EVENTS);
    Com_EventLoop();
    // Has to stop the test on a mismatch, since front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ(client.calls.size(), static_cast<std::size_t>(MAX_QUEUED_EVENTS));
    EXPECT_EQ(client.calls.front(), "axis 0 1");
    EXPECT_EQ(client.calls.back(), Str::Sprintf("axis 0 %d", MAX_QUEUED_EVENTS));
    EXPECT_EQ(Com_QueuedEventCount(), 0);
}

TEST_F(EventLoopTest, MouseMotionIsSummedPerPass) {
    struct Case {
        int keyCatchers;
        const char* expected;
    };
    // The motions add up to 3 - 1 = 2 and 4 + 2 = 6 and are delivered once, at the end of the
    // pass. The position event is passed on at once, so it comes first although a motion was
    // queued before it. The key catcher decides which of the two motion calls gets the sum.
    for (const Case& c : {Case{0, "mouse 2 6"}, Case{Application::KEYCATCH_CGAME_MOUSE, "cgmouse 2 6"}}) {
        client.calls.clear();
        client.keyCatchers = c.keyCatchers;
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(3, 4));
        Com_QueueEvent(std::make_unique<Sys::MousePosEvent>(10, 20));
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(-1, 2));
        Com_EventLoop();
        EXPECT_EQ(client.calls, (std::vector<std::string>{"cgpos 10 20", c.expected}));
    }
    // A further pass with an empty queue shows that the sum was reset after its delivery.
    client.calls.clear();
    Com_EventLoop();
    EXPECT_TRUE(client.calls.empty()) << "no motion, no delivery";
}

TEST_F(EventLoopTest, EventsReachTheirConsumersInOrder) {
    Com_QueueEvent(std::make_unique<Sys::ConsoleKeyEvent>());
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(K(5), K(6), true, false, 100));
    // The flags after the two keys are down and repeat. A first press hands both keys over in one
    // call, while a repeat and a release make one call for each key, the first key before the
    // second.
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(K(5), K(6), true, true, 101));
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(K(5), K(6), false, false, 102));
    Com_QueueEvent(std::make_unique<Sys::FocusEvent>(true));
    Com_EventLoop();
    EXPECT_EQ(client.calls, (std::vector<std::string>{"toggle", "down 5 6 100", "repeat 5", "repeat 6", "up 5 102", "up 6 102", "cgfocus 1"}));
}

TEST_F(EventLoopTest, CharactersGoToTheConsoleLineOnlyWhenPrintable) {
    struct Case {
        int ch;
        int keyCatchers;
        int connState;
        bool typed;
    };
    // A character reaches the console line if the console catches keys or the client is
    // disconnected, and if it is printable. 31 and 127 lie just outside the printable ASCII range
    // and are refused even where 'a' would be taken; 0x263A shows that code points above ASCII are
    // accepted.
    const Case cases[] = {
        {'a', 0, Application::CA_DISCONNECTED, true},
        {'a', 0, Application::CA_ACTIVE, false},
        {'a', Application::KEYCATCH_CONSOLE, Application::CA_ACTIVE, true},
        {31, Application::KEYCATCH_CONSOLE, Application::CA_ACTIVE, false},
        {127, 0, Application::CA_DISCONNECTED, false},
        {0x263A, 0, Application::CA_DISCONNECTED, true},
    };
    for (const Case& c : cases) {
        client.calls.clear();
        client.keyCatchers = c.keyCatchers;
        client.connState = c.connState;
        Com_QueueEvent(std::make_unique<Sys::CharEvent>(c.ch));
        Com_EventLoop();
        std::vector<std::string> expected;
        if (c.typed) expected.push_back(Str::Sprintf("field %d", c.ch));
        // The cgame gets the character in each case, also when the console line took it, and
        // always after the console line.
        expected.push_back(Str::Sprintf("cgchar %d", c.ch));
        EXPECT_EQ(client.calls, expected) << c.ch;
    }
}

TEST_F(EventLoopTest, BadJoystickAxisDropsAndLeavesTheRestQueued) {
    // Both values lie just outside the accepted range; axis 5, queued behind them, is still valid.
    for (int axis : {-1, 6}) {
        client.calls.clear();
        Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(axis, 1));
        Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(5, 2));
        try {
            Com_EventLoop();
            ADD_FAILURE() << "no drop for axis " << axis;
        } catch (const Sys::DropErr& drop) {
            EXPECT_EQ(drop.message, Str::Sprintf("CL_JoystickEvent: bad axis %i", axis));
        }
        // The bad event leaves the queue before the error is thrown. One event therefore remains,
        // and the next pass delivers it instead of failing on the same axis again.
        EXPECT_EQ(Com_QueuedEventCount(), 1);
        Com_EventLoop();
        EXPECT_EQ(client.calls, (std::vector<std::string>{"axis 5 2"}));
    }
}

// The level load's pass: what waits is handled, but no packet is read, from the ring, the sockets or the
// loopback queue, and keys and characters wait too; they keep their order for the next pass, also when an
// event drops.
TEST_F(EventLoopTest, WaitingEventsAreHandledWhilePacketsStayQueued) {
    netAddress_t from{};
    from.type = NA_IP;
    // A hex escape runs on as long as hex digits follow, so the letter after the last \xff must
    // not be one of a to f.
    const std::string loopback = "\xff\xff\xff\xffloop";
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "an event drops" : "no drop");
        client.calls.clear();
        Com_QueueEvent(std::make_unique<Sys::PacketEvent>(from, std::vector<uint8_t>{'o', 'n', 'e'}));
        Com_QueueEvent(std::make_unique<Sys::FocusEvent>(true));
        Com_QueueEvent(std::make_unique<Sys::KeyEvent>(K(5), Keyboard::Key{}, true, false, 100));
        Com_QueueEvent(std::make_unique<Sys::CharEvent>('a'));
        // Placed between the waiting events, so that the drop strikes with held-back events before
        // it and an unhandled mouse motion after it.
        if (drop) Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(6, 1));
        Com_QueueEvent(std::make_unique<Sys::PacketEvent>(from, std::vector<uint8_t>{'t', 'w', 'o'}));
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(3, 4));
        // The loopback packet lies in a queue of its own and is not part of the counts checked
        // below.
        ASSERT_TRUE(NET_SendLoopPacket(NS_SERVER, static_cast<int>(loopback.size()), loopback.data()));
        // Stays empty when nothing is thrown, which an empty string could not tell from an error
        // without text.
        std::optional<std::string> dropped;
        try {
            Com_HandleWaitingEvents();
        } catch (const Sys::DropErr& error) {
            dropped = error.message;
        }
        const std::string packetOne = Str::Sprintf("packet %d one", NA_IP), packetTwo = Str::Sprintf("packet %d two", NA_IP);
        const std::string looped = Str::Sprintf("packet %d %s", NA_LOOPBACK, loopback);
        if (drop) {
            EXPECT_EQ(dropped, std::optional<std::string>("CL_JoystickEvent: bad axis 6"));
            EXPECT_EQ(client.calls, (std::vector<std::string>{"cgfocus 1"}));
            // Of seven events the focus was handled and the bad axis used up. Both packets, the
            // key, the character and the mouse motion, which the pass never reached, remain.
            EXPECT_EQ(Com_QueuedEventCount(), 5);
            Com_EventLoop();
            // The summed mouse motion is handed over after the ring is empty but before the
            // loopback queue is read, so the looped packet comes last.
            EXPECT_EQ(client.calls, (std::vector<std::string>{"cgfocus 1", packetOne, "down 5 0 100", "field 97", "cgchar 97", packetTwo,
                                                              "mouse 3 4", looped}));
        } else {
            EXPECT_FALSE(dropped);
            EXPECT_EQ(client.calls, (std::vector<std::string>{"cgfocus 1", "mouse 3 4"}));
            // Six events were queued; the focus and the mouse motion were handled, although the
            // motion stood behind four events that have to wait.
            EXPECT_EQ(Com_QueuedEventCount(), 4);
            Com_EventLoop();
            EXPECT_EQ(client.calls, (std::vector<std::string>{"cgfocus 1", "mouse 3 4", packetOne, "down 5 0 100", "field 97", "cgchar 97", packetTwo,
                                                              looped}));
        }
    }
}

TEST_F(EventLoopTest, TypedLinesGoToTheFrontOfTheCommandBuffer) {
    // The value is put in front of a line typed without a slash: "hello $test.name$" becomes
    // "test.record said hello $test.name$", so the recording starts with "said".
    Cvar::SetValue("com_consoleCommand", "test.record said");
    Cvar::SetValue("test.name", "world");
    // Buffered before the typed lines are read, so its last place in the result shows that they
    // were put ahead of it.
    Cmd::BufferCommandText("test.record queued earlier");
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("hello $test.name$"));
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/test.record slash $test.name$"));
    // A leading backslash marks a command just as a slash does, so no "said" is put in front.
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("\\test.record backslash"));
    Com_EventLoop();
    Cmd::ExecuteCommandBuffer();
    // The lines go to the front in the order they were typed; only slash lines substitute cvars.
    EXPECT_EQ(recorded, (std::vector<std::string>{"said hello $test.name$", "slash world", "backslash", "queued earlier"}));
}

TEST_F(EventLoopTest, LoopbackPacketsReachTheClientOnly) {
    const std::string payload = "\xff\xff\xff\xffhello";
    // The first argument is the sending side: what NS_SERVER sends arrives at the client, and what
    // NS_CLIENT sends waits for the server.
    ASSERT_TRUE(NET_SendLoopPacket(NS_SERVER, static_cast<int>(payload.size()), payload.data()));
    ASSERT_TRUE(NET_SendLoopPacket(NS_CLIENT, 3, "srv"));
    Com_EventLoop();
    EXPECT_EQ(client.calls, (std::vector<std::string>{Str::Sprintf("packet %d %s", NA_LOOPBACK, payload)}));
    // Without a running server the server side was drained and dropped.
    msg_t msg;
    static uint8_t buffer[MAX_MSGLEN];
    MSG_Init(&msg, buffer);
    netAddress_t from;
    // NET_GetLoopPacket is given the receiving side, so false means that the "srv" packet is no
    // longer waiting.
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &msg));
}

TEST_F(EventLoopTest, ReceivedPacketsGoToTheClientUnlessDroppedOrOversize) {
    Application::RegisterCommonCvars();
    // The pointer is copied once, after registration, and the loop below reads each new value
    // through it.
    const legacyCvar_t* dropsim = Application::com_dropsim;
    netAddress_t from{};
    from.type = NA_IP;
    struct Case {
        const char* dropsim;
        std::size_t size;
        bool delivered;
    };
    // The size limit is inclusive: MAX_MSGLEN bytes still pass and one byte more does not.
    const Case cases[] = {
        {"0", 5, true},
        {"1", 5, false},  // every draw of the generator is below 1
        {"0", MAX_MSGLEN, true},
        {"0", MAX_MSGLEN + 1, false},
        {"0", 0, false},  // an empty datagram says nothing
    };
    for (const Case& c : cases) {
        client.calls.clear();
        Cvar_Set("com_dropsim", c.dropsim);
        // Confirms that the text arrived in the float field before a delivery is judged by it.
        ASSERT_EQ(dropsim->floatValue, std::stof(c.dropsim));
        Com_QueueEvent(std::make_unique<Sys::PacketEvent>(from, std::vector<uint8_t>(c.size, 'x')));
        Com_EventLoop();
        ASSERT_EQ(client.calls.size(), c.delivered ? 1u : 0u) << c.dropsim << " " << c.size;
        if (c.delivered) {
            // The recorded text is the prefix plus the payload, so its length shows that no byte
            // was cut off, also at MAX_MSGLEN.
            EXPECT_EQ(client.calls[0].size(), Str::Sprintf("packet %d ", NA_IP).size() + c.size);
        }
    }
    // The cvar outlives the test; left at "1" it would swallow the packets of later ones.
    Cvar_Set("com_dropsim", "0");
}

} // namespace
