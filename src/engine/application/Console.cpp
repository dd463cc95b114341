/*
 * Chooses between the curses and TTY consoles and passes input and shutdown to the active one. A
 * lost terminal is recorded in an atomic flag, which CON_Input later turns into a single "quit"
 * command.
 */
#include "application/Console.h"

#include <atomic>
#include <csignal>

#include <poll.h>
#include <unistd.h>

#include "application/ConsoleLocal.h"
#include "application/TTYConsole.h"
#include "framework/CommandSystem.h"

namespace {

std::atomic<bool> terminalGone{false};
bool quitAsked = false;

} // namespace

void CON_TerminalHungUp() {
    terminalGone.store(true);
}

bool CON_TerminalGone() {
    return terminalGone.load();
}

bool CON_InputHungUp() {
    // A zero timeout makes this a check that does not wait. poll reports the three error
    // conditions even though only POLLIN is requested.
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CON_Init(bool useCurses) {
    if (useCurses) {
        // Otherwise a background process could be stopped when it uses the terminal.
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTTOU, SIG_IGN);
        if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && CON_InitCurses()) return;
    }
    CON_InitTTY();
}

void CON_Shutdown() {
    if (CON_CursesActive()) CON_ShutdownCurses();
    else CON_ShutdownTTY();
}

void CON_Input(std::vector<std::string>& lines) {
    if (CON_CursesActive()) CON_CursesInput();
    else CON_TTYInput(lines);
    // Asked here, on the main thread: a hang-up seen while writing comes with the console's lock held.
    if (CON_TerminalGone() && !quitAsked) {
        quitAsked = true;
        Cmd::BufferCommandText("quit");
    }
}

std::string CON_ConsoleCommand() {
    return Console::consoleCommand.Get();
}
