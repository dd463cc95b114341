// Shared by the world benchmark's files: Irrlicht's side, built apart because its headers predate C++20.
#pragma once

#include <string>

// Loads maps/MAP.bsp from the data and textures pk3 files in dataDir with Irrlicht in full mode (the
// level geometry, the surfaces whose images are missing and every shader-script surface), draws one
// frame and then the given number from the eye (Quake axes, yaw in degrees), each followed by glFinish,
// and prints the harness's RESULT line with the median frame.
int RunIrrlicht(const std::string& dataDir, const std::string& map, const float origin[3], float yaw, int width,
                int height, int frames, double fovY);
