// Snapshots to network clients.
#include "server/server.h"

// TODO: build and send the client's snapshot; clients over the network are not connected yet, so only
// bots (which get no messages) hold slots.
void SV_SendClientSnapshot(client_t* /*cl*/) {}
