/*
 * Gives the application hooks defaults, most of them empty, and keeps a smoothed frame rate that
 * an overriding Frame must call the base to maintain.
 */
#include "application/Application.h"

#include <cmath>

#include "framework/Errors.h"
#include "framework/Log.h"

namespace Application {

void Application::LoadInitialConfig(bool) {}

void Application::Initialize() {}

void Application::Frame() {
    int now = Sys::Milliseconds();
    int delta = now - lastFrameTime;
    // Without elapsed time the rate below would divide by zero.
    if (delta <= 0) {
        averageFrameRate += 0.69308275f;
    } else {
        // The instantaneous rate weighed so that an old rate loses half its weight per second.
        float seconds = static_cast<float>(delta) * 0.001f;
        // After 500 ms decay is about 0.707, so an old average of 60 becomes 42.4 + 0.293 / 0.5,
        // about 43.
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

bool IsClient() {
    const Traits& traits = GetApp().GetTraits();
    return traits.isClient || traits.isTTYClient;
}

} // namespace Application
