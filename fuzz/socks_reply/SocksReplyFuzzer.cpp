// Every SOCKS5 reply check on every prefix of the input, as the bytes would trickle in.
#include <vector>

#include "FuzzSupport.h"
#include "net/net_socks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    // An exact-size copy, so that any read past the received bytes is caught.
    for (size_t length = 0; length <= size; length++) {
        std::vector<uint8_t> bytes(data, data + length);
        const uint8_t* p = bytes.data();
        Socks::ParseMethodReply(p, length);
        Socks::ParseLoginReply(p, length);
        Socks::Reply reply = Socks::ParseAssociateReply(p, length);
        if (reply.status == Socks::ReplyStatus::OK && length < 10) __builtin_trap();
        sockaddr_in from;
        if (Socks::ParseUdpHeader(p, length, &from) && length < Socks::UDP_HEADER_SIZE) __builtin_trap();
    }
    return 0;
}
