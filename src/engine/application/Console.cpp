#include "application/Console.h"

#include <csignal>

#include <unistd.h>

#include "application/ConsoleLocal.h"
#include "application/TTYConsole.h"

void CON_Init(bool useCurses) {
    if (useCurses) {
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
}

std::string CON_ConsoleCommand() {
    return Console::consoleCommand.Get();
}
