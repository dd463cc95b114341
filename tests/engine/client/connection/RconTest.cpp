// The remote console client against a fake rcon server on 127.0.0.1 (which decrypts what it receives) and
// against the project's server in a second process, at the three security levels, and rconDiscover.
#include "ConnectionTestSupport.h"
#include "Deadline.h"
#include "EngineSession.h"
#include "FreePort.h"
#include "framework/CommandSystem.h"
#include "framework/Crypto.h"

namespace {

using namespace ConnTest;

std::string AllLines() {
    std::string all;
    for (const std::string& line : Terminal().Lines()) all += line + "\n";
    return all;
}

// The command of an "srcon" request as the server recovers it: Base64, then AES-256 with the password's SHA-256.
std::string Decrypt(const std::string& request, const std::string& password, std::string* method) {
    // An empty request, as Next returns after a timeout, has no three arguments and gives "", so
    // the caller's comparison fails on a missing datagram. The method is written only for an
    // "srcon" request of the right shape.
    Cmd::Args args(request);
    if (args.Argc() != 3 || args.Argv(0) != "srcon") return "";
    *method = args.Argv(1);
    Crypto::Data cipher, plain;
    const std::string& text = args.Argv(2);
    if (!Crypto::DecodeBase64(Crypto::Data(text.begin(), text.end()), cipher)) return "";
    Crypto::Data key = Crypto::DigestSHA256(Crypto::Data(password.begin(), password.end()));
    // AES works on blocks of 16 bytes, so a cipher of another length is refused before it reaches
    // the decryption.
    if (cipher.size() % 16 != 0 || !Crypto::DecryptAES256(cipher, key, plain)) return "";
    return std::string(plain.begin(), plain.end());
}

// The client is aimed at a fake server that belongs to the test instance, so no datagram of one
// test waits in the next one's socket. Cvars outlive a test, which is why SetUp writes all three
// again: the tests change the level, the destination and the password.
class RconTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cvar::SetValue("rcon.client.password", "secret");
        Cvar::SetValue("rcon.client.destination", server.AddressText());
        Cvar::SetValue("rcon.client.secure", "0");
        Terminal().Clear();
    }
    // Takes one datagram off the server's socket, in order of arrival. Silence becomes "", which
    // matches none of the requests the tests expect.
    std::string Next() {
        std::optional<std::string> datagram = server.Receive();
        return datagram ? OutOfBandText(*datagram) : "";
    }
    FakeServer server;
};

TEST_F(RconTest, ThreeLevels) {
    Cmd::ExecuteCommand("rcon status");
    // At level 0 the password and the command travel as readable text.
    EXPECT_EQ(Next(), "rcon secret status");

    std::string method;
    Cvar::SetValue("rcon.client.secure", "1");
    Cmd::ExecuteCommand("rcon say \"two words\"");
    // The quotes must come through encryption as typed, or the server would read two arguments
    // instead of one.
    EXPECT_EQ(Decrypt(Next(), "secret", &method), "say \"two words\"");
    EXPECT_EQ(method, "PLAIN");

    // Two level-2 commands before any challenge: each challenge completes the oldest one waiting.
    Cvar::SetValue("rcon.client.secure", "2");
    Cmd::ExecuteCommand("rcon status");
    Cmd::ExecuteCommand("rcon kick 3");
    // Level 2 holds the command back: the server sees a bare challenge request for each of the
    // two, and no part of "status" or "kick 3" yet.
    EXPECT_EQ(Next(), "getchallenge");
    EXPECT_EQ(Next(), "getchallenge");
    server.SendText("challengeResponse c0ffee01");
    DeliverPackets();
    // The challenge goes inside the encrypted text, in front of the command: "c0ffee01" and
    // "status" become "c0ffee01 status".
    EXPECT_EQ(Decrypt(Next(), "secret", &method), "c0ffee01 status");
    EXPECT_EQ(method, "CHALLENGE");
    server.SendText("challengeResponse c0ffee02");
    DeliverPackets();
    EXPECT_EQ(Decrypt(Next(), "secret", &method), "c0ffee02 kick 3");
    server.SendText("challengeResponse c0ffee03");
    DeliverPackets();
    // Both waiting commands are spent by now, so a third challenge finds nothing to complete; it
    // is reported and no request follows.
    EXPECT_TRUE(Terminal().Contains("Unwanted challenge response received.  Ignored."));
    EXPECT_FALSE(server.Receive(50));
}

TEST_F(RconTest, Refusals) {
    struct Case {
        const char* password;
        const char* destination;
        const char* command;
        const char* notice;
    };
    // Every row lacks one thing: the password, the destination (once for each command) or the
    // command after "rcon".
    const Case cases[] = {
        {"", "127.0.0.1", "rcon status", "You must set 'rcon.client.password' before issuing an rcon command."},
        {"secret", "", "rcon status", "Connect to a server or set the 'rcon.client.destination' cvar to issue rcon commands"},
        {"secret", "", "rconDiscover", "Connect to a server or set the 'rcon.client.destination' cvar to discover rcon settings"},
        {"secret", "127.0.0.1:1", "rcon", "Invalid rcon message: Missing command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Cleared so that a notice counts only for the row that printed it.
        Terminal().Clear();
        Cvar::SetValue("rcon.client.password", c.password);
        Cvar::SetValue("rcon.client.destination", c.destination);
        Cmd::ExecuteCommand(c.command);
        EXPECT_TRUE(Terminal().Contains(c.notice)) << AllLines();
        EXPECT_FALSE(server.Receive(20));
    }
}

TEST_F(RconTest, DiscoverTakesTheAnswerOfTheServerAskedOnly) {
    Cvar::SetValue("rcon.client.secure", "2");
    Cmd::ExecuteCommand("rconDiscover");
    EXPECT_EQ(Next(), "rconinfo");

    // A spoofed reply from another port changes nothing.
    FakeServer stranger;
    // The stranger has received nothing from the client, so it borrows the client's port. Its
    // reply then reaches the client and differs from a real answer in the sender's port.
    stranger.clientPort = server.clientPort;
    stranger.SendText("rconInfoResponse\n\\secure\\0\\timeout\\5\n");
    DeliverPackets();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "2");

    // Same form as the stranger's reply, now from the address that was asked: the level drops from
    // 2 to 1.
    server.SendText("rconInfoResponse\n\\secure\\1\\timeout\\5\n");
    DeliverPackets();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "1");
    EXPECT_TRUE(Terminal().Contains("rcon: " + server.AddressText() + " lowers rcon.client.secure from 2 to 1")) << AllLines();

    // Once: a second answer to the same request is not taken.
    server.SendText("rconInfoResponse\n\\secure\\0\n");
    DeliverPackets();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "1");

    Cmd::ExecuteCommand("rconDiscover");
    // A fresh request is outstanding here, so the next answer is turned down for its value, "two",
    // and not for coming unasked.
    EXPECT_EQ(Next(), "rconinfo");
    server.SendText("rconInfoResponse\n\\secure\\two\n");
    DeliverPackets();
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "1");
}

TEST_F(RconTest, StatusReachesTheProjectsServerAtEveryLevel) {
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    TestSupport::TempDir serverHome;
    TestSupport::EngineSession engine(serverHome.Path(), {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set",
                                      "rcon.server.password", "letmein", "-set", "server.private", "0", "+map", "plaza"},
                                      serverHome / "out.txt");
    ASSERT_TRUE(engine.WaitForLevel()) << engine.Output();
    std::string address = "127.0.0.1:" + std::to_string(port);
    Cvar::SetValue("rcon.client.destination", address);
    // Has to equal the rcon.server.password on the engine's command line above.
    Cvar::SetValue("rcon.client.password", "letmein");

    // The engine takes a while to start: ask for its level until it answers.
    Cvar::SetValue("rcon.client.secure", "0");
    auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline && engine.Running() && !Terminal().Contains("lowers rcon.client.secure")) {
        // Raised again on each turn because the loop waits for the notice of a lowering, which
        // needs a client level above the server's. The loop also ends at the deadline or when the
        // engine exits.
        Cvar::SetValue("rcon.client.secure", "2");
        Cmd::ExecuteCommand("rconDiscover");
        DeliverPackets(300);
    }
    ASSERT_TRUE(Terminal().Contains("lowers rcon.client.secure")) << engine.Output();
    for (int level = 0; level <= 2; level++) {
        SCOPED_TRACE(level);
        // Without this the "map:" line of the previous level's answer would end the wait below at
        // once.
        Terminal().Clear();
        Cvar::SetValue("rcon.client.secure", std::to_string(level));
        // The server does not hear a remote command that follows the previous one closely.
        usleep(600000);
        Cmd::ExecuteCommand("rcon status");
        // Level 2 needs a challenge round trip before its status request can leave, so packets are
        // delivered repeatedly until the answer shows up.
        auto answered = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < answered && !Terminal().Contains("map:")) DeliverPackets(50);
        EXPECT_TRUE(Terminal().Contains("map:      plaza")) << AllLines() << engine.Output();
    }
    std::string output = engine.Output();
    // Checked once after the loop, over the engine's whole output, so a complaint at any of the
    // three levels fails the test.
    EXPECT_EQ(output.find("Bad rcon"), std::string::npos) << output;
}

} // namespace
