/*
 * Registers the client and server instances before Sys::Main takes over control.
 */
#include "application/System.h"
#include "client/Client.h"
#include "server/Server.h"

int main(int argc, char** argv) {
    Application::SetClient(&CL::Instance());
    Application::SetServer(&SV::Instance());
    Sys::Main(argc, argv);
}
