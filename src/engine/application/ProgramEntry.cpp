/*
 * Runs start-up once, then frames without end, and sorts escaping exceptions by where they arise.
 * A drop inside a frame is logged, handed to the application and followed by the next frame.
 * Exceptions from start-up, and what else escapes a frame or the drop handling, go to Error.
 */
#include "application/System.h"

#include <exception>
#include <typeinfo>

#include "application/Application.h"
#include "framework/Cvar.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace Sys {

namespace {

Cvar::Cvar<bool> shutdownOnDrop("common.shutdownOnDrop", "shut down engine on game drop", Cvar::TEMPORARY, false);

const char* TypeName(const std::exception& error) {
    const char* name = typeid(error).name();
    // A leading '*' is skipped: "*3Foo" gives "3Foo", while "3Foo" stays as it is.
    return *name == '*' ? name + 1 : name;
}

void HandleDrop(const DropErr& drop) {
    if (drop.error) Log::Warn(drop.message);
    else Log::Notice(drop.message);
    Application::GetApp().OnDrop(drop.error, drop.message);
    if (shutdownOnDrop.Get()) {
        Shutdown(false, "Quitting: shut down engine on game drop");
        OSExit(drop.error ? 1 : 0);
    }
}

} // namespace

void Main(int argc, char** argv) {
    try {
        Init(argc, argv);
    } catch (const DropErr& drop) {
        Error("Error during initialization: %s", drop.message);
    } catch (const std::exception& error) {
        Error("Unhandled exception (%s): %s", TypeName(error), error.what());
    } catch (...) {
        Error("Unhandled exception of unknown type");
    }

    try {
        for (;;) {
            // The inner try keeps the loop going after a drop; one thrown by HandleDrop itself
            // lands in the outer handlers.
            try {
                Application::GetApp().Frame();
            } catch (const DropErr& drop) {
                HandleDrop(drop);
            }
        }
    } catch (const DropErr& drop) {
        Error("Error during error handling: %s", drop.message);
    } catch (const std::exception& error) {
        Error("Unhandled exception (%s): %s", TypeName(error), error.what());
    } catch (...) {
        Error("Unhandled exception of unknown type");
    }
}

} // namespace Sys
