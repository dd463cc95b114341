// A private X server (Xvfb with Mesa's software GL) for tests that draw, and a GL context on it.
#pragma once

#include <string>
#include <sys/types.h>

namespace TestSupport {

// Starts "Xvfb -displayfd" on a free display with one 24-bit screen, in its own process group, and
// ends that group when the object goes (also when the test fails). The X server also dies with
// the test program, so a crash or a ctest timeout leaves nothing behind.
class XServer {
public:
    explicit XServer(int width = 1280, int height = 720);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N"; empty when the server could not be started (Error() says why).
    const std::string& Display() const { return display; }
    const std::string& Error() const { return error; }
    bool Running() const { return !display.empty(); }
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    std::string display;
    std::string error;
};

// Keeps Mesa's driver and the GL dispatch libraries loaded until the process exits, so leak reports
// from them carry library names that the suppressions file can match. Safe to call many times.
void KeepGLDriverLoaded();

} // namespace TestSupport
