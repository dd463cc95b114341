#include "application/System.h"

#include <cstdio>

#include "application/Application.h"
#include "application/TTYConsole.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/LogFileTarget.h"

namespace Sys {

namespace {

class QuitCmd : public Cmd::StaticCmd {
public:
    QuitCmd() : StaticCmd("quit", Cmd::BASE, "quits the program") {}

    void Run(const Cmd::Args& args) const override {
        std::string reason = args.Join(1);
        if (reason.empty()) Log::Notice("Quitting");
        else Log::Notice("Quitting: %s", reason);
        Shutdown(false, reason);
        OSExit(0);
    }
};
QuitCmd quitRegistration;

} // namespace

void Shutdown(bool error, std::string_view message) {
    std::fflush(nullptr);
    // TODO: remove the single-instance socket, its directory and the lock file when this process owns them.
    Application::GetApp().Shutdown(error, message);
    if (PedanticShutdown()) {
        // TODO: close the engine's own legacy file handles first.
        Cvar::Shutdown();
    }
    // TODO: the curses console when it is active.
    CON_ShutdownTTY();
    if (!Log::GetLogFileTarget().Flush()) Log::Warn("Error flushing log file");
}

} // namespace Sys
