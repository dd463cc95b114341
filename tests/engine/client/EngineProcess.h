// A second engine (a server for the client under test) that runs while a test needs it: it leads a process
// group of its own, its output goes to a file, and the whole group is killed when the object goes away.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace TestSupport {

// A UDP port nobody holds now on both loopback addresses (bound, read back, released).
inline int FreeDualPort() {
    for (int attempt = 0; attempt < 20; attempt++) {
        int fd4 = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a4);
        bind(fd4, reinterpret_cast<sockaddr*>(&a4), sizeof(a4));
        getsockname(fd4, reinterpret_cast<sockaddr*>(&a4), &length);
        int fd6 = socket(AF_INET6, SOCK_DGRAM, 0);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = a4.sin_port;
        bool free6 = bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof(a6)) == 0;
        close(fd4);
        close(fd6);
        if (free6) return ntohs(a4.sin_port);
    }
    return 0;
}

class EngineProcess {
public:
    EngineProcess(const std::string& home, std::vector<std::string> args, const std::string& logFile) : logFile(logFile) {
        // A small window with programs built as drawn: the engine's own player draws every frame the server
        // runs, and its level start holds the server up for as long as it takes.
        std::vector<std::string> all = {BinPath("ashgrove"), "-homepath", home, "-set", "logs.suppression.enabled", "0", "-set",
                                        "r_fullscreen", "0", "-set", "r_mode", "0", "-set", "r_lazyShaders", "2"};
        all.insert(all.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // Ended with the test even when the test dies without its teardown.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("ALSOFT_DRIVERS", "null", 1);
            std::vector<char*> argv;
            for (std::string& arg : all) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
    }
    ~EngineProcess() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Waits until the output holds the text; false when the engine ends or the time-out passes first.
    bool WaitFor(const std::string& text, int timeoutMsec) const {
        for (int waited = 0; waited < timeoutMsec && Running(); waited += 200) {
            if (Output().find(text) != std::string::npos) return true;
            usleep(200000);
        }
        return Output().find(text) != std::string::npos;
    }
    // Waits until the engine's own player has entered its level: the level start (renderer, audio and
    // module on the map's paks) keeps the server from answering for a while.
    bool WaitForLevel(int timeoutMsec = 90000) const { return WaitFor("entered the game", timeoutMsec); }
    std::string Output() const {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string logFile;
    pid_t pid = -1;
};

} // namespace TestSupport
