// The application object: what the shell (start-up, frame loop, drops, shutdown) calls in the program.
#pragma once

#include <string>
#include <string_view>

#include "framework/CommandSystem.h"

namespace Application {

struct Traits {
    bool isClient = false;
    bool isTTYClient = false;
    std::string defaultHomepath;
    // Appended to the names of the lock, history and single-instance files.
    std::string uniqueHomepathSuffix;
    bool useCurses = false;
    // The usage text mentions the connect URI.
    bool supportsUri = false;
};

class Application {
public:
    virtual ~Application() = default;

    virtual void LoadInitialConfig(bool resetConfig);
    virtual void Initialize();
    // One main-loop iteration; the base keeps the average frame rate.
    virtual void Frame();
    virtual void OnDrop(bool error, std::string_view message);
    virtual void Shutdown(bool error, std::string_view message);
    virtual void OnUnhandledCommand(const Cmd::Args& args);

    const Traits& GetTraits() const { return traits; }
    float GetAverageFrameRate() const { return averageFrameRate; }

protected:
    Traits traits;

private:
    int lastFrameTime = 0;
    float averageFrameRate = 0.0f;
};

// The one application of the process, built on first use (thread-safe).
Application& GetApp();
bool IsClient();
// The client's window state (com_unfocused, com_minimized), read from where the client application registers
// it; off where it is never registered (a dedicated server).
bool WindowUnfocused();
bool WindowMinimized();
// The frame statistics switch (com_speeds, one of the common cvars); off before they are registered.
bool FrameSpeeds();

} // namespace Application
