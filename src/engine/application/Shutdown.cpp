/*
 * Holds the quit command and the teardown it runs. The command logs its reason, calls Shutdown and
 * then ends the process itself, because Shutdown returns to its caller.
 */
#include "application/System.h"

#include <cstdio>

#include "application/Application.h"
#include "application/Console.h"
#include "application/SingleInstance.h"
#include "filesystem/FileSystem.h"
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
    // A null stream flushes every open output stream, before any later step can fail.
    std::fflush(nullptr);
    RemoveSingleInstanceFiles();
    Application::GetApp().Shutdown(error, message);
    if (PedanticShutdown()) {
        FS_CloseAllOwnerHandles(0);
        Cvar::Shutdown();
    }
    CON_Shutdown();
    // Flushed last, so that messages logged by the steps above are written too.
    if (!Log::GetLogFileTarget().Flush()) Log::Warn("Error flushing log file");
}

} // namespace Sys
