// Downloads in process: the blocks a message carries for a rate, acknowledgements, the resend after a
// second, refusals, and the redirect that is repeated until the client takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerTestSupport.h"

namespace {

using namespace ServerTest;

// A namespace-scope initialiser registers the environment before the tests run. googletest takes
// ownership of it, so nothing here deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// One download operation as read from a message. The block number decides which fields count: -1
// is a redirect with url, size and baseLength; block 0 carries the file size, or -1 and an abort
// text; other blocks carry just bytes.
struct Written {
    int block;
    int size = -1;  // block 0 only
    std::string bytes;
    std::string abort;
    std::string url;
    int baseLength = 0;
};

// The download operations of a message.
std::vector<Written> Parse(msg_t& written) {
    // A second msg_t over the same bytes starts reading at the beginning; the written length has
    // to be copied because MSG_Init is given only the buffer.
    msg_t msg;
    MSG_Init(&msg, written.data);
    msg.cursize = written.cursize;
    std::vector<Written> out;
    // The first byte that is not svc_download ends the loop, which is why Write closes the message
    // with svc_EOF.
    while (MSG_ReadByte(&msg) == svc_download) {
        Written w;
        w.block = MSG_ReadShort(&msg);
        if (w.block == -1) {
            w.url = MSG_ReadString(&msg);
            w.size = MSG_ReadLong(&msg);
            w.baseLength = MSG_ReadLong(&msg);
            out.push_back(w);
            continue;
        }
        if (w.block == 0) {
            w.size = MSG_ReadLong(&msg);
            // A size of -1 marks a refusal: its text stands where the byte count would, so reading
            // on as a block would lose step with the message.
            if (w.size == -1) {
                w.abort = MSG_ReadString(&msg);
                out.push_back(w);
                continue;
            }
        }
        int count = MSG_ReadShort(&msg);
        for (int i = 0; i < count; i++) w.bytes += static_cast<char>(MSG_ReadByte(&msg));
        out.push_back(w);
    }
    return out;
}

std::vector<int> Numbers(const std::vector<Written>& written) {
    std::vector<int> out;
    for (const Written& w : written) out.push_back(w.block);
    return out;
}

// The i / 251 term keeps 2048-byte blocks apart. i * 131 alone repeats after 256 bytes, which
// would make the blocks identical and hide a mix-up; with it, byte 0 is 0 and byte 2048 is 8.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 131 + i / 251) & 255);
    return bytes;
}

class DownloadTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        StartMap();
        // This bound lies above the client's rate, so the rate alone sets the number of blocks
        // until a test lowers it. With redirects off, the file travels in the messages themselves.
        Cvar_Set("sv_dl_maxRate", "200000");
        Cvar::SetValue("sv_wwwDownload", "0");
        cl = &svs.clients[1];
        cl->state = CS_PRIMED;
        // Together with the rate of 100000 this gives (100000 x 50 / 1000 + 2048) / 2048 = 3
        // blocks per message, the number the tests below count on.
        cl->snapshotMsec = 50;
        cl->rate = 100000;
        netAddress_t loopback{};
        loopback.type = NA_LOOPBACK;
        Netchan_Setup(NS_SERVER, &cl->netchan, loopback, 0);
    }
    // The download is closed while the server's client still exists, before the base class tears
    // down. The settings are put back because they outlive the test.
    void TearDown() override {
        SV_CloseDownload(cl);
        Cvar_Set("sv_dl_maxRate", "42000");
        Cvar_Set("sv_allowDownload", "1");
        Cvar::SetValue("sv_wwwDownload", "1");
        Cvar::SetValue("sv_wwwFallbackURL", "");
        ServerFixture::TearDown();
    }
    // The refresh has to follow the write, or the new pak would not be known when the client asks
    // for it.
    void Pak(const std::string& name, const std::string& bytes) {
        Paks().WriteFile(name, bytes);
        FS::RefreshPaks();
    }
    // Calls the handler directly, as if the client had sent the text; a first word other than
    // these three does nothing.
    void Command(const std::string& text) {
        Cmd::Args args(text);
        if (args.Argv(0) == "download") SV_BeginDownload_f(cl, args);
        else if (args.Argv(0) == "nextdl") SV_NextDownload_f(cl, args);
        else if (args.Argv(0) == "wwwdl") SV_WWWDownload(cl, args);
    }
    // Builds one server message and returns its operations. Each call stands for one send, so
    // calling it repeatedly without a "nextdl" plays a silent client.
    std::vector<Written> Write() {
        msg_t msg;
        MSG_Init(&msg, buffer);
        SV_WriteDownloadToClient(cl, &msg);
        // As the message's sender ends it.
        MSG_WriteByte(&msg, svc_EOF);
        EXPECT_FALSE(msg.overflowed);
        return Parse(msg);
    }
    client_t* cl = nullptr;
    uint8_t buffer[MAX_MSGLEN];
};

// 4096 bytes are exactly two blocks of 2048, so a third block without bytes has to tell the client
// that the file is over.
TEST_P(DownloadTest, FourKilobytesAreTwoBlocksAndAnEmptyOne) {
    std::string bytes = Pattern(4096);
    Pak("dl-four_1.0.vsk", bytes);
    Command("download dl-four_1.0.vsk");
    std::vector<Written> written = Write();
    ASSERT_EQ(Numbers(written), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(written[0].size, 4096);
    EXPECT_EQ(written[0].bytes + written[1].bytes, bytes);
    EXPECT_EQ(written[2].bytes, "");
    Command("nextdl 0");
    Command("nextdl 1");
    // The download is finished by the acknowledgement of the empty block, not by that of the last
    // data.
    Command("nextdl 2");
    EXPECT_STREQ(cl->downloadName, "");
    EXPECT_TRUE(Terminal().Contains("clientDownload: 1 : file \"dl-four_1.0.vsk\" completed"));
    EXPECT_EQ(cl->state, CS_PRIMED);
}

TEST_P(DownloadTest, BlocksPerMessageFollowTheRate) {
    Pak("dl-rate_1.0.vsk", Pattern(40000));
    // By the formula, 25000 gives (1250 + 2048) / 2048 = 1 and 100000 gives (5000 + 2048) / 2048 =
    // 3, rounded down.
    struct Case {
        int rate;
        size_t blocks;
    };
    // (rate x 50 / 1000 + 2048) / 2048 blocks, one for a rate of 0.
    for (Case c : {Case{0, 1}, Case{25000, 1}, Case{100000, 3}}) {
        cl->rate = c.rate;
        Command("download dl-rate_1.0.vsk");
        EXPECT_EQ(Write().size(), c.blocks) << c.rate;
    }
    // The server's bound lowers a faster client.
    Cvar_Set("sv_dl_maxRate", "25000");
    cl->rate = 100000;
    Command("download dl-rate_1.0.vsk");
    EXPECT_EQ(Write().size(), 1u);
    EXPECT_TRUE(Terminal().Contains("downloading at sv_dl_maxrate (25000)"));
}

TEST_P(DownloadTest, SilenceBringsTheOldestBlockAgainAfterASecond) {
    Pak("dl-slow_1.0.vsk", Pattern(40000));
    Command("download dl-slow_1.0.vsk");
    EXPECT_EQ(Numbers(Write()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Numbers(Write()), (std::vector<int>{3, 4, 5}));
    // 40000 bytes make 20 blocks, but just eight may wait unacknowledged, so the third message has
    // room for 6 and 7 only.
    EXPECT_EQ(Numbers(Write()), (std::vector<int>{6, 7}));
    // The window is full: nothing more until the client answers or a second passes.
    EXPECT_TRUE(Write().empty());
    // Exactly 1000 ms is not enough; the resend needs one more.
    svs.time += 1000;
    EXPECT_TRUE(Write().empty());
    svs.time += 1;
    EXPECT_EQ(Numbers(Write()), (std::vector<int>{0, 1, 2}));
    // An acknowledgement moves the window on.
    Command("nextdl 0");
    EXPECT_EQ(Numbers(Write()), (std::vector<int>{3, 4, 5}));
}

TEST_P(DownloadTest, OnlyTheNextQueuedBlockMayBeAcknowledged) {
    Pak("dl-acks_1.0.vsk", Pattern(40000));
    struct Case {
        std::string command;
        bool dropped;
    };
    // An acknowledgement without a readable number is ignored, while a readable but wrong one
    // drops the client: block 0 is due when "nextdl 1" arrives.
    const std::vector<Case> cases = {
        {"nextdl", false}, {"nextdl x1", false}, {"nextdl 1", true},
        // All eight queued blocks acknowledged: block 8 was never queued, so its number is wrong too.
        {"nextdl 8", true},
    };
    for (const Case& c : cases) {
        // A case that drops the client leaves it a zombie, so the state is set anew for the next
        // one.
        cl->state = CS_PRIMED;
        Command("download dl-acks_1.0.vsk");
        Write();
        if (c.command == "nextdl 8") {
            // The single message above carried blocks 0 to 2, yet 0 to 7 are accepted, because the
            // file is read ahead into the whole window.
            for (int i = 0; i < 8; i++) Command("nextdl " + std::to_string(i));
            EXPECT_EQ(cl->downloadClientBlock, 8);
        }
        Command(c.command);
        EXPECT_EQ(cl->state == CS_ZOMBIE, c.dropped) << c.command;
        // The reliable commands form a ring; masking the sequence with 255 finds the slot of the
        // latest one.
        if (c.dropped) { EXPECT_EQ(cl->reliableCommands[cl->reliableSequence & 255], std::string("disconnect \"broken download\"\n")); }
    }
}

TEST_P(DownloadTest, RefusalsAbortWithAText) {
    Pak("dl-here_1.0.vsk", Pattern(100));
    Paks().WriteFile("dl-dir_1.0.vskdir/file.txt", "x");
    FS::RefreshPaks();
    struct Case {
        std::string name;
        std::string text;
    };
    // A missing file, a path leading out of the pak directory and an existing directory with a
    // pak-like name all get the same text.
    const std::vector<Case> cases = {
        {"nothing_1.0.vsk", "File \"nothing_1.0.vsk\" not found on server for autodownloading.\n"},
        {"../../etc/passwd", "File \"../../etc/passwd\" not found on server for autodownloading.\n"},
        {"dl-dir_1.0.vskdir", "File \"dl-dir_1.0.vskdir\" not found on server for autodownloading.\n"},
    };
    for (const Case& c : cases) {
        Command("download " + c.name);
        std::vector<Written> written = Write();
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0].abort, c.text);
        EXPECT_STREQ(cl->downloadName, "");
    }
    Cvar_Set("sv_allowDownload", "0");
    Command("download dl-here_1.0.vsk");
    std::vector<Written> written = Write();
    ASSERT_EQ(written.size(), 1u);
    // Searching backwards from position 0 is a prefix test, so further text may follow the
    // sentence.
    EXPECT_EQ(written[0].abort.rfind("Could not download \"dl-here_1.0.vsk\" because autodownloading is disabled on the server.\n", 0), 0u);
}

TEST_P(DownloadTest, RedirectRepeatsUntilTakenAndKeepsTheFallback) {
    Pak("dl-web_1.0.vsk", Pattern(5000));
    Cvar::SetValue("sv_wwwDownload", "1");
    Cvar::SetValue("sv_wwwBaseURL", "http://base.example");
    Cvar::SetValue("sv_wwwFallbackURL", "http://fallback.example/paks");
    Command("download dl-web_1.0.vsk");
    for (int i = 0; i < 2; i++) {
        std::vector<Written> written = Write();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].url, "http://base.example/dl-web_1.0.vsk");
        EXPECT_EQ(written[0].size, 5000);
        // The base is 19 characters and the joining slash makes 20; for the fallback below it is
        // 28 and 29.
        EXPECT_EQ(written[0].baseLength, 20);
    }
    Command("wwwdl ack");
    EXPECT_TRUE(Write().empty());
    // The failed checksum is remembered beyond this download: the next request for the same pak is
    // sent to the fallback address.
    Command("wwwdl chkfail");
    EXPECT_TRUE(Terminal().Contains("had wrong checksum"));
    EXPECT_EQ(cl->state, CS_PRIMED) << "the game state goes out again";
    Command("download dl-web_1.0.vsk");
    for (int i = 0; i < 2; i++) {
        std::vector<Written> written = Write();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].url, "http://fallback.example/paks/dl-web_1.0.vsk") << "repeat " << i;
        EXPECT_EQ(written[0].baseLength, 29);
    }
    Command("wwwdl ack");
    Command("wwwdl done");
    EXPECT_STREQ(cl->downloadName, "");
    // By now no download is open and the word is unknown, which drops the client. This stays last
    // because it leaves a zombie.
    Command("wwwdl bogus");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

// Without this line the TEST_P bodies would have no parameter to run with. One module kind is used
// here.
INSTANTIATE_TEST_SUITE_P(Kinds, DownloadTest, ::testing::Values(2), KindName);

} // namespace
