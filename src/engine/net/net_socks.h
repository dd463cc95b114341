// Shared only by the network folder's own files: SOCKS5 (RFC 1928) with user name and
// password login (RFC 1929), the request bytes and the checks of the proxy's replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace Socks {

// Every relayed datagram starts with this header: 0, 0, fragment 0, type 1, IPv4 address, port.
constexpr size_t UDP_HEADER_SIZE = 10;
// Relayed datagrams are built in a buffer of this size; longer ones are dropped.
constexpr size_t UDP_BUFFER_SIZE = 4096;
// RFC 1929 gives each credential a one-byte length.
constexpr size_t MAX_CREDENTIAL = 255;

enum class ReplyStatus {
    NEED_MORE,       // not enough bytes yet for the fields the check reads
    OK,
    BAD_RESPONSE,
    DENIED,          // method refused, login failed, or association refused (code)
    NOT_IPV4,        // association reply with another address type (code)
};

struct Reply {
    ReplyStatus status;
    int code = 0;          // method, reply code or address type, as the status says
    sockaddr_in relay{};   // association reply: the UDP relay
};

// Method selection: no authentication, plus user name/password when credentials are set.
std::string Greeting(bool withLogin);
// Exactly 2 bytes, version 5; code is the chosen method (0 or 2 are OK, others DENIED).
Reply ParseMethodReply(const uint8_t* data, size_t length);
// False when a credential is longer than the RFC allows.
bool BuildLogin(std::string_view user, std::string_view password, std::string* out);
// Exactly 2 bytes, version 1; a non-zero status is DENIED.
Reply ParseLoginReply(const uint8_t* data, size_t length);
// UDP ASSOCIATE for 0.0.0.0 and the local port (network order).
std::string AssociateRequest(uint16_t port);
// At least the bytes of each field read: version 5, reply 0, address type 1, address, port.
Reply ParseAssociateReply(const uint8_t* data, size_t length);

void WriteUdpHeader(uint8_t* out, const sockaddr_in& to);
// False when the datagram is too short or not an IPv4 relay header.
bool ParseUdpHeader(const uint8_t* data, size_t length, sockaddr_in* from);

} // namespace Socks
