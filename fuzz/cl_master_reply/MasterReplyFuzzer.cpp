// Master-server replies through the client's dispatch, from the master just queried: the list, the address
// pairs and the packet counts. Input: a selector byte (bit 0: keep the lists of the previous input, bit 1: the
// reply comes from another port), then the datagram after the four 0xFF bytes.
#include <cstring>

#include "ConnectionFuzz.h"
#include "client/browser/cl_serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    if (size < 1) return 0;
    FuzzSupport::StartConnection(CL::CA_DISCONNECTED);
    CL::serverBrowser_t& browser = CL::browser;
    if (!(data[0] & 1)) browser = CL::serverBrowser_t{};
    netAddress_t master{};
    master.type = NA_IP;
    master.ip[0] = 127;
    master.ip[3] = 1;
    master.port = 27950;
    browser.numQueriedMasters = 1;
    browser.queriedMasters[0] = master;
    netAddress_t from = master;
    if (data[0] & 2) from.port = 27951;
    int before = browser.numglobalservers;

    FuzzSupport::DeliverConnectionless(from, "", data + 1, size - 1);
    FuzzSupport::Check(browser.numglobalservers >= -1 && browser.numglobalservers <= CL::MAX_GLOBAL_SERVERS);
    FuzzSupport::Check(browser.numserverLinks >= 0 && browser.numserverLinks <= CL::MAX_GLOBAL_SERVERS);
    if (data[0] & 2) FuzzSupport::Check(browser.numglobalservers == before);
    return 0;
}
