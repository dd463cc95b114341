// The remote console in process: secrets masked in its log lines, the output split into whole-line datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "server/ServerLocal.h"

namespace {

// The runner is a plain function with no access to the fixture, so the commands it gets and the
// texts it prints pass through these two globals. SetUp clears both, or one test's commands would
// count in the next.
std::vector<std::string> ran;
std::vector<std::string> printsToMake;

// Takes the place of the real command runner: it notes the command text as the server hands it
// over, then prints the prepared texts to env, the way a command's output returns to the
// requester.
void Recorder(const std::string& command, Cmd::Environment& env) {
    ran.push_back(command);
    for (const std::string& text : printsToMake) env.Print(text);
}

netAddress_t Loopback() {
    netAddress_t address{};
    address.type = NA_LOOPBACK;
    return address;
}

// The datagrams the server sent to the local client, without their four-byte header.
std::vector<std::string> SentToClient() {
    // Every datagram is read into the same buffer, so its bytes are copied into a string before
    // the next read. Reading also takes the datagrams off the loopback queue, so a second call
    // returns only what was sent since.
    std::vector<std::string> out;
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    netAddress_t from;
    MSG_Init(&msg, buffer);
    while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
        out.emplace_back(reinterpret_cast<const char*>(msg.data) + 4, msg.cursize - 4);
        MSG_Init(&msg, buffer);
    }
    return out;
}

class RemoteConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        SV_SetRconRunner(Recorder);
        // The fixture's clock starts at 0 again for each test, while the server's record of the
        // last request outlives the test. Without the reset, a first request at 1000 would be
        // compared with a later time.
        SV_ResetRconClock();
        Cvar::SetValue("rcon.server.password", "secret");
        ran.clear();
        printsToMake.clear();
        // Called for its side effect: it drains datagrams left by an earlier test, so that the
        // next call returns this test's output alone.
        SentToClient();
    }
    void TearDown() override {
        // The runner and the password are global and outlive the fixture, so both are put back
        // here.
        SV_SetRconRunner(nullptr);
        Cvar::SetValue("rcon.server.password", "");
    }
    // Each request well apart from the last, so that none is dropped unheard.
    void Request(const std::string& line) {
        now += 1000;
        SV_RemoteCommand(Loopback(), Cmd::Args(line), now);
    }
    int64_t now = 0;
};

TEST(RconSecretsTest, PasswordValuesAreMasked) {
    struct Case {
        std::string command;
        std::vector<std::string> hidden;
        std::vector<std::string> kept;
    };
    // A value is hidden when the variable's name ends in password, in upper or lower case, whether
    // a set command or the bare name assigns it. The value is masked to its last word, and a
    // command before a semicolon stays readable. A name ending in passwords and the text of an
    // echo are left alone.
    const std::vector<Case> cases = {
        {"set rcon.server.password hunter2", {"hunter2"}, {"set", "rcon.server.password"}},
        {"seta sv_privatePassword abc", {"abc"}, {"sv_privatePassword"}},
        {"SETU g_adminPASSWORD two words", {"two", "words"}, {"g_adminPASSWORD"}},
        {"sets \"rcon.server.password\" \"in quotes\"", {"in quotes"}, {"rcon.server.password"}},
        {"rcon.server.password hunter2", {"hunter2"}, {"rcon.server.password"}},
        {"set a 1; set rcon.server.password hunter2", {"hunter2"}, {"set a 1;"}},
        {"set passwords visible", {}, {"visible"}},
        {"echo password visible", {}, {"visible"}},
        {"status", {}, {"status"}},
    };
    for (const Case& c : cases) {
        std::string masked = SV_MaskRconSecrets(c.command);
        for (const std::string& secret : c.hidden) EXPECT_EQ(masked.find(secret), std::string::npos) << c.command << " -> " << masked;
        for (const std::string& text : c.kept) EXPECT_NE(masked.find(text), std::string::npos) << c.command << " -> " << masked;
        // The mask must appear exactly when there is something to hide, so a command without a
        // secret may not gain one.
        EXPECT_EQ(masked.find("********") != std::string::npos, !c.hidden.empty()) << masked;
    }
}

TEST_F(RemoteConsoleTest, LogLinesNeverShowASecret) {
    TestSupport::CapturedLog log;
    Request("rcon secret set rcon.server.password newsecret");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NE(ran[0].find("newsecret"), std::string::npos) << "the command itself runs unmasked";
    EXPECT_TRUE(log.Contains("Rcon from loopback:"));
    // The wrong password keeps this command from the runner, yet its text is still logged, so the
    // value in it needs masking as well.
    Request("rcon wrong seta sv_privatePassword other");
    EXPECT_TRUE(log.Contains("Bad rcon from loopback:"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("newsecret"), std::string::npos) << line;
        EXPECT_EQ(line.find("other"), std::string::npos) << line;
    }
    // Still one: the request with the wrong password added nothing.
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(RemoteConsoleTest, OutputGoesBackInWholeLines) {
    // Many short prints, then one print longer than a datagram.
    for (int i = 0; i < 1500; i++) printsToMake.push_back("short line " + std::to_string(i) + std::string(20, 'a'));
    std::string longText;
    // About 53,900 bytes in 1000 lines, so this single print needs at least two datagrams and has
    // to be cut at a line end.
    for (int i = 0; i < 1000; i++) longText += "long line " + std::to_string(i) + std::string(40, 'b') + "\n";
    // The short prints carry no newline and still come back as separate lines, so a print gets its
    // line end on the way. A newline kept here could add an empty line and upset the count below.
    longText.pop_back();
    printsToMake.push_back(longText);
    Request("rcon secret anything");

    std::vector<std::string> datagrams = SentToClient();
    ASSERT_GE(datagrams.size(), 3u);
    std::vector<std::string> lines;
    for (const std::string& datagram : datagrams) {
        // The word print and its newline take six characters, which is why the line search below
        // starts at 6.
        ASSERT_EQ(datagram.compare(0, 6, "print\n"), 0);
        EXPECT_LE(datagram.size(), 32767u);
        // A datagram that ended inside a line would fail here. Together with the exact count of
        // lines below, this shows that no line is split, lost or doubled.
        ASSERT_EQ(datagram.back(), '\n');
        size_t start = 6;
        for (size_t end; (end = datagram.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(datagram.substr(start, end - start));
    }
    // 1500 short prints of one line each and 1000 lines from the long one.
    ASSERT_EQ(lines.size(), 2500u);
    EXPECT_EQ(lines[0], "short line 0" + std::string(20, 'a'));
    EXPECT_EQ(lines[1499], "short line 1499" + std::string(20, 'a'));
    EXPECT_EQ(lines[1500], "long line 0" + std::string(40, 'b'));
    EXPECT_EQ(lines[2499], "long line 999" + std::string(40, 'b'));
}

// The password is right each time, so only the timing decides. The calls go straight to
// SV_RemoteCommand because Request would put 1000 ms between them. The gaps are 100, 150 and 180
// ms: the third request is dropped although it comes 250 ms after the first, the last one that
// ran, and the fourth runs.
TEST_F(RemoteConsoleTest, RequestsCloseTogetherAreDroppedUnheard) {
    SV_RemoteCommand(Loopback(), Cmd::Args("rcon secret first"), 10000);
    SV_RemoteCommand(Loopback(), Cmd::Args("rcon secret second"), 10100);
    SV_RemoteCommand(Loopback(), Cmd::Args("rcon secret third"), 10250);
    SV_RemoteCommand(Loopback(), Cmd::Args("rcon secret fourth"), 10430);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "fourth"}));
}

} // namespace
