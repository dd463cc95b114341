/*
 * Runs the engine's SOCKS version 5 client against a Python proxy. Start launches the proxy in a
 * given mode, reads its two ports and configures the engine, which goes through the handshake
 * during that call. The tests then look at the engine's log, the proxy's own log and the port a
 * far socket receives from. That port tells whether a datagram went through the relay or straight
 * from the engine.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "TempDir.h"
#include "net/Network.h"

namespace {

using NetTest::Buffer;
using NetTest::CvarInt;
using LogCapture = TestSupport::CapturedLog;
using NetTest::PythonPeer;
using NetTest::RawSocket;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: 0xff as a negative char would index outside the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string PortHex(int port) {
    // The high byte comes first, as on the wire: port 1080 gives 0438.
    return Hex(std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xff)});
}

// The proxy stand-in for one test, and the engine configured to use it.
class SocksTest : public testing::Test {
protected:
    void Start(const std::string& mode, const std::string& user = "", const std::string& password = "") {
        std::vector<std::string> args{"socks_proxy.py", mode, dir / "proxy.log"};
        // Both arguments are passed as soon as one is set, so the password keeps its position even
        // when the user name is empty.
        if (!user.empty() || !password.empty()) {
            args.push_back(user);
            args.push_back(password);
        }
        proxy = std::make_unique<PythonPeer>(args);
        std::istringstream ports(proxy->firstLine);
        ports >> tcpPort >> udpPort;
        ASSERT_GT(tcpPort, 0);

        // Clears what an earlier test or round left behind before the proxy settings go in; the
        // sockets are configured only when all are set.
        NetTest::ResetNetCvars();
        Cvar_Set("net_enabled", "1");
        Cvar_Set("net_socksEnabled", "1");
        Cvar_Set("net_socksServer", "127.0.0.1");
        Cvar_Set("net_socksPort", std::to_string(tcpPort).c_str());
        Cvar_Set("net_socksUsername", user.c_str());
        Cvar_Set("net_socksPassword", password.c_str());
        NET_ConfigureSockets(true);
    }
    void TearDown() override {
        NET_ConfigureSockets(false);
        NetTest::ResetNetCvars();
    }
    std::string ProxyLog() {
        return dir.ReadFile("proxy.log");
    }

    TestSupport::TempDir dir;
    std::unique_ptr<PythonPeer> proxy;
    int tcpPort = 0;
    int udpPort = 0;
};

TEST_F(SocksTest, RelaysDatagramsBothWays) {
    // The capture has to exist before Start, since the handshake messages are logged during that
    // call.
    LogCapture log;
    Start("ok");
    EXPECT_TRUE(log.Contains("Opening connection to SOCKS server."));
    EXPECT_FALSE(log.Contains("NET_OpenSocks")) << testing::PrintToString(log.Lines());

    RawSocket far;
    NET_OutOfBandPrint(NS_CLIENT, far.Address(), "hello");
    std::string d;
    int fromPort = 0;
    ASSERT_TRUE(far.Receive(&d, &fromPort));
    EXPECT_EQ(d, "\xff\xff\xff\xffhello");
    EXPECT_EQ(fromPort, udpPort);

    std::string proxyLog = ProxyLog();
    // Version 5 and one offered method, 00, which means no authentication.
    EXPECT_NE(proxyLog.find("greeting 050100\n"), std::string::npos) << proxyLog;
    // Command 03 asks for a UDP relay. The address is IPv4 and all zero, followed by the port the
    // engine will send from.
    EXPECT_NE(proxyLog.find("associate 0503000100000000" + PortHex(CvarInt("net_currentPort")) + "\n"), std::string::npos) << proxyLog;
    EXPECT_NE(proxyLog.find("relay 127.0.0.1 " + std::to_string(far.port) + " 000000017f000001" + PortHex(far.port) + " " +
                            Hex("\xff\xff\xff\xffhello")),
              std::string::npos) << proxyLog;

    // Relayed to us: the sender is the far peer, the header is gone. Domain-name and short
    // headers are dropped.
    far.SendTo(udpPort, "domain");
    far.SendTo(udpPort, "short");
    far.SendTo(udpPort, "reply");
    Buffer buffer;
    netAddress_t from;
    ASSERT_TRUE(NetTest::WaitPacket(&from, &buffer));
    // reply was sent last but arrives first, which shows that the two before it were dropped.
    EXPECT_EQ(buffer.Text(), "reply");
    EXPECT_TRUE(NET_CompareAdr(from, far.Address()));
    EXPECT_FALSE(NET_GetPacket(&from, &buffer.msg));

    // What does not fit the relay buffer is not sent.
    std::string big(5000, 'b');
    NET_OutOfBandData(NS_CLIENT, far.Address(), big.data(), static_cast<int>(big.size()));
    EXPECT_FALSE(far.Receive(&d, nullptr, 300));
    // 5004 is the 5000 data bytes plus the four 0xff bytes; the relay header is not counted.
    EXPECT_TRUE(log.Contains("Sys_SendPacket: 5004 bytes do not fit a SOCKS relay datagram"));
}

TEST_F(SocksTest, LogsInWithUserNameAndPassword) {
    LogCapture log;
    Start("auth", "user", "secret");
    EXPECT_FALSE(log.Contains("NET_OpenSocks")) << testing::PrintToString(log.Lines());
    std::string proxyLog = ProxyLog();
    // With credentials set, two methods are offered: 00 for none and 02 for user name and
    // password.
    EXPECT_NE(proxyLog.find("greeting 05020002\n"), std::string::npos) << proxyLog;
    // After the login version 01, each text follows its length: 04 for user, 06 for secret.
    EXPECT_NE(proxyLog.find("login 0104" + Hex("user") + "06" + Hex("secret") + "\n"), std::string::npos) << proxyLog;

    RawSocket far;
    NET_OutOfBandPrint(NS_CLIENT, far.Address(), "x");
    std::string d;
    int fromPort = 0;
    ASSERT_TRUE(far.Receive(&d, &fromPort));
    EXPECT_EQ(fromPort, udpPort);
}

TEST_F(SocksTest, MalformedRepliesLeaveDirectSending) {
    struct Case {
        const char* mode;
        const char* user;
        const char* notice;
    };
    // The rows follow the handshake: greeting, choice of method, login, then the relay request.
    // Each failure is logged and must leave plain sending usable.
    const Case cases[] = {
        {"short-greeting", "", "NET_OpenSocks: bad response"},
        {"long-greeting", "", "NET_OpenSocks: bad response"},
        {"bad-version", "", "NET_OpenSocks: bad response"},
        {"deny-method", "", "NET_OpenSocks: request denied"},
        {"auth", "", "NET_OpenSocks: request denied"},  // a method we did not offer
        {"auth-fail", "user", "NET_OpenSocks: authentication failed"},
        {"short-associate", "", "NET_OpenSocks: bad response"},
        {"associate-denied", "", "NET_OpenSocks: request denied: 2"},
        {"associate-domain", "", "NET_OpenSocks: relay address is not IPV4: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LogCapture log;
        // A row with an empty user name gets no password either, so only method 00 is offered.
        Start(c.mode, c.user, *c.user ? "pw" : "");
        EXPECT_TRUE(log.Contains(c.notice)) << testing::PrintToString(log.Lines());

        RawSocket far;
        NET_OutOfBandPrint(NS_CLIENT, far.Address(), "direct");
        std::string d;
        int fromPort = 0;
        ASSERT_TRUE(far.Receive(&d, &fromPort));
        EXPECT_EQ(d, "\xff\xff\xff\xff" "direct");
        // The datagram comes from the engine's own port, not the proxy's relay port, so it was
        // sent directly.
        EXPECT_EQ(fromPort, CvarInt("net_currentPort"));
        // The sockets are closed before the next round replaces the proxy they were configured
        // for.
        NET_ConfigureSockets(false);
    }
}

TEST_F(SocksTest, RefusesCredentialsLongerThanTheProtocolAllows) {
    LogCapture log;
    // The length travels in one byte, so 256 is the first size that does not fit. No login may
    // appear in the proxy's log, not even a shortened one.
    Start("auth", std::string(256, 'u'), "pw");
    EXPECT_TRUE(log.Contains("NET_OpenSocks: user name or password is longer than 255 bytes")) << testing::PrintToString(log.Lines());
    EXPECT_EQ(ProxyLog().find("login"), std::string::npos);
}

} // namespace
