// Shared by the renderer's own files: the level's RoQ videos shown by "videoMap" stages.
#pragma once

#include "framework/Log.h"
#include "renderer/assets/cinematic/RoqDecoder.h"

struct Image;

constexpr int MAX_CINEMATICS = 32;

extern Log::Logger videoLogger;

// The scene time a video starts at is read from here (the back end's current scene time); 0 when unset.
void CIN_SetSceneClock(const int* sceneTime);

// Opens a video from the paks and returns its handle, or -1 when the level's list is full. A video
// that cannot be read or decoded still takes a handle and stays stopped (it shows "_default").
int CIN_OpenVideo(const char* name);
// Advances the video to the given scene time (ms), decoding the chunks it needs and looping at the
// end; true when it is playing and has a frame to show. Errors stop the video with a warning.
bool CIN_RunVideo(int handle, int sceneTime);
// Uploads the video's latest frame into its "_cinematic" image on the unit and returns the image;
// drops when the video has no frame.
Image* CIN_UploadCinematic(int unit, int handle);
// The video of a handle, or null.
RoqVideo* CIN_Video(int handle);
// Stops and frees every video of the level.
void R_ShutdownCinematics();
