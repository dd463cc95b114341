// Shared by the client library's own files only: the SDL input layer.
#pragma once

#include <SDL.h>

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

} // namespace CL
