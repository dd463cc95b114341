// The full shutdown (common.pedanticShutdown) leaves nothing of the client reachable: its commands, the
// key bindings and the cgame's button commands are gone.
#include "ClientTestSupport.h"
#include "client/Client.h"
#include "client/input/Input.h"
#include "client/input/Keyboard.h"
#include "framework/CommandSystem.h"

namespace {

using namespace ClientTest;

// Starts the client inside the test process, gives it bindings and button commands, then shuts it
// down and looks each one up again. Registering the environment at namespace scope lets googletest
// run its SetUp before the test body; googletest also owns and deletes the object.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

TEST(ClientShutdownTest, FullShutdownRemovesCommandsBindingsAndButtons) {
    Application::Client& client = CL::Instance();
    client.Init();
    const Keyboard::Key w = Keyboard::ScancodeKey(26);
    Keyboard::SetBinding(w, -1, "+forward");
    Keyboard::SetBinding(w, 2, "+back");
    CL::CL_RegisterCgameButtons("+activate,+deconstruct");
    const char* commands[] = {"cmd",         "configstrings", "snd_restart", "vid_restart", "disconnect", "connect",
                              "localservers", "globalservers", "rcon",       "ping",        "serverstatus", "showip"};
    // Without this check, a name that never existed would pass the lookup after Shutdown.
    for (const char* name : commands) ASSERT_TRUE(Cmd::CommandExists(name)) << name;
    ASSERT_TRUE(Cmd::CommandExists("+activate"));

    client.Shutdown();
    for (const char* name : commands) EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    // Only the plus names were registered above; the minus names must be absent as well.
    for (const char* name : {"+activate", "-activate", "+deconstruct", "-deconstruct"}) EXPECT_FALSE(Cmd::CommandExists(name)) << name;
    EXPECT_FALSE(Keyboard::GetBinding(w, 2));
    EXPECT_FALSE(Keyboard::GetBinding(w, -1));
}

} // namespace
