// Shared by the world benchmark's files: the main screen's frame, in the child process the parent starts.
#pragma once

namespace WorldBench {

// Starts the renderer at the benchmark's size with the base pak and draws the main screen as the client
// and the menu draw it (the black side bars, the background, the text in the character sheet), in turns
// with one textured full-screen quad and the same glyph quads drawn by plain GL calls into the same
// window. Every frame is followed by glFinish; prints "RESULT main M quad Q glyphs G" with the median
// frames. 0 on success.
int RunMainScreen(int frames);

} // namespace WorldBench
