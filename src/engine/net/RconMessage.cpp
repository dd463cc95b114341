#include "net/RconMessage.h"

#include <utility>

RconMessage::RconMessage(const netAddress_t& remote, std::string command, int secure, std::string password, std::string challenge)
    : secure(secure), challenge(std::move(challenge)), command(std::move(command)), password(std::move(password)), remote(remote) {}

RconMessage::RconMessage(std::string error) : secure(INVALID), remote{}, error(std::move(error)) {}

bool RconMessage::Error(std::string* reason) const {
    if (secure >= INVALID) {
        *reason = "Unknown secure protocol";
        return false;
    }
    if (password.empty()) {
        *reason = "Missing password";
        return false;
    }
    if (command.empty()) {
        *reason = "Missing command";
        return false;
    }
    if (secure == ENCRYPTED_CHALLENGE && challenge.empty()) {
        *reason = "Missing challenge";
        return false;
    }
    return true;
}
