// A binding given on the command line outlasts the start-up: the configuration's bindings, which wait for the
// window, are in place before the command line runs.
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::EngineSession;

// The binding the engine prints for a key, read from its console.
std::string PrintedBinding(EngineSession& engine, const std::string& key) {
    size_t mark = engine.Mark();
    engine.Send("bind " + key);
    if (!engine.WaitFor(" → ", 60s, mark)) return "<no answer>";
    std::string output = engine.Output();
    size_t at = output.find(" → ", mark);
    size_t end = output.find('\n', at);
    return output.substr(at + std::strlen(" → "), end == std::string::npos ? std::string::npos : end - at - std::strlen(" → "));
}

TEST(CommandLineBindProcessTest, CommandLineBindingWinsOverTheDefaults) {
    TestSupport::TempDir home, logs;
    // One argument: on the command line every word that starts with "+" starts a command of its own.
    EngineSession engine(home.Path(), {"+bind w +left", "+echo", "command line done"}, logs / "engine.log");
    // At the start of a line: the echo, not the "cmdline:" line that quotes it.
    ASSERT_TRUE(engine.WaitFor("\ncommand line done")) << engine.Output();
    struct Case {
        const char* key;
        const char* binding;
    };
    // w is the default's "+forward" overridden; s keeps its default.
    for (const Case& c : {Case{"w", "+left"}, Case{"s", "+back"}}) {
        std::string printed = PrintedBinding(engine, c.key);
        EXPECT_NE(printed.find(c.binding), std::string::npos) << c.key << ": " << printed;
    }
    EXPECT_EQ(engine.Quit(), 0) << engine.Output();
}

} // namespace
