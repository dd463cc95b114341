// Shared by the client library's own files only: the SDL input layer, and the few window-system calls
// the rest of the client makes, so SDL is called from here only.
#pragma once

#include <string>
#include <string_view>

struct SDL_Window;

namespace CL {

// Keyboard and mouse events are read and dropped while set: input piled up during a level load.
extern bool IN_levelStartInputBlocked;

// Fatal error before SDL video is up.
void IN_Init(SDL_Window* window);
void IN_Shutdown();
// Reopens the joystick with the current cvars.
void IN_Restart();
// One pass over joystick, focus and SDL events into the system event queue.
void IN_ProcessEvents();
// 0 game mouse (relative, grabbed), 1 cgame pointer, 2 free; refusals are logged and change nothing.
void IN_SetMouseMode(int mode);
int IN_GetMouseMode();
// The next pass sends the focus again (cgame start).
void IN_ResetFocus();
// A level has loaded: the focus is sent again and input piled up during the load is dropped until the
// frame loop clears the block.
void IN_LevelStart();

// Num lock as SDL's modifier state has it.
bool IN_NumLockOn();
// The clipboard's text; empty when it holds none.
std::string IN_ClipboardText();
bool IN_VideoInitialized();
// The modal fatal-error box (title "Ashgrove"), over the game window when one exists.
void IN_ShowErrorMessageBox(std::string_view message);
// SDL's own shutdown, once the renderer has closed the window.
void IN_QuitWindowSystem();
// Whether SDL's shutdown leaves the display otherwise than the process exit would: a display running
// another mode than its desktop one, or a driver without a display server to clean up after the process.
bool IN_QuitRestoresDisplay();

} // namespace CL
