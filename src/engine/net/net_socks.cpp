// SOCKS5 request bytes and reply checks (no socket calls: net_ip.cpp does the I/O).
#include "net/net_socks.h"

#include <cstring>

namespace Socks {

// Builds and checks the byte strings of a SOCKS5 UDP association and keeps no state between calls.
// The protocol's order is greeting, method reply, a login when method 2 was chosen, then the
// associate request, whose reply gives the relay address. From then on a relayed datagram carries
// the header that WriteUdpHeader writes and ParseUdpHeader checks and removes nothing from.
std::string Greeting(bool withLogin) {
    // The explicit length keeps the zero bytes, at which a conversion from a plain literal would
    // stop.
    if (withLogin) return std::string("\x05\x02\x00\x02", 4);
    return std::string("\x05\x01\x00", 3);
}

Reply ParseMethodReply(const uint8_t* data, size_t length) {
    if (length < 2) return {ReplyStatus::NEED_MORE};
    if (length != 2 || data[0] != 5) return {ReplyStatus::BAD_RESPONSE};
    if (data[1] != 0 && data[1] != 2) return {ReplyStatus::DENIED, data[1]};
    return {ReplyStatus::OK, data[1]};
}

bool BuildLogin(std::string_view user, std::string_view password, std::string* out) {
    if (user.size() > MAX_CREDENTIAL || password.size() > MAX_CREDENTIAL) return false;
    out->clear();
    out->push_back(1);
    out->push_back(static_cast<char>(user.size()));
    out->append(user);
    out->push_back(static_cast<char>(password.size()));
    out->append(password);
    return true;
}

Reply ParseLoginReply(const uint8_t* data, size_t length) {
    if (length < 2) return {ReplyStatus::NEED_MORE};
    if (length != 2 || data[0] != 1) return {ReplyStatus::BAD_RESPONSE};
    if (data[1] != 0) return {ReplyStatus::DENIED, data[1]};
    return {ReplyStatus::OK};
}

std::string AssociateRequest(uint16_t port) {
    std::string request("\x05\x03\x00\x01\x00\x00\x00\x00", 8);
    // The port is in network order already, so its two bytes go out as they lie in memory.
    request.append(reinterpret_cast<const char*>(&port), 2);
    return request;
}

Reply ParseAssociateReply(const uint8_t* data, size_t length) {
    if (length < 2) return {ReplyStatus::NEED_MORE};
    if (data[0] != 5) return {ReplyStatus::BAD_RESPONSE};
    // A refusal is reported from two bytes alone, before the longer length checks, so a proxy that
    // sends a short refusal does not leave the caller waiting for more.
    if (data[1] != 0) return {ReplyStatus::DENIED, data[1]};
    if (length < 4) return {ReplyStatus::NEED_MORE};
    if (data[3] != 1) return {ReplyStatus::NOT_IPV4, data[3]};
    if (length < 10) return {ReplyStatus::NEED_MORE};
    Reply reply{ReplyStatus::OK};
    reply.relay.sin_family = AF_INET;
    std::memcpy(&reply.relay.sin_addr, data + 4, 4);
    std::memcpy(&reply.relay.sin_port, data + 8, 2);
    return reply;
}

void WriteUdpHeader(uint8_t* out, const sockaddr_in& to) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = 1;
    std::memcpy(out + 4, &to.sin_addr, 4);
    std::memcpy(out + 8, &to.sin_port, 2);
}

bool ParseUdpHeader(const uint8_t* data, size_t length, sockaddr_in* from) {
    if (length < UDP_HEADER_SIZE) return false;
    if (data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) return false;
    std::memset(from, 0, sizeof(*from));
    from->sin_family = AF_INET;
    std::memcpy(&from->sin_addr, data + 4, 4);
    std::memcpy(&from->sin_port, data + 8, 2);
    return true;
}

} // namespace Socks
