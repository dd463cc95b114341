// Address texts as a player or a server list types them, through NET_StringToAdr, then printed and
// parsed again. Only numeric hosts are tried: a name would make every input a DNS query.
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "FuzzSupport.h"
#include "net/net_local.h"

namespace {

bool NumericHost(const std::string& text) {
    char host[MAX_ADDRESS_TEXT];
    uint16_t port;
    NET_SplitAddress(text.c_str(), host, &port);
    unsigned char bytes[16];
    char* scope = std::strchr(host, '%');
    if (scope) *scope = '\0';
    return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    if (size == 0) return 0;
    const int family = data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? NA_IP : NA_IP6;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    if (text != "loopback" && !NumericHost(text)) return 0;

    netAddress_t address;
    if (!NET_StringToAdr(text.c_str(), &address, family)) return 0;
    FuzzSupport::Check(address.type == NA_LOOPBACK || address.type == NA_IP || address.type == NA_IP6);
    if (address.type == NA_LOOPBACK) return 0;
    // What is printed with its port reads back as the same address.
    std::string printed = Net::AddressToString(address, true);
    netAddress_t again;
    FuzzSupport::Check(NET_StringToAdr(printed.c_str(), &again, 0) == 1);
    FuzzSupport::Check(NET_CompareAdr(address, again));
    return 0;
}
