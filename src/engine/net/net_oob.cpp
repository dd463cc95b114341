// Out-of-band datagrams: four 0xFF bytes, then text or raw bytes.
#include <string>

#include "net/Network.h"

// Builds connectionless datagrams by putting one shared marker in front of a payload and passing
// the result to NET_SendPacket; text ends at its first zero byte, while raw data may contain zeros
// and is dropped when its length is negative.
const std::string& NET_OutOfBandHeader() {
    static const std::string header(4, '\xff');
    return header;
}

void NET_OutOfBandPrint(netSource_t side, const netAddress_t& to, const char* text) {
    std::string packet = NET_OutOfBandHeader() + text;
    NET_SendPacket(side, static_cast<int>(packet.size()), packet.data(), to);
}

void NET_OutOfBandData(netSource_t side, const netAddress_t& to, const void* data, int length) {
    if (length < 0) return;
    std::string packet = NET_OutOfBandHeader();
    packet.append(static_cast<const char*>(data), length);
    NET_SendPacket(side, static_cast<int>(packet.size()), packet.data(), to);
}
