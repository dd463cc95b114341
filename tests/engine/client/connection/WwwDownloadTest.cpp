// Pak downloads over HTTP after a redirect, against a Python web server the test starts on 127.0.0.1: the
// PAKSERVER check, the headers sent, and transfers that fail (404, 204, stall, short, long, failed move).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <curl/curl.h>

#include "DownloadTestSupport.h"
#include "client/connection/cl_www.h"

namespace {

using namespace ConnTest;
using namespace DownloadTest;
using CL::dl;

// The server's redirect of the requested file to url, announcing size bytes.
void Redirect(const std::string& url, int size, int prefixLength = 0) {
    Message m;
    MSG_WriteShort(&m.msg, -1);
    MSG_WriteString(&m.msg, url.c_str());
    MSG_WriteLong(&m.msg, size);
    MSG_WriteLong(&m.msg, prefixLength);
    m.msg.readcount = 0;
    m.msg.bit = 0;
    CL::CL_ParseDownload(&m.msg);
}

// A game state holding only the system info.
void ParseGameState(const std::string& systemInfo) {
    Message state;
    MSG_WriteLong(&state.msg, clc.reliableSequence);
    MSG_WriteByte(&state.msg, svc_gamestate);
    MSG_WriteLong(&state.msg, 0);
    MSG_WriteByte(&state.msg, svc_configstring);
    MSG_WriteShort(&state.msg, CS_SYSTEMINFO);
    MSG_WriteBigString(&state.msg, systemInfo.c_str());
    MSG_WriteByte(&state.msg, svc_EOF);
    MSG_WriteLong(&state.msg, 0);
    state.msg.readcount = 0;
    state.msg.bit = 0;
    CL::CL_ParseServerMessage(&state.msg);
}

// The engine searches the home path's "pkg" for paks as well; the fixture leaves it out.
struct HomePaksSearched {
    HomePaksSearched() { Start({Paks().Path(), Home() / "pkg"}); }
    ~HomePaksSearched() { Start({Paks().Path()}); }
    static void Start(const std::vector<std::string>& paths) {
        FS::Initialize(Home().Path(), Home().Path(), paths);
        FS_LoadBasePaks();
    }
};

// The web server: its own process group, killed with the test.
class WebServer {
public:
    WebServer() {
        std::string portFile = dir / "port";
        headerLog = dir / "headers";
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // Ended with the test even when the test dies without its teardown.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::string script = std::string(VESSAR_TEST_SOURCE_DIR) + "/engine/client/connection/pak_http_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(), headerLog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        for (int waited = 0; waited < 10000 && ReadFile(portFile) == "<missing>"; waited += 20) usleep(20000);
        port = std::atoi(ReadFile(portFile).c_str());
    }
    ~WebServer() {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    TestSupport::TempDir dir;
    std::string headerLog;
    pid_t pid = -1;
    int port = 0;
};

class WwwDownloadTest : public DownloadFixture {
protected:
    static constexpr long GOOD_TRANSFER_STALL_SECONDS = 30;
    static void SetUpTestSuite() { web = new WebServer; }
    static void TearDownTestSuite() { delete web; }
    void SetUp() override {
        ASSERT_GT(web->port, 0);
        DownloadFixture::SetUp();
        Cvar::SetValue("cl_currentServerIP", "127.0.0.1:27960");
        // A loaded machine can hold the server back for seconds; only the stalling transfer is cut short.
        CL::CL_SetHttpStallSeconds(GOOD_TRANSFER_STALL_SECONDS);
        std::remove((Home() / "pkg/dlw_1.vsk").c_str());
    }

    // Requests the file, gets the redirect to base + file with the announced size, and runs frames until the
    // client tells the server how it ended; that command.
    std::string Fetch(const std::string& base, const std::string& file, int size, const std::string& local = "") {
        dl.downloadList = "@" + file + "@" + (local.empty() ? "pkg/" + file : local);
        CL::CL_NextDownload();
        std::string url = "http://127.0.0.1:" + std::to_string(web->port) + base + file;
        const int prefixLength = static_cast<int>(url.size() - file.size());
        EXPECT_EQ(TestSupport::DropMessage([&] { Redirect(url, size, prefixLength); }), std::nullopt);
        EXPECT_EQ(LastCommand().substr(0, 5), "wwwdl");
        for (int waited = 0; waited < 60000; waited += 5) {
            CL::CL_WWWDownload();
            std::string last = LastCommand();
            if (last == "wwwdl fail" || last == "donedl") break;
            usleep(5000);
        }
        std::string last = LastCommand();
        if (last == "donedl") return LastCommand(1);
        return last;
    }

    static WebServer* web;
};

WebServer* WwwDownloadTest::web = nullptr;

TEST_F(WwwDownloadTest, FileArrivesFromAPakServer) {
    EXPECT_EQ(Fetch("/ok/", "dlw_1.vsk", 10), "wwwdl done");
    EXPECT_EQ(ReadFile(Home() / "pkg/dlw_1.vsk"), "0123456789");
    EXPECT_NE(dl.redirectedList.find("@pkg/dlw_1.vsk"), std::string::npos);
    std::string expected = std::string("|Ashgrove/0.54.1 ") + curl_version() + "|asg://127.0.0.1:27960";
    std::string headers = ReadFile(web->headerLog);
    EXPECT_NE(headers.find("/ok/PAKSERVER" + expected + "\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("/ok/dlw_1.vsk" + expected + "\n"), std::string::npos) << headers;
}

TEST_F(WwwDownloadTest, FailedTransfersAreNotKept) {
    struct Case {
        const char* base;
        const char* file;
        int size;
        const char* notice;
        long stallSeconds = GOOD_TRANSFER_STALL_SECONDS;
    };
    const Case cases[] = {
        {"/bad/", "dlw_1.vsk", 10, "Download server failed PAKSERVER check"},
        {"/ok/", "missing_1.vsk", 10, "Download request terminated with error: "},
        {"/ok/", "empty_1.vsk", 10, "Download failed: returned HTTP 204"},
        {"/ok/", "stall_1.vsk", 10, "Download request terminated with error: ", 1},
        {"/ok/", "short_1.vsk", 10, "Download request terminated with error: "},
        {"/ok/", "long_1.vsk", 10, "passes the 10 bytes announced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CL::CL_AbortDownloads();
        Terminal().Clear();
        std::string file = c.file;
        CL::CL_SetHttpStallSeconds(c.stallSeconds);
        EXPECT_EQ(Fetch(c.base, file, c.size), "wwwdl fail");
        CL::CL_SetHttpStallSeconds(GOOD_TRANSFER_STALL_SECONDS);
        EXPECT_TRUE(Terminal().Contains(c.notice));
        EXPECT_TRUE(Terminal().Contains("Download failure while getting 'http://127.0.0.1:"));
        EXPECT_EQ(ReadFile(Home() / ("pkg/" + file)), "<missing>");
        EXPECT_EQ(ReadFile(Home() / ("pkg/" + file + ".tmp")), "<missing>");
        EXPECT_EQ(dl.redirectedList.find(file), std::string::npos);
    }
}

TEST_F(WwwDownloadTest, FileThatCannotBeMovedIsAFailedDownload) {
    // A folder that is not empty holds the final name: the move fails.
    mkdir((Home() / "pkg").c_str(), 0700);
    mkdir((Home() / "pkg/taken_1.vsk").c_str(), 0700);
    std::ofstream(Home() / "pkg/taken_1.vsk/inside") << "x";
    EXPECT_EQ(Fetch("/ok/", "dlw_1.vsk", 10, "pkg/taken_1.vsk"), "wwwdl fail");
    EXPECT_TRUE(Terminal().Contains("Failed to move"));
    EXPECT_EQ(dl.redirectedList.find("taken_1.vsk"), std::string::npos);
    EXPECT_EQ(ReadFile(Home() / "pkg/taken_1.vsk.tmp"), "<missing>");
}

TEST_F(WwwDownloadTest, BadBasePathsAreRefused) {
    for (int prefix : {0, 1, 5}) {
        SCOPED_TRACE(prefix);
        CL::CL_AbortDownloads();
        Terminal().Clear();
        dl.downloadList = "@dlw_1.vsk@pkg/dlw_1.vsk";
        CL::CL_NextDownload();
        Redirect("http://127.0.0.1:1/ok/dlw_1.vsk", 10, prefix);
        EXPECT_EQ(LastCommand(), "wwwdl fail");
        EXPECT_TRUE(Terminal().Contains("Bad download base path specification"));
    }
}

// A file that came through a redirect and still leaves its pak missing at the next game state is deleted,
// and the next redirect to it is refused.
TEST_F(WwwDownloadTest, ARedirectedPakWithTheWrongChecksumIsDeletedAndNotRedirectedAgain) {
    SetCvar("cl_allowDownload", "1");
    ASSERT_EQ(Fetch("/ok/", "dlw_1.vsk", 10), "wwwdl done");
    ASSERT_EQ(LastCommand(), "donedl");
    HomePaksSearched searched;
    Terminal().Clear();
    ParseGameState("\\sv_serverid\\1\\sv_paks\\dlw_1_0123abcd.vsk");
    EXPECT_TRUE(Terminal().Contains("file pkg/dlw_1.vsk obtained through download redirect has wrong checksum"));
    EXPECT_EQ(ReadFile(Home() / "pkg/dlw_1.vsk"), "<missing>");
    EXPECT_EQ(dl.badChecksumList, "@pkg/dlw_1.vsk");
    EXPECT_EQ(dl.redirectedList, "");
    ASSERT_EQ(LastCommand(), "download dlw_1_0123abcd.vsk");

    Redirect("http://127.0.0.1:" + std::to_string(web->port) + "/ok/dlw_1.vsk", 10);
    EXPECT_EQ(LastCommand(), "wwwdl fail");
    EXPECT_TRUE(Terminal().Contains("(bad checksum)"));
    EXPECT_EQ(ReadFile(Home() / "pkg/dlw_1.vsk"), "<missing>");
}

// The server answers a refused redirect with a new game state; the redirect that follows it is taken
// up again, not ignored as a repeat.
TEST_F(WwwDownloadTest, ANewGameStateTakesRedirectsAgain) {
    SetCvar("cl_allowDownload", "1");
    auto refusedRedirect = [] { Redirect("http://127.0.0.1:1/ok/dlw_1.vsk", 10, 0); };
    dl.downloadList = "@dlw_1_0123abcd.vsk@pkg/dlw_1.vsk";
    CL::CL_NextDownload();
    refusedRedirect();
    ASSERT_EQ(LastCommand(), "wwwdl fail");

    ParseGameState("\\sv_serverid\\1\\sv_paks\\dlw_1_0123abcd.vsk");
    ASSERT_EQ(LastCommand(), "download dlw_1_0123abcd.vsk");

    Terminal().Clear();
    refusedRedirect();
    EXPECT_EQ(LastCommand(), "wwwdl fail");
    EXPECT_TRUE(Terminal().Contains("Bad download base path specification"));
}

} // namespace
