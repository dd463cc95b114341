// Shared by the server's fuzz targets: a server with client slots and no sockets, and the peer its slots talk to.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "filesystem/FileSystem.h"
#include "server/ServerLocal.h"

namespace FuzzSupport {

inline netAddress_t ServerPeer() {
    netAddress_t address{};
    address.type = NA_IP;
    const uint8_t ip[4] = {127, 0, 0, 1};
    std::memcpy(address.ip, ip, 4);
    address.port = 0x3412;
    return address;
}

// Paths in scratch folders named after the target; the client slots and their snapshot entities.
inline void StartServer(const std::string& target, int clients, const std::vector<std::string>& pakPaths = {}) {
    std::string home = "/tmp/" + target + "-home-XXXXXX", lib = "/tmp/" + target + "-lib-XXXXXX";
    FS::Initialize(mkdtemp(home.data()), mkdtemp(lib.data()), pakPaths);
    Cvar::SetValue("net_enabled", "0");
    SV_Init();
    svs.clients = std::make_unique<client_t[]>(clients);
    svs.maxClients = clients;
    svs.numSnapshotEntities = clients * SNAPSHOT_ENTITIES_PER_CLIENT;
    svs.snapshotEntities = std::make_unique<entityState_t[]>(svs.numSnapshotEntities);
}

// Client 0 in a fresh slot in the given state, its channel from the peer taking the next sequence number.
inline client_t* ResetClient(clientState_t state, int qport) {
    client_t* cl = &svs.clients[0];
    std::destroy_at(cl);
    std::construct_at(cl);
    cl->state = state;
    Netchan_Setup(NS_SERVER, &cl->netchan, ServerPeer(), qport);
    return cl;
}

// A fresh shared region of the module's layout, as a module would pass it, and the game data located in it.
inline void MapRegion(int numEntities, int entitySize, int clientSize) {
    uint64_t size = SV_RequiredRegionSize(entitySize, clientSize, svs.maxClients);
    int fd = IPC::SharedMemory::Create(size);
    if (fd == -1) std::abort();
    gvm.ReplaceRegion(IPC::FileDesc{fd, IPC::TAG_SHARED_MEMORY, size});
    SV_LocateGameData(numEntities, entitySize, clientSize);
}

} // namespace FuzzSupport
