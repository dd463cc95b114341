// Shared by the client library's own files only: the remote console's replies, as the out-of-band
// dispatch hands them over.
#pragma once

#include "framework/CommandSystem.h"
#include "net/Network.h"

namespace CL {

// A challenge outside Connecting: sends the first pending level-2 request to that address, else the notice.
void CL_RconChallengeResponse(const netAddress_t& from, const Cmd::Args& args);
// "rconInfoResponse"; msg is positioned after the command line.
void CL_RconInfoResponse(const netAddress_t& from, msg_t* msg);

} // namespace CL
