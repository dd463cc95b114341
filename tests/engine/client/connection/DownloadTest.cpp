// In-band pak downloads: the download list taken in order, svc_download blocks with their acknowledgements,
// the move into the home "pkg/", files that end short or run long, bad chunk sizes and bad pak names; and the
// project's server sending a pak the client in a second engine lacks.
#include <sys/stat.h>

#include "DownloadTestSupport.h"
#include "client/connection/cl_connection.h"

namespace {

using namespace ConnTest;
using namespace DownloadTest;
using CL::dl;

std::string ReadHomeFile(const std::string& path) { return ReadFile(Home() / path); }

bool HomeFileExists(const std::string& path) {
    struct stat info{};
    return stat((Home() / path).c_str(), &info) == 0;
}

// One svc_download as the server writes it; the drop text when the client ended the connection.
std::optional<std::string> Block(int block, const std::string& chunk, int fileSize = -2, int chunkSize = -1, const char* error = nullptr) {
    Message m;
    MSG_WriteShort(&m.msg, block);
    if (block == 0) MSG_WriteLong(&m.msg, fileSize);
    if (error) {
        MSG_WriteString(&m.msg, error);
    } else {
        MSG_WriteShort(&m.msg, chunkSize >= -32768 && chunkSize != -1 ? chunkSize : static_cast<int>(chunk.size()));
        MSG_WriteData(&m.msg, chunk.data(), static_cast<int>(chunk.size()));
    }
    m.msg.readcount = 0;
    m.msg.bit = 0;
    return TestSupport::DropMessage([&] { CL::CL_ParseDownload(&m.msg); });
}

class InBandDownloadTest : public DownloadFixture {
protected:
    void Start(const std::string& list) {
        dl.downloadList = list;
        CL::CL_NextDownload();
    }
};

TEST_F(InBandDownloadTest, ListIsFetchedInOrderAndMovedIntoPlace) {
    Start("@dla_1_0000aaaa.vsk@pkg/dla_1.vsk@dlb_1_0000bbbb.vsk@pkg/dlb_1.vsk");
    EXPECT_EQ(LastCommand(), "download dla_1_0000aaaa.vsk");
    EXPECT_EQ(Cvar::GetValue("cl_downloadName"), "dla_1_0000aaaa.vsk");
    int sequence = clc.reliableSequence;

    EXPECT_FALSE(Block(0, "hello", 5));
    EXPECT_EQ(LastCommand(), "nextdl 0");
    EXPECT_EQ(Cvar::GetValue("cl_downloadCount"), "5");
    // A block sent again is neither written nor acknowledged again.
    EXPECT_FALSE(Block(0, "hello", 5));
    EXPECT_EQ(clc.reliableSequence, sequence + 1);
    EXPECT_FALSE(Block(1, ""));
    EXPECT_EQ(ReadHomeFile("pkg/dla_1.vsk"), "hello");
    EXPECT_FALSE(HomeFileExists("pkg/dla_1.vsk.tmp"));
    // Only now the second file is asked for.
    EXPECT_EQ(LastCommand(), "download dlb_1_0000bbbb.vsk");

    // A file of 0 bytes: block 0 with an empty chunk.
    EXPECT_FALSE(Block(0, "", 0));
    EXPECT_EQ(ReadHomeFile("pkg/dlb_1.vsk"), "");
    EXPECT_EQ(LastCommand(), "donedl");
    EXPECT_FALSE(dl.downloadRequested);
}

// Each block waits for its acknowledgement: while a file comes in, packets go out every 50 ms, not once a
// second as before the level.
TEST_F(InBandDownloadTest, AcknowledgementsGoOutEvery50Milliseconds) {
    struct Case {
        bool downloading;
        int sinceLast;
        bool sent;
    } cases[] = {{true, 50, true}, {true, 49, false}, {false, 50, false}, {false, 999, false}, {false, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloading) + " " + std::to_string(c.sinceLast));
        dl.tempName = c.downloading ? "pkg/dla_1.vsk.tmp" : "";
        cls.realtime = 100000;
        clc.lastPacketSentTime = cls.realtime - c.sinceLast;
        for (auto& packet : cl.outPackets) packet.realtime = clc.lastPacketSentTime;
        int sequence = clc.netchan.outgoingSequence;
        CL::CL_SendCmd();
        EXPECT_EQ(clc.netchan.outgoingSequence != sequence, c.sent);
    }
    dl.tempName.clear();
}

TEST_F(InBandDownloadTest, FilesThatDoNotArriveWholeAreNotKept) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> blocks;  // chunk, announced size for block 0
    };
    const Case cases[] = {
        {"ends short of the size announced", {{"hello", 10}, {"", 0}}},
        {"runs past the size announced", {{"hello", 3}}},
        {"runs past it in a later block", {{"hel", 4}, {"lo", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CL::CL_AbortDownloads();
        Start("@dlc_1_1234abcd.vsk@pkg/dlc_1.vsk");
        for (size_t i = 0; i < c.blocks.size(); i++) EXPECT_FALSE(Block(static_cast<int>(i), c.blocks[i].first, c.blocks[i].second));
        EXPECT_FALSE(HomeFileExists("pkg/dlc_1.vsk"));
        EXPECT_FALSE(HomeFileExists("pkg/dlc_1.vsk.tmp"));
        // The server is told to stop, and after it the paks are reloaded for a new game state.
        EXPECT_EQ(LastCommand(1), "stopdl");
        EXPECT_EQ(LastCommand(), "donedl");
    }

    // The failed pak is not asked for again on this connection.
    FS::missingPaks = {{"dlc", "1", 0x1234abcd}};
    std::string unfetchable;
    EXPECT_EQ(CL::CL_BuildDownloadList(unfetchable), "");
    EXPECT_EQ(unfetchable, " dlc_1_1234abcd.vsk");
    FS::missingPaks.clear();
}

TEST_F(InBandDownloadTest, MalformedBlocksEndTheConnection) {
    Start("@dld_1_0000dddd.vsk@pkg/dld_1.vsk");
    EXPECT_FALSE(Block(0, std::string(20000, 'x'), 40000));
    EXPECT_EQ(LastCommand(), "nextdl 0");
    // 32768 is a size the client takes (this message is too short for it, so the block waits for its resend).
    EXPECT_FALSE(Block(1, "", 0, 32768));
    EXPECT_EQ(LastCommand(), "nextdl 0");
    EXPECT_EQ(Block(1, std::string(100, 'x'), 0, 32769), std::optional<std::string>("CL_ParseDownload: Invalid size 32769 for download chunk."));
    EXPECT_EQ(Block(1, "", 0, -5), std::optional<std::string>("CL_ParseDownload: Invalid size 65531 for download chunk."));

    CL::CL_AbortDownloads();
    EXPECT_FALSE(HomeFileExists("pkg/dld_1.vsk.tmp"));
    Start("@dle_1_0000eeee.vsk@pkg/dle_1.vsk");
    EXPECT_EQ(Block(0, "", -1, 0, "File \"dle_1_0000eeee.vsk\" not found on server for autodownloading.\n"),
              std::optional<std::string>("File \"dle_1_0000eeee.vsk\" not found on server for autodownloading.\n"));

    // Blocks nobody asked for are read past and stopped.
    CL::CL_AbortDownloads();
    EXPECT_FALSE(Block(0, "abc", 3));
    EXPECT_EQ(LastCommand(), "stopdl");
    EXPECT_TRUE(Terminal().Contains("Server sending download, but no download was requested"));
}

TEST_F(InBandDownloadTest, PakNamesFromTheServerAreChecked) {
    struct Case {
        const char* svPaks;
        const char* drop;
    };
    const Case cases[] = {
        {"../../x_1_0123abcd.vsk", "Invalid pak reference from server: ../../x_1_0123abcd.vsk"},
        {"pkg/x_1_0123abcd.vsk", "Server names a pak that is no valid download: pkg/x_1_0123abcd.vsk"},
    };
    SetCvar("cl_allowDownload", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svPaks);
        cl.gameState[CS_SYSTEMINFO] = std::string("\\sv_serverid\\1\\sv_paks\\") + c.svPaks;
        EXPECT_EQ(TestSupport::DropMessage([] { CL::CL_CheckMissingPaks(); }), std::optional<std::string>(c.drop));
        EXPECT_EQ(clc.reliableSequence, 0);
    }
    // Names that reach the list are checked again before anything is written.
    FS::missingPaks = {{"../../x", "1", 0x0123abcd}};
    std::string unfetchable;
    EXPECT_EQ(TestSupport::DropMessage([&] { CL::CL_BuildDownloadList(unfetchable); }),
              std::optional<std::string>("Server names a pak that is no valid download: ../../x_1_0123abcd.vsk"));
    FS::missingPaks.clear();

    SetCvar("cl_allowDownload", "0");
    cl.gameState[CS_SYSTEMINFO] = "\\sv_serverid\\1\\sv_paks\\dlf_1_0123abcd.vsk";
    EXPECT_EQ(TestSupport::DropMessage([] { CL::CL_CheckMissingPaks(); }),
              std::optional<std::string>("Client is missing paks but downloads are disabled"));
    SetCvar("cl_allowDownload", "1");
    Cvar::SetValue("logs.level.client.pakDownload", "debug");
    Terminal().Clear();
    EXPECT_EQ(TestSupport::DropMessage([] { CL::CL_CheckMissingPaks(); }), std::nullopt);
    Cvar::SetValue("logs.level.client.pakDownload", "notice");
    EXPECT_EQ(cls.state, CL::CA_DOWNLOADING);
    EXPECT_EQ(LastCommand(), "download dlf_1_0123abcd.vsk");
    EXPECT_TRUE(Terminal().Contains("Need paks: '@dlf_1_0123abcd.vsk@pkg/dlf_1.vsk'"));

    // A file of the plain name at home (another build of the pak) is kept: the download goes beside it.
    Home().WriteFile("pkg/dlg_1.vsk", "other build");
    FS::missingPaks = {{"dlg", "1", 0x0000abcd}};
    EXPECT_EQ(CL::CL_BuildDownloadList(unfetchable), "@dlg_1_0000abcd.vsk@pkg/dlg_1_0000abcd.vsk");
    FS::missingPaks.clear();
    EXPECT_EQ(ReadHomeFile("pkg/dlg_1.vsk"), "other build");
}

} // namespace
