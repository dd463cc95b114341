// The cgame's key, binding and button requests, served from the module's end of a real socket pair.
#include <algorithm>

#include "ClientTestSupport.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "ipc/IPC.h"

namespace {

using namespace ClientTest;
using namespace CGame;

// Runs the cgame's key, binding and button requests through the engine's own dispatcher,
// CL_CgameQvmSyscall, and checks both the answers and the engine state they change. Request
// encodes a message, dispatches it on the same thread, then reads the reply from the module's end
// of the socket pair into the caller's variables. Serve stops after the dispatch, so it suits
// messages that are not answered. Bindings, key records and console keys live outside the fixture
// and outlast a test, so they are cleared by hand where a check depends on them.
class CGameKeyRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        channel.socket = std::move(pair.first);
        module = std::move(pair.second);
    }
    // The arguments are passed on as lvalues because the same pack is used twice: to build the
    // call and to receive the results. A failed ASSERT leaves only this function, so the test
    // itself goes on with its results unread.
    template <typename Msg, typename... All> void Request(All&&... all) {
        IPC::Writer call = IPC::BuildCall<Msg>(all...);
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
        IPC::Reader reply = module.RecvWholeMsg();
        ASSERT_EQ(reply.ReadU32(), IPC::ID_REPLY);
        IPC::ReadResults<Msg>(reply, all...);
        reply.CheckEndRead();
    }
    void Serve(const IPC::Writer& call) {
        IPC::Reader reader(call.GetData(), {});
        uint32_t id = reader.ReadU32();
        CL::CL_CgameQvmSyscall(IPC::Minor(id), reader, channel);
    }
    IPC::Channel channel;
    IPC::Socket module;
};

// A team's own binding comes first and the one for -1 is the fallback: team 2 gets "say humans",
// while team 3, which has none, gets "say default".
TEST_F(CGameKeyRequestsTest, BindingsFollowTheNotifiedTeam) {
    Keyboard::Key x = Keyboard::ScancodeKey(27);
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{3, 27}, -1, std::string("say default")));
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{3, 27}, 2, std::string("say humans")));
    TestSupport::CapturedLines log;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
    Serve(IPC::BuildMessage<SetBindingMsg>(KeyRecord{4, 1}, -1, std::string("say bad")));
    // The target holds the address of a local, so it is detached before that local goes out of
    // scope.
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    EXPECT_TRUE(log.Contains("Invalid key in SetBindingMsg"));
    Request<NotifyTeamChangeMsg>(2);
    EXPECT_EQ(Keyboard::GetBinding(x, Keyboard::GetTeam()).value_or(""), "say humans");
    // Team 9 is out of range and ends up as 3 rather than being refused.
    Request<NotifyTeamChangeMsg>(9);
    EXPECT_EQ(Keyboard::GetTeam(), 3);
    EXPECT_EQ(Keyboard::GetBinding(x, Keyboard::GetTeam()).value_or(""), "say default");

    // The flag is set directly instead of through a key event. The answer has one entry for each
    // record asked about, and {0, 0}, which is no key, counts as up.
    Keyboard::GetKeyRecord(x).down = true;
    std::vector<bool> down;
    Request<GetKeysDownMsg>(std::vector<KeyRecord>{{3, 27}, {3, 28}, {0, 0}}, down);
    EXPECT_EQ(down, (std::vector<bool>{true, false, false}));
    Keyboard::GetKeyRecord(x).down = false;

    std::vector<KeyRecord> consoleKeys;
    Request<GetConsoleKeysMsg>(consoleKeys);
    ASSERT_EQ(consoleKeys.size(), 2u);
    EXPECT_EQ(consoleKeys[0].kind, 3);
    EXPECT_EQ(consoleKeys[0].id, 53);
    EXPECT_EQ(consoleKeys[1].kind, 2);
    EXPECT_EQ(consoleKeys[1].id, Keyboard::K_F1 + 10);  // F11
}

// Slots follow the positions in the list and an empty name still takes one: +attack is 0, the gap
// is 1 and +use is 2, hence NUM_ENGINE_BUTTONS + 2.
TEST_F(CGameKeyRequestsTest, ButtonCommandsAreRegisteredAndCleared) {
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("+attack,,+use")));
    EXPECT_TRUE(Cmd::CommandExists("+attack"));
    EXPECT_TRUE(Cmd::CommandExists("-use"));
    Cmd::ExecuteCommand("+use");
    EXPECT_EQ(CL::buttons[CL::NUM_ENGINE_BUTTONS + 2].active, 1);
    Serve(IPC::BuildMessage<ClearCgameButtonsMsg>());
    EXPECT_EQ(CL::buttons[CL::NUM_ENGINE_BUTTONS + 2].active, 0);
    // A new list replaces the old one, so +attack stops being a command.
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("+fire")));
    EXPECT_FALSE(Cmd::CommandExists("+attack"));
    EXPECT_TRUE(Cmd::CommandExists("+fire"));
    Serve(IPC::BuildMessage<RegisterButtonCommandsMsg>(std::string("")));
}

TEST_F(CGameKeyRequestsTest, KeysForBindsConsoleKeysAndCharacters) {
    using Keyboard::CharacterKey;
    using Keyboard::ScancodeKey;
    using Keyboard::SetBinding;
    Cmd::ExecuteCommand("unbindall");
    SetBinding(CharacterKey('a'), -1, "+forward");
    // Bound for team 2 only and in capitals, so finding it shows that commands are matched without
    // regard to case.
    SetBinding(CharacterKey('b'), 2, "+FORWARD");
    std::vector<std::string> commands{"+forward", "nothing"};
    struct Case {
        int team;
        std::vector<int> forwardKeys;
    };
    // Teams 0 and 1 see just the binding for -1 and team 2 sees its own as well. For 4 and -1 no
    // key is listed, yet the reply still holds one list per command.
    const Case cases[] = {{0, {'a'}}, {1, {'a'}}, {2, {'a', 'b'}}, {4, {}}, {-1, {}}};
    for (const Case& c : cases) {
        std::vector<std::vector<KeyRecord>> keys;
        Request<GetKeysForBindsMsg>(c.team, commands, keys);
        ASSERT_EQ(keys.size(), 2u) << "one list per command, team " << c.team;
        std::vector<int> ids;
        for (KeyRecord key : keys[0]) ids.push_back(key.id);
        // Sorting keeps the check independent of the order in which the keys are listed.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.forwardKeys) << "team " << c.team;
        EXPECT_TRUE(keys[1].empty());
    }
    Cmd::ExecuteCommand("unbindall");

    // The record of kind 4 is dropped and the other two keep their order, so one bad key does not
    // cost the whole list.
    Serve(IPC::BuildMessage<SetConsoleKeysMsg>(std::vector<KeyRecord>{{3, 53}, {4, 1}, {1, 'x'}}));
    const std::vector<Keyboard::Key>& consoleKeys = Keyboard::GetConsoleKeys();
    ASSERT_EQ(consoleKeys.size(), 2u) << Cvar_GetString("cl_consoleKeys");
    EXPECT_TRUE(consoleKeys[0] == ScancodeKey(53));
    EXPECT_TRUE(consoleKeys[1] == CharacterKey('x'));
    Cvar_Set("cl_consoleKeys", "hw:`");

    struct Character {
        int scancode;
        int c;
    };
    // Scancodes below or above the range answer 0. The variable starts at -1, so a 0 can only have
    // come from the reply.
    const Character characters[] = {{4, 'a'}, {30, '1'}, {-5, 0}, {1 << 20, 0}};
    for (const Character& ch : characters) {
        int c = -1;
        Request<KeyToCharacterMsg>(ch.scancode, c);
        EXPECT_EQ(c, ch.c) << ch.scancode;
    }
}

// Keys the module names are checked first: capital letters are their lower-case keys, private-use
// characters and numbers out of range are no key.
TEST_F(CGameKeyRequestsTest, KeysFromTheModuleAreValidated) {
    using Keyboard::CharacterKey;
    Cmd::ExecuteCommand("unbindall");
    struct Case {
        KeyRecord sent;
        bool bound;
    };
    const Case cases[] = {{{1, 'W'}, true}, {{1, 0xE000}, false}, {{1, 0x100000}, false}, {{2, 357}, false}, {{3, 512}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent.kind << " " << c.sent.id);
        TestSupport::CapturedLines log;
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &log);
        Serve(IPC::BuildMessage<SetBindingMsg>(c.sent, -1, std::string("say key")));
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        EXPECT_EQ(log.Contains("Invalid key in SetBindingMsg"), !c.bound);
    }
    // Looked up directly, 'W' finds nothing: the folding to lower case is applied to the module's
    // record, not by GetBinding.
    EXPECT_EQ(Keyboard::GetBinding(CharacterKey('w'), -1).value_or(""), "say key");
    EXPECT_FALSE(Keyboard::GetBinding(CharacterKey('W'), -1));
    Cmd::ExecuteCommand("unbindall");

    // Asking about 'W' gives the state of 'w', and the private-use character keeps its place in
    // the answer as false.
    Keyboard::GetKeyRecord(CharacterKey('w')).down = true;
    std::vector<bool> down;
    Request<GetKeysDownMsg>(std::vector<KeyRecord>{{1, 'W'}, {1, 0xE000}}, down);
    EXPECT_EQ(down, (std::vector<bool>{true, false}));
    Keyboard::GetKeyRecord(CharacterKey('w')).down = false;

    Serve(IPC::BuildMessage<SetConsoleKeysMsg>(std::vector<KeyRecord>{{1, 'W'}, {1, 0xF0000}}));
    const std::vector<Keyboard::Key>& consoleKeys = Keyboard::GetConsoleKeys();
    ASSERT_EQ(consoleKeys.size(), 1u) << Cvar_GetString("cl_consoleKeys");
    EXPECT_TRUE(consoleKeys[0] == CharacterKey('w'));
    Cvar_Set("cl_consoleKeys", "hw:`");
}

} // namespace
