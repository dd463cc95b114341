/*
 * Runs the server with a game module loaded and checks the calls that pass between the two. A test
 * starts a map, hands the module an action as text through Act, and compares the answer, the
 * server's state or the config strings from 896 upwards in which the module leaves its results.
 * Where an action is expected to drop the server, StopAfterDrop cleans up before StartMap may load
 * the module again. The same tests run for two kinds of module, so their results must not depend
 * on how the module is hosted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gmp.h>
#include <nettle/rsa.h>

#include <csignal>
#include <sys/wait.h>

#include "ServerTestSupport.h"
#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "application/ClientInterface.h"
#include "net/msg.h"

namespace {

using namespace ServerTest;

const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class GameHostTest : public ServerFixture {};

// Follows one map from start to shutdown. The 16 tokens expected of the entity string are 6 braces
// for the three entities plus 10 strings for their five pairs.
TEST_P(GameHostTest, MapStartRunsTheModule) {
    StartMap();
    EXPECT_TRUE(Terminal().Contains("----- Server Initialization -----"));
    EXPECT_TRUE(Terminal().Contains("Map: test"));
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_TRUE(gvm.Running());
    // Six loading frames and one after the clients, 100 ms each, starting at game time 0.
    EXPECT_EQ(sv.configstrings[896], "frames 7 time 600");
    // Seven frames of 100 ms bring the server to 700, while the last one the module saw began at
    // 600.
    EXPECT_EQ(sv.time, 700);
    // The entity string: braces and keys and values of 3 entities (1, 2 and 2 pairs), not the comment.
    EXPECT_EQ(sv.configstrings[899], "tokens 16");
    EXPECT_EQ(sv.svEntities[5].baseline.number, 5);
    EXPECT_EQ(sv.svEntities[5].baseline.eType, 7);
    // Entity 6 keeps a zeroed baseline, which shows that the entry for 5 landed in its own slot.
    EXPECT_EQ(sv.svEntities[6].baseline.number, 0);
    EXPECT_EQ(Cvar::GetValue("sv_paks"), "ashgrove_0.54.1.vsk map-test_1.0.vsk");
    EXPECT_EQ(Cvar::GetValue("mapname"), "test");
    EXPECT_THAT(sv.configstrings[CS_SERVERINFO], ::testing::HasSubstr("\\mapname\\test"));
    EXPECT_THAT(sv.configstrings[CS_SYSTEMINFO], ::testing::HasSubstr("\\sv_paks\\ashgrove_0.54.1.vsk map-test_1.0.vsk"));
    EXPECT_EQ(MSG_PlayerStateSize(), 200);
    ASSERT_EQ(playerStateFields.size(), 7u);
    EXPECT_EQ(playerStateFields[3].name, "ping");
    EXPECT_EQ(playerStateFields[3].bits, -16);
    EXPECT_EQ(playerStateFields[3].offset, 12);

    // The process id has to be read before the shutdown, while the module still runs. It is -1 for
    // a kind that has no process of its own.
    int pid = gvm.ProcessId();
    SV_Shutdown("done");
    EXPECT_FALSE(gvm.Running());
    EXPECT_EQ(Cvar::GetValue("sv_running"), "0");
    EXPECT_TRUE(Terminal().Contains("----- Server Shutdown -----"));
    if (pid != -1) {
        // Signal 0 delivers nothing and just asks whether the process exists. An exited child that
        // nobody has waited for would still be found, so the shutdown must also have reaped it.
        EXPECT_EQ(kill(pid, 0), -1) << "the module process is gone";
    }
}

TEST_P(GameHostTest, GameCalls) {
    StartMap();
    SV_SetConfigstring(3, "hello world");
    SV_SetUserinfo(2, "\\name\\Ann\\rate\\5000");
    Br_strncpyz(svs.clients[2].pubkey, "ABCDEF", sizeof(svs.clients[2].pubkey));
    svs.clients[2].lastUsercmd.serverTime = 1234;
    svs.clients[2].lastUsercmd.forwardmove = -5;
    struct Case {
        std::string action;
        std::string result;
    };
    // Buffer sizes include the terminator: 6 leaves "hello" and 1 leaves nothing. "md5 3 33
    // abcdef" hashes just "abc", its 32 digits plus terminator filling the 33 bytes, and "md5 0 5
    // x" gives the first four digits for empty input. Text is cut to fit, but a time that does not
    // fit comes back empty: the date needs 11 bytes and gets 5.
    std::vector<Case> cases = {
        {"getcs 3 6", "hello"},
        {"getcs 3 1", ""},
        {"getcs 3 100000", "hello world"},
        {"getui 2 9", "\\name\\An"},
        {"getsi 9", std::string(Cvar::BuildInfoString(Cvar::SERVERINFO, false)).substr(0, 8)},
        {"usercmd 2", "1234 -5"},
        {"md5 3 33 abcdef", "900150983CD24FB0D6963F7D28E17F72"},
        {"md5 0 5 x", "D41D"},
        {"time 64 %Y-%m-%d %H:%M:%S %a", "2026-12-26 15:04:05 Sat"},
        {"time 5 %Y-%m-%d", ""},
        {"pubkey 2 4", "ABC"},
        {"botmsg 1", "0[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Act(c.action), c.result) << c.action;
}

TEST_P(GameHostTest, RefusedGameCalls) {
    struct Case {
        std::string action;
        std::string drop;
    };
    // Several of these sit right on a limit: client 20 follows the last slot 19, config string
    // 1024 and entity 8192 are one past the end, and a buffer of 0 has no room even for the
    // terminator.
    std::vector<Case> cases = {
        {"getcs 3 0", "SV_GetConfigstring: bufferSize == 0"},
        {"getcs 1024 10", "SV_GetConfigstring: bad index 1024"},
        {"getui 2 0", "SV_GetUserinfo: bufferSize == 0"},
        {"getui 20 10", "SV_GetUserinfo: bad index 20"},
        {"getsi -1", "SV_GetServerinfo: bufferSize == -1"},
        {"pubkey 2 0", "SV_GetPlayerPubkey: size == 0"},
        {"pubkey -1 10", "SV_GetPlayerPubkey: bad clientNum -1"},
        {"usercmd 20", "SV_GetUsercmd: bad clientNum:20"},
        {"md5 4 33 abc", "SV_GenFingerprint: length == 4"},
        {"md5 3 0 abc", "SV_GenFingerprint: bufferSize == 0"},
        {"time 0 %Y", "SV_GetTimeString: bufferSize == 0"},
        {"botmsg 20", "SV_BotGetConsoleMessage: bad clientNum 20"},
        {"botfree 64", "SV_BotFreeClient: bad clientNum: 64"},
        {"portal 8192 1", "SV_GentityNum: bad num 8192"},
        {"raw 21", "Bad game system trap: 21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A refused call ends the module, so each case needs a fresh map start.
        StartMap();
        EXPECT_DROP(Act(c.action), c.drop);
        StopAfterDrop();
        EXPECT_FALSE(gvm.Running());
    }
}

TEST_P(GameHostTest, ServerCommandsFromTheModule) {
    StartMap();
    client_t* cl = &svs.clients[3];
    cl->state = CS_PRIMED;
    int before = cl->reliableSequence;
    // Client 3 is addressed by number and then through -1, which reaches everyone; 70 is no client
    // and is ignored without a drop. That makes two new commands, not three.
    Act("print 3 cp hello");
    Act("print -1 chat all");
    Act("print 70 nobody");
    EXPECT_EQ(cl->reliableSequence, before + 2);
    EXPECT_STREQ(cl->reliableCommands[(before + 1) & 255], "cp hello");
    EXPECT_STREQ(cl->reliableCommands[(before + 2) & 255], "chat all");

    Terminal().Clear();
    // The number -2 prints on the server's own terminal. $1$ and $2$ take the arguments, $3$ stays
    // as written because there is no third one, and $$ becomes a single $.
    Act("print -2 print \"$1$ has $2$ and $3$, $$5\" Ann apples");
    EXPECT_TRUE(Terminal().Contains("Ann has apples and $3$, $5")) << ::testing::PrintToString(Terminal().Lines());
}

TEST_P(GameHostTest, DropClientCall) {
    StartMap();
    client_t* zombie = &svs.clients[4];
    zombie->state = CS_ZOMBIE;
    client_t* primed = &svs.clients[5];
    primed->state = CS_PRIMED;
    SV_SetUserinfo(5, "\\name\\Bob");
    Act("drop 4 bye");
    EXPECT_EQ(zombie->state, CS_ZOMBIE);
    // The module records its disconnect call in config string 897, so an empty string means that
    // it was not called.
    EXPECT_EQ(sv.configstrings[897], "") << "a zombie is not dropped again";
    Act("drop 5 kicked");
    EXPECT_EQ(primed->state, CS_ZOMBIE);
    EXPECT_EQ(sv.configstrings[897], "disconnect 5");
    EXPECT_STREQ(primed->reliableCommands[primed->reliableSequence & 255], "disconnect kicked\n");
    // There is no client 99; the call has to return quietly instead of dropping the server.
    Act("drop 99 nobody");
}

TEST_P(GameHostTest, BotSlots) {
    // Both settings are made before StartMap, which sets up the client slots from them. Slots 0 to
    // 3 are private and not given to bots, so four bots get 4 to 7 and the fifth request gets -1.
    Cvar_Set("sv_maxclients", "8");
    sv_privateClients.Set(4);
    StartMap();
    ASSERT_EQ(svs.maxClients, 8);
    for (int expected : {4, 5, 6, 7, -1}) EXPECT_EQ(Act("bot"), std::to_string(expected));
    EXPECT_TRUE(SV_IsBot(&svs.clients[4]));
    EXPECT_EQ(SV_GentityNum(4)->s.number, 4);
    EXPECT_EQ(svs.clients[4].rate, 16384);

    // The frame computes the pings: a bot shows 0, and the unused slot 0 shows 999.
    SV_Frame(25);
    EXPECT_EQ(svs.clients[4].ping, 0);
    EXPECT_EQ(svs.clients[0].ping, 999);

    // A pending reliable command is reported once, without its text.
    while (Act("botmsg 5") != "0[]") {
    }
    SV_AddServerCommand(&svs.clients[5], "print hi");
    EXPECT_EQ(Act("botmsg 5"), "1[]");
    EXPECT_EQ(Act("botmsg 5"), "0[]");

    // With all the other public slots taken, the next bot can only get the slot just freed.
    Act("botfree 6");
    EXPECT_EQ(svs.clients[6].state, CS_FREE);
    EXPECT_EQ(Act("bot"), "6");

    // A new map start keeps the bots in the game.
    StartMap();
    EXPECT_EQ(svs.clients[4].state, CS_ACTIVE);
    // Slot 7 is the highest of the four bots, and its begin is the last one recorded after the
    // restart.
    EXPECT_EQ(sv.configstrings[898], "begin 7");
}

TEST_P(GameHostTest, SecondRegionKeepsClientEntities) {
    StartMap();
    ASSERT_EQ(Act("bot"), "1");
    // The old base is kept for comparison only; once the module has moved its data, pointers into
    // the former region must not be used.
    uint8_t* oldBase = sv.gentities;
    Act("relocate");
    EXPECT_NE(sv.gentities, oldBase);
    ASSERT_NE(SV_ClientGentity(&svs.clients[1]), nullptr);
    // Entities are 448 bytes apart here, so client 1's entity has to be found that far into the
    // new region. The frame that follows then runs on the new data.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(SV_ClientGentity(&svs.clients[1])), sv.gentities + 448);
    SV_Frame(25);
}

TEST_P(GameHostTest, MalformedModules) {
    struct Case {
        std::string scenario;
        std::string drop;
    };
    // The scenario is set before StartMap and makes the module report bad data about itself, so
    // the drop already comes during the start. sv.gentities must then be null, not a pointer into
    // a refused region.
    std::vector<Case> cases = {
        {"entsize4", "SV_LocateGameData: Invalid game data parameters"},
        {"ents8193", "SV_LocateGameData: Invalid game data parameters"},
        {"smallregion", "SV_LocateGameData: Shared memory region too small"},
        {"smallclientsshort", "SV_LocateGameData: Shared memory region too small"},
        {"minor21", "Bad game system trap: 21"},
        {"unread", "Reader: Unread bytes at end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Cvar::SetValue("svtest.scenario", c.scenario);
        EXPECT_DROP(StartMap(), c.drop);
        EXPECT_EQ(sv.gentities, nullptr);
        StopAfterDrop();
        EXPECT_FALSE(gvm.Running());
    }
    // 8192 entities are still accepted, one fewer than the refused "ents8193".
    Cvar::SetValue("svtest.scenario", "ents8192");
    StartMap();
    EXPECT_EQ(sv.num_entities, 8192);
    Cvar::SetValue("svtest.scenario", "smallclients");
    StartMap();
    // With records of 88 bytes, the region has to hold just the copied part of the last one,
    // client 19, and not its full stride.
    EXPECT_EQ(sv.gameClientSize, 88);
    // The last record's copy ends exactly at the region's end.
    EXPECT_EQ(SV_GameClientNum(19) + Game::GCLIENT_COPIED_SIZE,
              static_cast<uint8_t*>(gvm.Region().GetBase()) + gvm.Region().GetSize());
}

// Only a module process can crash without taking the engine with it.
TEST_P(GameHostTest, CrashingModuleIsADrop) {
    if (GetParam() != VM::TYPE_NATIVE_EXE) GTEST_SKIP();
    StartMap();
    auto message = TestSupport::DropMessage([] { Act("crash"); });
    // Just the fact of a drop is checked, not its wording.
    ASSERT_TRUE(message.has_value());
    StopAfterDrop();
    EXPECT_FALSE(gvm.Running());
    // The engine lives on: the next map starts.
    StartMap();
    EXPECT_EQ(sv.state, SS_GAME);
}

// A key pair made here; the module's challenge must decrypt to the challenge it was given.
TEST_P(GameHostTest, RSAChallenge) {
    StartMap();
    rsa_public_key pub;
    rsa_private_key priv;
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    // The exponent has to be set before the key is made: the final 0 passed to
    // rsa_generate_keypair tells nettle to use the one already in the public key.
    mpz_set_ui(pub.e, 65537);
    // Adapts the argument order, since nettle passes a context, the length and then the
    // destination.
    auto random = [](void*, size_t length, uint8_t* out) { Sys::GenRandomBytes(out, length); };
    ASSERT_TRUE(rsa_generate_keypair(&pub, &priv, nullptr, random, nullptr, nullptr, 2048, 0));
    char* modulus = mpz_get_str(nullptr, 16, pub.n);

    EXPECT_EQ(Act(std::string("rsa ") + modulus), "1");
    std::string challenge = sv.configstrings[901];
    std::string encrypted = sv.configstrings[902];
    // More than 400 hex digits are over 200 bytes. With 2048 bits the key takes at most 245 bytes
    // of padded text, or 490 digits.
    EXPECT_GT(challenge.size(), 400u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos);
    mpz_t cipher;
    mpz_init_set_str(cipher, encrypted.c_str(), 16);
    uint8_t plain[256];
    // Goes in as the room in plain and comes back as the length of the decrypted text.
    size_t length = sizeof(plain);
    ASSERT_TRUE(rsa_decrypt(&priv, &length, plain, cipher));
    mpz_t number;
    mpz_init(number);
    // Reads the bytes with the most significant first, so that printing the number in base 16
    // gives the form the challenge has.
    mpz_import(number, length, 1, 1, 0, 0, plain);
    char* decrypted = mpz_get_str(nullptr, 16, number);
    EXPECT_EQ(decrypted, challenge);

    // Not a key: no success and no encrypted text, never the plain challenge.
    for (const char* bad : {"xyz", "10001"}) {
        // "xyz" is not hexadecimal, while "10001" is a readable number of 17 bits, far too small
        // for a key. Both have to be refused.
        EXPECT_EQ(Act(std::string("rsa ") + bad), "0") << bad;
        EXPECT_EQ(sv.configstrings[902], "") << bad;
        EXPECT_FALSE(sv.configstrings[901].empty());
    }
    // GMP allocated both strings, as mpz_get_str was given no buffer, so they are freed here.
    free(decrypted);
    free(modulus);
    mpz_clear(number);
    mpz_clear(cipher);
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
}

TEST_P(GameHostTest, AreaPortalCall) {
    StartMap();
    Game::sharedEntity_t* door = SV_GentityNum(10);
    // The door is made to join areas 0 and 1 by writing its shared entity, which is where the
    // portal call finds the areas to connect.
    door->r.areanum = 0;
    door->r.areanum2 = 1;
    EXPECT_FALSE(CM_AreasConnected(0, 1));
    Act("portal 10 1");
    EXPECT_TRUE(CM_AreasConnected(0, 1));
    Act("portal 10 0");
    EXPECT_FALSE(CM_AreasConnected(0, 1));
}

TEST_P(GameHostTest, BotDebugDrawingGoesToTheClient) {
    struct DrawingClient : Application::Client {
        std::vector<char> received;
        void SendBotDebugDrawCommands(std::vector<char> commands) override { received = std::move(commands); }
    } client;
    Application::SetClient(&client);
    // The client is a local object, so the global pointer to it must be cleared however the test
    // ends, including a failed assertion that returns early. Being declared after it, this guard
    // is destroyed first.
    struct Restore {
        ~Restore() { Application::SetClient(nullptr); }
    } restore;
    StartMap();
    EXPECT_EQ(Act("draw lines"), "drawn");
    EXPECT_EQ(std::string(client.received.begin(), client.received.end()), "lines");
}

// The two values are module kinds; the crash test compares them with VM::TYPE_NATIVE_EXE and skips
// the other one.
INSTANTIATE_TEST_SUITE_P(Kinds, GameHostTest, ::testing::Values(2, 3), KindName);

} // namespace
