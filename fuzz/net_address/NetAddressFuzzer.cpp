// Address texts split into host and port, and address records printed, compared and tested for LAN.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "net/net_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string text(reinterpret_cast<const char*>(data), size);
    char host[MAX_ADDRESS_TEXT];
    uint16_t port;
    int result = NET_SplitAddress(text.c_str(), host, &port);
    if (result < -1 || result > 1 || std::strlen(host) >= MAX_ADDRESS_TEXT) __builtin_trap();

    // Any bytes as two address records (the type wraps into the valid range and beyond).
    netAddress_t a{};
    netAddress_t b{};
    std::memcpy(&a, data, std::min(size, sizeof(a)));
    if (size > sizeof(a)) std::memcpy(&b, data + sizeof(a), std::min(size - sizeof(a), sizeof(b)));
    a.type = static_cast<netadrtype_t>(static_cast<unsigned>(a.type) % 9);
    b.type = static_cast<netadrtype_t>(static_cast<unsigned>(b.type) % 9);
    NET_CompareAdr(a, b);
    NET_IsLANAddress(a);
    NET_AdrToString(a);
    Net::AddressToString(b, true);
    return 0;
}
