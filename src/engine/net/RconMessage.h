// One remote-console request, as the client builds it and as the server rebuilds it.
#pragma once

#include <string>

#include "net/Network.h"

struct RconMessage {
    // 0 "rcon", 1 "srcon" PLAIN, 2 "srcon" CHALLENGE; 3 or above: an invalid record carrying an error.
    enum Secure : int { PLAIN = 0, ENCRYPTED_PLAIN = 1, ENCRYPTED_CHALLENGE = 2, INVALID = 3 };

    RconMessage(const netAddress_t& remote, std::string command, int secure, std::string password, std::string challenge);
    // An invalid record; its error text is for the caller to report.
    explicit RconMessage(std::string error);

    // True when the record is complete, else false with the first reason that applies.
    bool Error(std::string* reason) const;

    int secure;
    std::string challenge;
    std::string command;
    std::string password;
    netAddress_t remote;
    std::string error;
};
