// Shared by the world benchmark's files: our renderer alone, in the child process the parent starts.
#pragma once

#include <string>

#include "WorldBenchRun.h"

namespace WorldBench {

// Starts the renderer with the setting's cvars (its program cache below cacheDir), loads the map, draws
// one frame and then the given number from the eye, each followed by glFinish, and prints the RESULT
// line with the median frame. 0 on success.
int RunRenderer(const std::string& map, const Eye& eye, const Setting& setting, const std::string& cacheDir, int frames);

} // namespace WorldBench
