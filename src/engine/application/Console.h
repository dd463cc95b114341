// The terminal consoles as start-up, the event loop and shutdown use them; the line editor and the
// shared history are in ConsoleField.h and ConsoleHistory.h.
#pragma once

#include <string>
#include <vector>

#include "application/ConsoleField.h"
#include "application/ConsoleHistory.h"

// At start-up, after the UTF-8 locale is set: with useCurses, ignores SIGTTIN and SIGTTOU and starts the curses console when standard
// input and output are terminals (and curses can drive the terminal); the TTY console otherwise, which falls
// back to line mode by itself.
void CON_Init(bool useCurses);
// Shutdown: restores the terminal (curses when active, else the TTY console). Safe to call more than once.
void CON_Shutdown();
// The event loop's terminal read, each time its queue runs empty (main thread). The curses and TTY consoles
// edit and run their own line; in line mode each complete line read is appended to lines, in typed order,
// to become one Sys::ConsoleInputEvent each. Those events insert their line at the front of the command
// buffer, so the lines of one event-loop pass must be inserted last first to run in typed order.
void CON_Input(std::vector<std::string>& lines);
// The value of com_consoleCommand, put before a typed line that does not begin with '/' or '\'.
std::string CON_ConsoleCommand();
