/*
 * Builds remote-console records, either filled in or carrying an error, and checks whether one has
 * what its mode needs.
 */
#include "net/RconMessage.h"

#include <utility>

RconMessage::RconMessage(const netAddress_t& remote_, std::string command_, int secure_, std::string password_, std::string challenge_)
    : secure(secure_), challenge(std::move(challenge_)), command(std::move(command_)), password(std::move(password_)), remote(remote_) {}

RconMessage::RconMessage(std::string error_) : secure(INVALID), remote{}, error(std::move(error_)) {}

bool RconMessage::Error(std::string* reason) const {
    // Tested first, since a record built from an error text also has no password or command and
    // would otherwise be reported as missing those.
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
