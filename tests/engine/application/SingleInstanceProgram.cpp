// The start-up steps around the single-instance socket and the crash server, in the engine's order, and a
// loop that runs the command buffer like the frame does. For the single-instance and crash-server tests.
//     single_instance_program -homepath <dir> -libpath <dir> [-set <cvar> <value>]... [+command...]
// "ready" prints "ready <pid>"; "quit" shuts down as the engine does.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "application/Console.h"
#include "application/CrashServer.h"
#include "application/SingleInstance.h"
#include "application/System.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace {

void ShutDown(bool, std::string_view) {
    Sys::RemoveSingleInstanceFiles();
    CON_Shutdown();
}

class QuitCmd : public Cmd::StaticCmd {
public:
    QuitCmd() : StaticCmd("quit", Cmd::BASE, "quits the program") {}
    void Run(const Cmd::Args&) const override {
        Log::Notice("Quitting");
        ShutDown(false, "");
        Sys::OSExit(0);
    }
};
QuitCmd quit;

class ReadyCmd : public Cmd::StaticCmd {
public:
    ReadyCmd() : StaticCmd("ready", "prints the process id") {}
    void Run(const Cmd::Args&) const override { Print("ready %d", static_cast<int>(getpid())); }
};
ReadyCmd ready;

// This compiler's AddressSanitizer does not hold its allocator across fork: a thread still starting
// up (it allocates) when the crash server forks could leave the allocator locked in the engine. The
// engine's own start-up runs long between the two; here we wait until the quit-signal thread has
// unblocked its signals, the last thing it does before sleeping.
void WaitForQuitSignalThread() {
    const std::string self = std::to_string(getpid());
    const unsigned long long sigterm = 1ull << (SIGTERM - 1);
    for (;;) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigBlk:", 0) == 0 && !(std::stoull(line.substr(7), nullptr, 16) & sigterm)) return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void InstallCrashHandlers() {
    struct sigaction action = {};
    action.sa_handler = Sys::CrashSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP}) sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::string home;
    std::string lib;
    std::string commands;
    int i = 1;
    for (; i < argc && argv[i][0] != '+'; i++) {
        std::string arg = argv[i];
        if (arg == "-homepath" && i + 1 < argc) home = argv[++i];
        else if (arg == "-libpath" && i + 1 < argc) lib = argv[++i];
        else if (arg == "-set" && i + 2 < argc) {
            Cvar::SetValueForce(argv[i + 1], argv[i + 2]);
            i += 2;
        }
    }
    for (; i < argc; i++) {
        if (argv[i][0] == '+') commands += (commands.empty() ? "" : "\n") + std::string(argv[i] + 1);
        else commands += " " + Cmd::QuoteArgument(argv[i]);
    }

    Sys::SetShutdownHandler(ShutDown);
    InstallCrashHandlers();
    Sys::StartSignalThread();
    WaitForQuitSignalThread();
    CON_Init(false);
    FS::Initialize(home, lib, {});

    Sys::SingleInstanceCheck(commands, "");
    if (Sys::InitCrashServer()) Sys::StartSignalThread();
    Sys::StartSingletonSocketThread();

    Cmd::BufferCommandText(commands);
    for (;;) {
        Cmd::ExecuteCommandBuffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
