// The client and server the application talks to: installed ones, or the idle stand-ins.
#include "application/ClientInterface.h"
#include "application/ServerInterface.h"

namespace Application {

namespace {
Client idleClient;
Server idleServer;
Client* client = &idleClient;
Server* server = &idleServer;
} // namespace

Client& GetClient() {
    return *client;
}

void SetClient(Client* installed) {
    client = installed ? installed : &idleClient;
}

Server& GetServer() {
    return *server;
}

void SetServer(Server* installed) {
    server = installed ? installed : &idleServer;
}

} // namespace Application
