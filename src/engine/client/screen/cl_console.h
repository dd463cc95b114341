// Shared by the client library's own files only: the graphical console's state, filled by its intake and
// key handling (cl_console.cpp) and read by its drawing (cl_console_draw.cpp).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "application/ConsoleField.h"
#include "client/cl_cvars.h"
#include "client/input/Keyboard.h"
#include "framework/Log.h"

namespace CL {

// Pixel layout of the console window, recomputed before every drawing.
struct ConsoleLayout {
    int borderWidth = 0;
    int hBorder = 0, vBorder = 0;
    int hMargin = 0, vMargin = 0;
    int hPadding = 0, vPadding = 0, vPaddingMin3 = 0;
    float alpha = 1;
    int height = 0;
};

struct console_t {
    bool initialized = false;
    std::vector<std::string> lines;  // display lines with their colour codes; never trimmed
    int markerLine = 0;              // last line while the console was last fully closed
    int scroll = -1;                 // line shown at the bottom of the view
    float scrollPos = -1;            // follows scroll smoothly
    int width = -1;                  // display-line width in characters
    int pageLines = 0;
    ConsoleLayout layout;
    float fraction = 0;  // how far the console is open
    bool opened = false;
    bool overstrike = false;
    Console::Field field;
};
extern console_t con;

// Log lines from any thread, taken over by the console once per frame.
class GraphicalTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>& lines) override;
    std::vector<std::string> TakeQueue();
    // The main thread's view of what Process needs, refreshed every frame.
    void SetState(int windowWidth, bool noPrint);

private:
    std::mutex mutex;
    std::vector<std::string> queue;
    std::atomic<int> windowWidth{0};
    std::atomic<bool> noPrint{false};
};
GraphicalTarget& Con_Target();

// ---- intake and wrapping (cl_console.cpp) ----
void Con_ScrollOnNewLine();
// One log line into display lines, broken before words at the console width.
void Con_AddLine(std::string_view text);
// Breaks the display lines again for the window's width; false while no width is known.
bool Con_Rewrap();
void Con_PageUp();
void Con_PageDown();
// A line matches a search text when the text, both folded to lower case (A-Z only), occurs in it
// with its colour codes removed.
bool Con_LineMatches(std::string_view line, std::string_view text);
// Clipboard text as the input line takes it: well-formed UTF-8 only, control characters as blanks,
// at most 1023 bytes of whole characters.
std::string Con_CleanPasteText(std::string_view text);
void Con_FieldPaste();

// ---- drawing (cl_console_draw.cpp) ----
float Con_CharWidth(int codePoint);
float Con_TextWidth(std::string_view text, int count);
int Con_LineHeight();
int Con_FontDescender();
void Con_UpdateLayout();
// The console over the frame, when it is open or still closing.
void Con_DrawConsole();

} // namespace CL
