// The terminal consoles on their own: start-up step 7, the history, and a loop that reads the terminal
// like the event loop and runs the command buffer like the frame. For the real-terminal tests.
//     console_program -homepath <dir> [-curses]
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "application/Console.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace {

class QuitCmd : public Cmd::StaticCmd {
public:
    QuitCmd() : StaticCmd("quit", Cmd::BASE, "quits the program") {}
    void Run(const Cmd::Args&) const override {
        Log::Notice("Quitting");
        CON_Shutdown();
        std::exit(0);
    }
};
QuitCmd quit;

class TestErrorCmd : public Cmd::StaticCmd {
public:
    TestErrorCmd() : StaticCmd("testError", "raises a fatal error with the message") {}
    void Run(const Cmd::Args& args) const override { Sys::Error(args.Argc() > 1 ? args.Argv(1) : "test error"); }
};
TestErrorCmd testError;

// Console input events insert their line at the front of the buffer; the lines of one pass go in last
// first so that they still run in typed order.
void QueueTypedLines(const std::vector<std::string>& lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->empty() && (line->front() == '/' || line->front() == '\\')) {
            Cmd::InsertCommandText(Str::StringRef(*line).substr(1), true, nullptr, false);
        } else {
            Cmd::InsertCommandText(CON_ConsoleCommand() + " " + *line, false, nullptr, false);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    bool useCurses = false;
    std::string home;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-curses") useCurses = true;
        else if (arg == "-homepath" && i + 1 < argc) home = argv[++i];
    }
    // A fatal error restores the terminal as the engine's shutdown does.
    Sys::SetShutdownHandler([](bool, std::string_view) { CON_Shutdown(); });
    Cmd::SetUnhandledCommandHandler([](const Cmd::Args& args) { Log::Notice("Unknown command \"%s\"", args.Argv(0)); });

    CON_Init(useCurses);
    if (!home.empty()) FS::Initialize(home, home, {});
    Console::history.Load();
    Log::Notice("console ready");
    for (;;) {
        std::vector<std::string> lines;
        CON_Input(lines);
        QueueTypedLines(lines);
        Cmd::ExecuteCommandBuffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
