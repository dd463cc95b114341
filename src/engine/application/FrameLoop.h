// One iteration of the engine's main loop, and the frame state the rest of the application sets or reads.
#pragma once

// Runs one frame; a drop leaves it for the main loop.
void Com_Frame();
// The frame after the limiter's wait (commands, server, events, delayed commands, client, statistics), with
// the frame's start time and the milliseconds the limiter measured. Com_Frame ends with it.
void Com_FrameAfterLimiter(int frameStart, int elapsed);
// Writes autogen.cfg and keybindings.cfg when archived cvars or bindings changed since the last write, now
// being the current milliseconds. A failed write keeps its change bit and is tried again after
// AutosaveRetry's interval, or at once with final (the save at shutdown); its failure is reported once
// until a write succeeds. Does nothing before initialisation completed.
void Com_AutosaveConfig(int now, bool final = false);
// Once the window system is up, appends the bind lines that arrived before it to the command buffer.
void Com_ReplayDeferredBinds();

// Set once by the application's initialisation; gates the autosave.
void Com_SetInitComplete();
// The frame clock: "now" of the current frame, first stored by the initialisation.
void Com_SetFrameTime(int msec);
int Com_FrameTime();
