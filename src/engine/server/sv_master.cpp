// Master-server heartbeats.
#include "server/server.h"

// TODO: heartbeats to the master servers come with the server administration; until then none are sent.
void SV_Heartbeat_f() {}
void SV_MasterHeartbeat(const char* /*game*/) {}
void SV_MasterShutdown() {}
