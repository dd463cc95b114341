// Shared by the world benchmark's two files: Irrlicht's side, built apart because its headers predate C++20.
#pragma once

#include <string>

// Loads maps/MAP.bsp from the pk3 files in dataDir with Irrlicht, draws one frame and then the given
// number from the spawn view (Quake axes, yaw in degrees) and prints the harness's RESULT line.
int RunIrrlicht(const std::string& dataDir, const std::string& map, const float origin[3], float yaw, int width,
                int height, int frames, double fovY);
