// Shared by the terminal console files only: their cvars and the curses half of the shared entry points.
#pragma once

#include <string_view>

#include "framework/Cvar.h"

namespace Console {

extern Cvar::Cvar<bool> ansiColor;          // com_ansiColor
extern Cvar::Cvar<std::string> consoleCommand; // com_consoleCommand

} // namespace Console

// The terminal went away (hang-up, end of input or EIO on a standard input that was a terminal, or its
// reader closed the pipe of the output): the next console read asks for "quit" once, as a quit signal
// does; from then on the consoles neither read nor restore the terminal. Safe from any thread.
void CON_TerminalHungUp();
bool CON_TerminalGone();
// True when standard input, a terminal, reports a hang-up or an error.
bool CON_InputHungUp();

// False when the terminal cannot be used for curses.
bool CON_InitCurses();
void CON_ShutdownCurses();
bool CON_CursesActive();
// The log text in the curses console's log pad.
void CON_CursesLogPrint(std::string_view text);
// The curses console's terminal read.
void CON_CursesInput();
