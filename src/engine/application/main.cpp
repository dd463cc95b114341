#include "application/System.h"
#include "client/Client.h"

int main(int argc, char** argv) {
    Application::SetClient(&CL::Instance());
    Sys::Main(argc, argv);
}
