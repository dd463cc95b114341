#include "application/Application.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace Application {

void Application::LoadInitialConfig(bool) {}

void Application::Initialize() {}

void Application::Frame() {
    int now = Sys::Milliseconds();
    int delta = now - lastFrameTime;
    if (delta <= 0) {
        averageFrameRate += 0.69308275f;
    } else {
        // The instantaneous rate weighed so that an old rate loses half its weight per second.
        float seconds = delta * 0.001f;
        float decay = std::exp2(-seconds);
        averageFrameRate = decay * averageFrameRate + (1.0f - decay) / seconds;
    }
    lastFrameTime = now;
}

void Application::OnDrop(bool, std::string_view) {}

void Application::Shutdown(bool, std::string_view) {}

void Application::OnUnhandledCommand(const Cmd::Args& args) {
    Log::Notice("Unknown command '%s'", args.Argc() ? args.Argv(0) : std::string());
}

namespace {

std::string DefaultHomepath() {
    const char* xdgDataHome = std::getenv("XDG_DATA_HOME");
    if (xdgDataHome && *xdgDataHome) return FS::Path::Build(xdgDataHome, "ashgrove");
    const char* home = std::getenv("HOME");
    if (home && *home) return FS::Path::Build(FS::Path::Build(FS::Path::Build(home, ".local"), "share"), "ashgrove");
    return "";
}

// Stands in for the graphical client until it exists: a console-only program that is never connected.
class ClientApplication : public Application {
public:
    ClientApplication() {
        traits.isClient = true;
        traits.defaultHomepath = DefaultHomepath();
        traits.supportsUri = true;
    }

    // TODO: base paks, "setkeydata" and the configuration scripts come with the file system wiring.
    void LoadInitialConfig(bool) override {}

    void Initialize() override {
        Log::Notice("--- Common Initialization Complete ---");
    }

    // TODO: the full engine frame (server, client, events) replaces this command-buffer drain.
    void Frame() override {
        Cmd::ExecuteCommandBuffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Application::Frame();
    }

    void OnUnhandledCommand(const Cmd::Args& args) override {
        std::string name = args.Argc() ? args.Argv(0) : std::string();
        // Release halves of button commands are ignored silently.
        if (!name.empty() && name[0] == '-') return;
        Log::Notice("Unknown command \"%s\"", name);
    }
};

} // namespace

Application& GetApp() {
    static ClientApplication app;
    return app;
}

bool IsClient() {
    const Traits& traits = GetApp().GetTraits();
    return traits.isClient || traits.isTTYClient;
}

} // namespace Application
