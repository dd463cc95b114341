// Steps the client's process tests take with an engine they drive through its console.
#pragma once

#include <chrono>
#include <string>

#include "Deadline.h"
#include "EngineSession.h"

namespace TestSupport {

// Asks again and again until an answer holds the text: for a state the engine reaches in its own time
// (a level going active). Each question waits a moment for its answer before the next goes out.
inline bool AskUntil(EngineSession& engine, const std::string& command, const std::string& text,
                     std::chrono::milliseconds base = std::chrono::seconds(120)) {
    auto deadline = std::chrono::steady_clock::now() + Scaled(base);
    while (std::chrono::steady_clock::now() < deadline && engine.Running()) {
        size_t mark = engine.Mark();
        engine.Send(command);
        if (engine.WaitFor(text, std::chrono::seconds(3), mark)) return true;
    }
    return false;
}

} // namespace TestSupport
