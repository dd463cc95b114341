// Server messages parsed straight from built messages: the drops of malformed ones, the acknowledgement
// window, server commands, and the filter that reliable server commands pass before the cgame sees them.
#include "ConnectionTestSupport.h"
#include "client/input/Keyboard.h"

namespace {

using namespace ConnTest;
// Parses one message made of the acknowledgement and what the writer adds; the drop text, if any.
template <typename Writer> std::optional<std::string> Parse(int reliableAck, Writer&& write) {
    // One buffer serves for writing and then for reading, so both positions return to the start
    // before the parser runs. The acknowledgement comes first because the parser reads it ahead of
    // any operation.
    Message m;
    MSG_WriteLong(&m.msg, reliableAck);
    write(&m.msg);
    m.msg.readcount = 0;
    m.msg.bit = 0;
    return TestSupport::DropMessage([&] { CL::CL_ParseServerMessage(&m.msg); });
}

class ServerMessageTest : public ::testing::Test {
protected:
    // Also called by hand between table rows, so it has to bring the client back to a fresh
    // connected state from wherever a drop left it.
    void SetUp() override {
        CL::CL_ResetActiveState();
        CL::CL_ResetConnection();
        cls.state = CL::CA_CONNECTED;
    }
    void TearDown() override { cls.state = CL::CA_DISCONNECTED; }
};

TEST_F(ServerMessageTest, MalformedMessagesDropWithWhatWasWrong) {
    using Write = std::function<void(msg_t*)>;
    struct Case {
        const char* name;
        Write write;
        const char* drop;
    };
    // Each writer adds what follows the acknowledgement, up to the point where the parser must
    // give up. The expected text is compared whole, so a drop for another reason fails the row.
    const Case cases[] = {
        {"configstring index 1024", [](msg_t* m) {
             MSG_WriteByte(m, svc_gamestate);
             MSG_WriteLong(m, 0);
             MSG_WriteByte(m, svc_configstring);
             // Valid indices end at 1023, which makes 1024 the first one refused.
             MSG_WriteShort(m, 1024);
             MSG_WriteBigString(m, "x");
         }, "configstring > MAX_CONFIGSTRINGS"},
        {"game state operation 7", [](msg_t* m) {
             MSG_WriteByte(m, svc_gamestate);
             MSG_WriteLong(m, 0);
             MSG_WriteByte(m, 7);
         }, "CL_ParseGamestate: bad command byte"},
        {"operation 200", [](msg_t* m) { MSG_WriteByte(m, 200); }, "CL_ParseServerMessage: Illegible server message 200"},
        {"configstring outside a game state", [](msg_t* m) { MSG_WriteByte(m, svc_configstring); }, "CL_ParseServerMessage: Illegible server message 3"},
        {"baseline outside a game state", [](msg_t* m) { MSG_WriteByte(m, svc_baseline); }, "CL_ParseServerMessage: Illegible server message 4"},
        {"download block cut short", [](msg_t* m) { MSG_WriteByte(m, svc_download); }, "CL_ParseServerMessage: read past end of server message"},
        {"area mask of 33 bytes", [](msg_t* m) {
             // A snapshot begins with its server time, here 100, and two further bytes, left at 0.
             // The next byte is the length of the area mask, and its 33 is refused before any mask
             // data is read.
             MSG_WriteByte(m, svc_snapshot);
             MSG_WriteLong(m, 100);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 33);
         }, "CL_ParseSnapshot: Invalid size 33 for areamask."},
        {"entity list cut short", [](msg_t* m) {
             MSG_WriteByte(m, svc_snapshot);
             MSG_WriteLong(m, 100);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 0);
             playerState_t ps{};
             MSG_WriteDeltaPlayerstate(m, nullptr, &ps);
             // Announces one entity and ends there, so the parser runs out of data while looking
             // for it.
             MSG_WriteShort(m, 1);
         }, "CL_ParsePacketEntities: Unexpected end of message"},
        {"entities out of order", [](msg_t* m) {
             MSG_WriteByte(m, svc_snapshot);
             MSG_WriteLong(m, 100);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 0);
             MSG_WriteByte(m, 0);
             playerState_t ps{};
             MSG_WriteDeltaPlayerstate(m, nullptr, &ps);
             // Announces two entities. They must come in rising order of number, so 9 is accepted
             // and the 4 behind it drops.
             MSG_WriteShort(m, 2);
             entityState_t zero{}, a{}, b{};
             a.number = 9;
             b.number = 4;
             MSG_WriteDeltaEntity(m, &zero, &a, true);
             MSG_WriteDeltaEntity(m, &zero, &b, true);
             // The highest entity number closes the list.
             MSG_WriteBits(m, MAX_GENTITIES - 1, GENTITYNUM_BITS);
         }, "CL_ParsePacketEntities: entity 4 after 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A drop leaves the parse half done; without a new start one row's leftovers could decide
        // the next.
        SetUp();
        EXPECT_EQ(Parse(0, c.write), std::optional<std::string>(c.drop));
    }
    // A message may end with the end of its data instead of the end marker.
    SetUp();
    EXPECT_EQ(Parse(0, [](msg_t* m) { MSG_WriteByte(m, svc_nop); }), std::nullopt);
}

TEST_F(ServerMessageTest, AcknowledgementStaysInsideWhatWasQueued) {
    // The acknowledgement follows one behind the queue, so 300 commands pass through a ring of 256
    // without overflowing. The loop ends with sequence 300 and acknowledgement 299.
    for (int i = 0; i < 300; i++) {
        CL::CL_AddReliableCommand("say " + std::to_string(i));
        clc.reliableAcknowledge = clc.reliableSequence - 1;
    }
    struct Case {
        int ack;
        int expected;
    };
    // The ring still holds the last 256 commands, so values from 300 - 256 = 44 up to 300 are
    // taken as they are. Anything outside, such as 43 or 301, becomes 300. The two extremes catch
    // a range check done by 32-bit subtraction: 300 - INT32_MIN overflows.
    const Case cases[] = {{299, 299}, {300, 300}, {301, 300}, {INT32_MAX, 300}, {44, 44}, {43, 300}, {INT32_MIN, 300}};
    for (const Case& c : cases) {
        // Nothing follows the acknowledgement, and whether the parse drops is ignored; the
        // resulting window position is what counts.
        Parse(c.ack, [](msg_t*) {});
        EXPECT_EQ(clc.reliableAcknowledge, c.expected) << c.ack;
    }
}

TEST_F(ServerMessageTest, ServerCommandsKeepOnlyNewSequences) {
    // Returns a writer for Parse. Number and text pointer are captured by copy because the writer
    // runs after this call has returned.
    auto command = [](int sequence, const char* text) {
        return [=](msg_t* m) {
            MSG_WriteByte(m, svc_serverCommand);
            MSG_WriteLong(m, sequence);
            MSG_WriteString(m, text);
        };
    };
    // Sequence 3 arrives before 2, so 2 counts as old and its slot stays empty. The repeated 3 is
    // old as well and must not overwrite "print three".
    Parse(0, command(1, "print one"));
    Parse(0, command(3, "print three"));
    Parse(0, command(2, "print two"));
    Parse(0, command(3, "print again"));
    EXPECT_EQ(clc.serverCommandSequence, 3);
    EXPECT_STREQ(clc.serverCommands[1], "print one");
    EXPECT_STREQ(clc.serverCommands[2], "");
    EXPECT_STREQ(clc.serverCommands[3], "print three");
    // A sequence far below zero lands in the ring all the same.
    clc.serverCommandSequence = INT32_MIN;
    Parse(0, command(INT32_MIN + 1, "print low"));
    // The % operator would give -255 for this sequence, an index in front of the array, so the
    // slot is found through RingIndex.
    EXPECT_STREQ(clc.serverCommands[CL::RingIndex(INT32_MIN + 1, 256)], "print low");
}

TEST_F(ServerMessageTest, ReliableCommandRingHolds256) {
    // A command of nothing but white space takes no sequence number; in the next one the leading
    // white space is cut off.
    CL::CL_AddReliableCommand(" \t\n");
    EXPECT_EQ(clc.reliableSequence, 0);
    CL::CL_AddReliableCommand("  \tsay hi");
    EXPECT_STREQ(clc.reliableCommands[1], "say hi");
    // With "say hi" already queued, 255 more fill the ring exactly. Nothing has been acknowledged,
    // so one more would overwrite a command the server may still need, and the client drops
    // instead.
    for (int i = 1; i < 256; i++) CL::CL_AddReliableCommand("say " + std::to_string(i));
    EXPECT_EQ(clc.reliableSequence, 256);
    EXPECT_EQ(TestSupport::DropMessage([] { CL::CL_AddReliableCommand("one too many"); }), std::optional<std::string>("Client command overflow"));
}

TEST_F(ServerMessageTest, ServerCommandFilter) {
    struct Case {
        const char* text;
        bool seen;
        const char* output;  // null: unchanged
    };
    // The rows run in order and share the buffer that bcs pieces collect in: bcs0 starts it, bcs1
    // appends, and bcs2 appends and hands the whole on as one "cs" command. The first two pieces
    // stay hidden from the cgame.
    const Case cases[] = {
        {"", false, nullptr},
        {"popup menu", false, nullptr},
        {"print hi", true, nullptr},
        {"bcs0 5 abc", false, nullptr},
        {"bcs1 5 def", false, nullptr},
        {"bcs2 5 ghi", true, "cs 5 abcdefghi"},
        // Pieces without their start are dropped with the stale buffer.
        {"bcs1 6 stale", false, nullptr},
        {"bcs2 6 end", false, nullptr},
        // Quotes and separators inside the pieces stay text of the one configstring.
        {"bcs0 7 \"a b\"", false, nullptr},
        {"bcs2 7 \"\\\";quit\"", true, nullptr},
    };
    for (const Case& c : cases) {
        // The filter may rewrite the command through this argument, so it starts out as the text
        // received.
        std::string output = c.text;
        EXPECT_EQ(CL::CL_HandleServerCommand(c.text, output), c.seen) << c.text;
        if (c.output) { EXPECT_EQ(output, c.output) << c.text; }
    }
    EXPECT_EQ(cl.gameState[5], "abcdefghi");
    // The stale pieces for index 6 must leave no trace in the game state.
    EXPECT_EQ(cl.gameState[6], "");
    // The outer quotes of both pieces are gone and the escaped one is plain text: a b joined with
    // ";quit.
    EXPECT_EQ(cl.gameState[7], "a b\";quit");

    // A restart clears the user commands and lets go of the held keys.
    cl.cmds[3].serverTime = 7;
    const Keyboard::Key w = Keyboard::ScancodeKey(26);
    Keyboard::GetKeyRecord(w).down = true;
    std::string output;
    EXPECT_TRUE(CL::CL_HandleServerCommand("map_restart", output));
    EXPECT_EQ(cl.cmds[3].serverTime, 0);
    EXPECT_FALSE(Keyboard::GetKeyRecord(w).down);

    // 1024 and -1 lie just outside the two ends of the valid range. "cs 5" has an index but no
    // value. The bare "disconnect" finds no reason although "print hi" ran earlier, since other
    // commands came in between.
    const std::pair<const char*, const char*> drops[] = {
        {"cs 1024 x", "CL_ConfigstringModified: bad index 1024"},
        {"cs -1 x", "CL_ConfigstringModified: bad index -1"},
        {"cs 5", "CL_ConfigstringModified: wrong command received"},
        {"disconnect bye", "^3Server disconnected:\n^7bye"},
        {"disconnect", "^3Server disconnected:\n^7(reason unknown)"},
    };
    for (const auto& [text, drop] : drops) {
        EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_HandleServerCommand(text, output); }), std::optional<std::string>(drop)) << text;
    }
    // A shutting-down server prints its reason just before the bare "disconnect"; an earlier print is not it.
    EXPECT_TRUE(CL::CL_HandleServerCommand("print \"Server quit\n\"", output));
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_HandleServerCommand("disconnect", output); }),
              std::optional<std::string>("^3Server disconnected:\n^7Server quit"));
    CL::CL_HandleServerCommand("print \"hello\"", output);
    // This one command between the print and the disconnect is enough to make the client forget
    // the printed text as a reason.
    CL::CL_HandleServerCommand("cs 3 x", output);
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_HandleServerCommand("disconnect", output); }),
              std::optional<std::string>("^3Server disconnected:\n^7(reason unknown)"));
    // One piece of 8000 characters fits the buffer; a second would make it 16000 and drops.
    std::string big(8000, 'x');
    CL::CL_HandleServerCommand("bcs0 8 " + big, output);
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_HandleServerCommand("bcs1 8 " + big, output); }),
              std::optional<std::string>("bcs exceeded BIG_INFO_STRING"));
}

TEST_F(ServerMessageTest, SystemInfoSetsOnlyWhatTheServerMaySet) {
    SetCvar("cl_allowDownload", "1");
    // The SYSTEMINFO flag is what lets a server overwrite an existing cvar.
    Cvar_Get("test.systeminfo", "old", Cvar::SYSTEMINFO);
    // Four outcomes in one string: the server id is stored as 12, cl_allowDownload keeps the
    // client's "1", the flagged cvar takes "new", and a name not known before is created.
    cl.gameState[CS_SYSTEMINFO] = "\\sv_serverid\\12\\cl_allowDownload\\0\\test.systeminfo\\new\\test.fresh\\made";
    CL::CL_CheckMissingPaks();
    EXPECT_EQ(cl.serverId, 12);
    EXPECT_EQ(Cvar::GetValue("cl_allowDownload"), "1");
    EXPECT_EQ(Cvar::GetValue("test.systeminfo"), "new");
    EXPECT_EQ(Cvar::GetValue("test.fresh"), "made");
}

} // namespace
