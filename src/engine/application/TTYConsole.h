// The TTY console: log lines on standard error with ANSI colours and a "]" edit line kept at the bottom,
// or line mode when the terminal cannot be used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/Log.h"

namespace Log {

// Slot 1 (TTY_CONSOLE): each line and "\n" through CON_Print; never keeps lines.
class TTYTarget : public Target {
public:
    bool Process(const std::vector<Event>& lines) override;
};

} // namespace Log

// Raw mode without echo when standard input, output and error are terminals and TERM is not "raw" or
// "dumb"; line mode otherwise. Restarted on SIGCONT.
void CON_InitTTY();
// Restores the terminal attributes and blocking standard input.
void CON_ShutdownTTY();
// Writes one piece of log text on the active console (curses, TTY or line mode).
void CON_Print(std::string_view text);
// Writes to standard output; a failure is reported to the other log targets only.
void CON_WriteTTY(std::string_view text);
// Remove and redraw the edit line, nested.
void CON_HideTTYInput();
void CON_ShowTTYInput();
// Colour-coded text on standard error with ANSI escapes.
void CON_AnsiColorPrint(std::string_view text);
// The TTY console's terminal read: one byte in raw mode, or the complete lines read in line mode.
void CON_TTYInput(std::vector<std::string>& lines);
