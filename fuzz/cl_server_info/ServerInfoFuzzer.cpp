// "infoResponse" and "statusResponse" datagrams through the client's dispatch, with a waiting ping slot and a
// printing status slot for the sender. Input: a selector byte (bit 0: status reply, bit 1: the local list is
// the one being filled), then the rest of the datagram after the command line.
#include <cstring>

#include "ConnectionFuzz.h"
#include "client/browser/cl_serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::StartConnection(CL::CA_DISCONNECTED);
    CL::serverBrowser_t& browser = CL::browser;
    browser = CL::serverBrowser_t{};
    netAddress_t from{};
    from.type = NA_IP;
    from.ip[0] = 10;
    from.ip[3] = 5;
    from.port = 27960;
    browser.pingUpdateSource = data[0] & 2 ? 0 : 1;
    browser.numglobalservers = 1;
    browser.globalServers[0].adr = from;
    browser.pings[0].adr = from;
    browser.pings[0].time = -1;
    std::strcpy(browser.pings[0].challenge, "abcdefgh");
    browser.status[0].address = from;
    browser.status[0].pending = true;
    browser.status[0].print = true;

    const std::string command = data[0] & 1 ? "statusResponse\n" : "infoResponse\n";
    FuzzSupport::DeliverConnectionless(from, command, data + 1, size - 1);
    FuzzSupport::Check(std::strlen(browser.status[0].string) < sizeof(browser.status[0].string));
    FuzzSupport::Check(std::strlen(browser.pings[0].info) < sizeof(browser.pings[0].info));
    FuzzSupport::Check(browser.numlocalservers >= 0 && browser.numlocalservers <= CL::MAX_OTHER_SERVERS);
    return 0;
}
