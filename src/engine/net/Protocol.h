// The game protocol the client and the server speak and demos record: its version, the operations of
// server and client messages, and the limits and flags of configstrings, reliable commands and snapshots.
#pragma once

#include "common/GameStateRecords.h"  // MAX_CONFIGSTRINGS and MAX_GENTITIES, which the modules share

constexpr int PROTOCOL_VERSION = 86;

// Operations of server messages.
enum svc_ops_e : int {
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_EOF = 8,
};

// Operations of client messages.
enum clc_ops_e : int {
    clc_bad = 0,
    clc_nop = 1,
    clc_move = 2,
    clc_moveNoDelta = 3,
    clc_clientCommand = 4,
    clc_EOF = 5,
};

constexpr int CS_SERVERINFO = 0;
constexpr int CS_SYSTEMINFO = 1;

// Reliable commands each way are numbered in a ring of this size.
constexpr int MAX_RELIABLE_COMMANDS = 256;

// Snapshots a delta may refer back to.
constexpr int PACKET_BACKUP = 32;
constexpr int PACKET_MASK = PACKET_BACKUP - 1;

// User commands in one client message.
constexpr int MAX_PACKET_USERCMDS = 32;

// Snapshot flags.
constexpr int SNAPFLAG_RATE_DELAYED = 1;  // the rate held this snapshot back
constexpr int SNAPFLAG_NOT_ACTIVE = 2;    // the server has not yet put this client into the game
constexpr int SNAPFLAG_SERVERCOUNT = 4;   // toggled at each map change and restart
