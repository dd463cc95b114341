// The cgame's key, binding and button requests, served from the module's end of a real socket pair.
#include "ClientTestSupport.h"
#include "client/Input.h"
#include "ipc/IPC.h"

namespace {

using namespace ClientTest;
using namespace CGame;

// Both ends of the socket pair live in this process: the engine's handler writes its reply to one
// end, and the test then reads it from the other, playing the module.
class CGameKeyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
    }
    // For messages that are answered. The arguments are the inputs followed by variables for the
    // results, and the whole list goes to both BuildCall and ReadResults. They are passed on as
    // lvalues, since they are used twice and the results must land in the caller's variables.
    template <typename Msg, typename... All> void Request(All&&... all) {
        IPC::Writer call = IPC::BuildCall<Msg>(all...);
        IPC::Reader reader(call.GetData(), {});
        // The id has to be read first, so that the handler finds the reader at the message's
        // arguments.
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
        IPC::Reader reply = module.RecvWholeMsg();
        ASSERT_EQ(reply.ReadU32(), IPC::ID_REPLY);
        IPC::ReadResults<Msg>(reply, all...);
        reply.CheckEndRead();
    }
    // For messages without an answer: nothing is read from the socket here. A reply left there
    // would be taken for that of the next Request.
    void Serve(const IPC::Writer& call) {
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
    }
    IPC::Channel channel;
    IPC::Socket module;
};

// Team -1 sets the default binding, which applies when the current team has none of its own.
TEST_F(CGameKeyRequestsTest, BindingsFollowTheNotifiedTeam) {
    Keyboard::Key x = Keyboard::ScancodeKey(27);
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{3, 27}, -1, std::string("say default")));
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{3, 27}, 2, std::string("say humans")));
    TestSupport::CapturedLines log;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{4, 1}, -1, std::string("say bad")));
    // The log is a local variable, so the console target must not keep pointing to it.
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    EXPECT_TRUE(log.Contains("Invalid key in SetBindingMsg"));
    Request<NotifyTeamChangeMsg>(2);
    EXPECT_EQ(Keyboard::GetBinding(x, Keyboard::GetTeam()).value_or(""), "say humans");
    // Team 9 is out of range and ends up as 3, which has no binding for this key, so the default
    // shows.
    Request<NotifyTeamChangeMsg>(9);
    EXPECT_EQ(Keyboard::GetTeam(), 3);
    EXPECT_EQ(Keyboard::GetBinding(x, Keyboard::GetTeam()).value_or(""), "say default");

    Keyboard::GetKeyRecord(x).down = true;
    std::vector<bool> down;
    // The answers match the keys by position, and the {0, 0} record still gets its own false.
    Request<GetKeysDownMsg>(std::vector<KeyRecord>{{3, 27}, {3, 28}, {0, 0}}, down);
    EXPECT_EQ(down, (std::vector<bool>{true, false, false}));
    // Key state is global and would stay down for later tests.
    Keyboard::GetKeyRecord(x).down = false;

    std::vector<KeyRecord> consoleKeys;
    Request<GetConsoleKeysMsg>(consoleKeys);
    ASSERT_EQ(consoleKeys.size(), 1u);
    EXPECT_EQ(consoleKeys[0].kind, 3);
    EXPECT_EQ(consoleKeys[0].id, 53);
}

TEST_F(CGameKeyRequestsTest, ButtonCommandsAreRegisteredAndCleared) {
    // The empty name between the commas keeps its slot: "+attack" is button 0, "+use" is button 2,
    // hence the + 2 below. Each name also gets its "-" command.
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("+attack,,+use")));
    EXPECT_TRUE(Cmd::CommandExists("+attack"));
    EXPECT_TRUE(Cmd::CommandExists("-use"));
    Cmd::ExecuteCommand("+use");
    EXPECT_EQ(CL::buttons[CL::NUM_ENGINE_BUTTONS + 2].active, 1);
    Serve(IPC::BuildMessage<ClearCgameButtonsMsg>());
    EXPECT_EQ(CL::buttons[CL::NUM_ENGINE_BUTTONS + 2].active, 0);
    // A new list replaces the old one instead of adding to it.
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("+fire")));
    EXPECT_FALSE(Cmd::CommandExists("+attack"));
    EXPECT_TRUE(Cmd::CommandExists("+fire"));
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("")));
}

} // namespace
