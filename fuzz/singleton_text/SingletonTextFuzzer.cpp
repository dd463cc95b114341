// Text a second instance forwards over the single-instance socket: read from a real socket in pieces,
// then run through the command buffer as the first instance would.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "application/SingleInstance.h"
#include "framework/CommandSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    // Commands whose purpose is to crash or end the program.
    static bool ready = [] {
        for (const char* name : {"injectFault", "quit"}) Cmd::RemoveCommand(name);
        return true;
    }();
    (void)ready;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The peer writes in small pieces, as a slow sender would, so reads end in the middle of commands.
    std::thread writer([&] {
        for (size_t done = 0; done < size;) {
            size_t piece = std::min<size_t>(size - done, 1 + data[done] % 64);
            ssize_t written = write(fds[1], data + done, piece);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        close(fds[1]);
    });
    Sys::ReadSingletonConnection(fds[0]);
    writer.join();
    close(fds[0]);
    Cmd::ExecuteCommandBuffer();
    Cmd::ExecuteCommand("undelayAll");
    Cmd::ExecuteCommand("clearAliases");
    return 0;
}
