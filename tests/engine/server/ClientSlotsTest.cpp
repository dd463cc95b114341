/*
 * Puts client slots of a running server directly into chosen states, with no connect handshake,
 * and checks what the server's slot functions do to them. Most tests note a slot's
 * reliableSequence, call one server function and then compare the sequence and the text in
 * reliableCommands, so the reliable command queue is where results are read. Config strings take
 * two steps to get there: setting one marks it as modified, and a separate update call queues the
 * commands.
 */
#include <gtest/gtest.h>

#include "ServerTestSupport.h"

namespace {

using namespace ServerTest;

// The variable exists only so that the registration runs during static initialisation, before the
// tests start; GoogleTest owns the environment from then on.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The slots only need a running server; the module kind does not matter here.
class ClientSlotsTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        StartMap();
    }
    // Sets only the state and the address type, and leaves the rest of the slot as it was. The
    // type matters: NA_BOT makes the server treat the slot as a bot.
    client_t* Client(int slot, clientState_t state, netadrtype_t type = NA_LOOPBACK) {
        client_t* cl = &svs.clients[slot];
        cl->state = state;
        cl->netchan.remoteAddress.type = type;
        return cl;
    }
    // The commands queued since the given sequence.
    static std::vector<std::string> Since(const client_t* cl, int sequence) {
        std::vector<std::string> out;
        // Sequence numbers keep growing while the text sits in a ring of 256 entries, hence the
        // mask. The result is right only if at most 256 commands were queued since the given
        // sequence.
        for (int i = sequence + 1; i <= cl->reliableSequence; i++) out.push_back(cl->reliableCommands[i & 255]);
        return out;
    }
};

TEST_P(ClientSlotsTest, ConfigstringPieces) {
    client_t* cl = Client(1, CS_PRIMED);
    struct Case {
        std::string text;
        std::vector<std::string> commands;
    };
    std::string escapedQuotes;
    for (int i = 0; i < 600; i++) escapedQuotes += "\\\"";
    // Up to 990 characters fit in one "cs"; longer text is cut into "bcs0", any number of "bcs1"
    // and a closing "bcs2". The limit counts escaped text: 600 quotes become 1200 characters, sent
    // as 990 and 210. 2000 plain characters give 990, 990 and 20.
    std::vector<Case> cases = {
        {std::string(990, 'a'), {"cs 20 \"" + std::string(990, 'a') + "\""}},
        {std::string(991, 'a'), {"bcs0 20 \"" + std::string(990, 'a') + "\"", "bcs2 20 \"a\""}},
        {std::string(600, '"'), {"bcs0 20 \"" + escapedQuotes.substr(0, 990) + "\"", "bcs2 20 \"" + escapedQuotes.substr(990) + "\""}},
        {std::string(2000, 'b'), {"bcs0 20 \"" + std::string(990, 'b') + "\"", "bcs1 20 \"" + std::string(990, 'b') + "\"",
                                  "bcs2 20 \"" + std::string(20, 'b') + "\""}},
        {"", {"cs 20 \"\""}},
    };
    for (const Case& c : cases) {
        // A different value first makes each case a real change, and flushing it here keeps its
        // command out of the comparison.
        SV_SetConfigstring(20, "x");
        SV_UpdateConfigstrings();
        int before = cl->reliableSequence;
        SV_SetConfigstring(20, c.text.c_str());
        SV_UpdateConfigstrings();
        EXPECT_EQ(Since(cl, before), c.commands) << c.text.size();
    }
    // The same text again marks nothing.
    int before = cl->reliableSequence;
    // The last case left this string empty, so it is equal to the new text.
    SV_SetConfigstring(20, "");
    EXPECT_FALSE(sv.configstringModified[20]);
    SV_UpdateConfigstrings();
    EXPECT_EQ(cl->reliableSequence, before);
    EXPECT_DROP(SV_SetConfigstring(1024, "x"), "SV_SetConfigstring: bad index 1024");
}

TEST_P(ClientSlotsTest, ConfigstringsWaitForTheGame) {
    client_t* cl = Client(1, CS_PRIMED);
    sv.state = SS_LOADING;
    int before = cl->reliableSequence;
    SV_SetConfigstring(21, "loading");
    SV_UpdateConfigstrings();
    EXPECT_EQ(cl->reliableSequence, before);
    EXPECT_FALSE(sv.configstringModified[21]);
    sv.state = SS_GAME;
}

TEST_P(ClientSlotsTest, ReliableCommandOverflow) {
    client_t* cl = Client(1, CS_ACTIVE);
    cl->reliableSequence = cl->reliableAcknowledge = 10;
    // Commands 11 to 266 are 256 unacknowledged entries, which fill the ring exactly.
    for (int i = 11; i <= 266; i++) SV_AddServerCommand(cl, Str::Sprintf("cmd %d", i).c_str());
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_STREQ(cl->reliableCommands[11 & 255], "cmd 11");
    // Number 267 would land on entry 267 & 255 = 11, still holding the unacknowledged "cmd 11".
    // The client is dropped instead, and that text stays intact.
    SV_AddServerCommand(cl, "cmd 267");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_STREQ(cl->reliableCommands[11 & 255], "cmd 11");
    EXPECT_STREQ(cl->reliableCommands[266 & 255], "cmd 266");
    // The drop's own disconnect is queued after the refused command.
    EXPECT_EQ(cl->reliableSequence, 268);
    EXPECT_STREQ(cl->reliableCommands[268 & 255], "disconnect \"Server command overflow\"\n");
}

TEST_P(ClientSlotsTest, BroadcastReceivers) {
    client_t* connected = Client(1, CS_CONNECTED);
    client_t* primed = Client(2, CS_PRIMED);
    client_t* active = Client(3, CS_ACTIVE);
    client_t* bot = Client(4, CS_ACTIVE, NA_BOT);
    std::vector<int> before;
    for (client_t* cl : {connected, primed, active, bot}) before.push_back(cl->reliableSequence);
    SV_SendServerCommand(nullptr, "print \"%s\"", "everyone");
    EXPECT_EQ(connected->reliableSequence, before[0]);
    EXPECT_EQ(primed->reliableSequence, before[1] + 1);
    EXPECT_EQ(active->reliableSequence, before[2] + 1);
    EXPECT_EQ(bot->reliableSequence, before[3]);
    EXPECT_STREQ(primed->reliableCommands[primed->reliableSequence & 255], "print \"everyone\"");

    // Overlong commands are refused.
    SV_SendServerCommand(primed, "%s", std::string(1023, 'x'));
    EXPECT_EQ(primed->reliableSequence, before[1] + 1);
    EXPECT_TRUE(Terminal().Contains("Not sending reliable command because it is too long!"));
    // 1022 characters is the longest command accepted; one more is refused without using up a
    // sequence number.
    SV_SendServerCommand(primed, "%s", std::string(1022, 'x'));
    EXPECT_EQ(primed->reliableSequence, before[1] + 2);
}

TEST_P(ClientSlotsTest, UserinfoRateAndSnapshots) {
    Cvar_Set("sv_fps", "40");
    client_t* cl = Client(1, CS_CONNECTED);
    // A LAN client of a LAN-only server gets the forced rate, whatever it asks for.
    SV_SetUserinfo(1, "\\name\\Ann\\rate\\3000");
    SV_UserinfoChanged(cl);
    EXPECT_EQ(cl->rate, 99999);
    Cvar_Set("sv_lanForceRate", "0");
    struct Case {
        const char* userinfo;
        int rate;
        int snapshotMsec;
    };
    // Rates are held between 1000 and 90000, with 5000 when none is given. The interval is 1000 /
    // snaps, with snaps held between 1 and sv_fps: 100 becomes 40, so 25 ms, and 0 becomes 1, so
    // 1000 ms. Without snaps it is 50 ms.
    std::vector<Case> cases = {
        {"\\name\\Ann", 5000, 50},
        {"\\name\\Ann\\rate\\500\\snaps\\100", 1000, 25},
        {"\\name\\Ann\\rate\\200000\\snaps\\0", 90000, 1000},
        {"\\name\\Ann\\rate\\25000\\snaps\\20", 25000, 50},
    };
    for (const Case& c : cases) {
        SV_SetUserinfo(1, c.userinfo);
        SV_UserinfoChanged(cl);
        EXPECT_EQ(cl->rate, c.rate) << c.userinfo;
        EXPECT_EQ(cl->snapshotMsec, c.snapshotMsec) << c.userinfo;
        EXPECT_STREQ(cl->name, "Ann");
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "loopback");
    }
    Cvar_Set("sv_lanForceRate", "1");
    EXPECT_DROP(SV_SetUserinfo(20, ""), "SV_SetUserinfo: bad index 20");
}

TEST_P(ClientSlotsTest, DropTellsEveryone) {
    client_t* watcher = Client(1, CS_ACTIVE);
    client_t* leaver = Client(2, CS_ACTIVE);
    SV_SetUserinfo(2, "\\name\\Bob");
    int watcherBefore = watcher->reliableSequence;
    SV_DropClient(leaver, "was kicked");
    EXPECT_EQ(leaver->state, CS_ZOMBIE);
    EXPECT_STREQ(leaver->name, "");
    // Comparing the whole list also proves that the watcher got exactly one command. The text
    // still names Bob although the slot's name is empty by now.
    EXPECT_EQ(Since(watcher, watcherBefore), std::vector<std::string>{"print Bob\"^* \"\"was kicked\"\"\n\""});
    EXPECT_STREQ(leaver->reliableCommands[leaver->reliableSequence & 255], "disconnect \"was kicked\"\n");
    EXPECT_EQ(sv.configstrings[897], "disconnect 2");

    // A bot's slot is freed at once and nobody is told.
    client_t* bot = Client(3, CS_ACTIVE, NA_BOT);
    watcherBefore = watcher->reliableSequence;
    SV_DropClient(bot, "gone");
    EXPECT_EQ(bot->state, CS_FREE);
    EXPECT_EQ(watcher->reliableSequence, watcherBefore);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientSlotsTest, ::testing::Values(2), KindName);

} // namespace
