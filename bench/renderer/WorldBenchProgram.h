// Shared by the world benchmark's files: the whole program, "ashgrove +devmap MAP", at the same view.
#pragma once

#include <optional>
#include <string>

#include "WorldBenchRun.h"

namespace WorldBench {

// Starts bin/ashgrove on the display with Nexuiz's data and textures as legacy paks (linked into
// pakDir), the setting's cvars, its home in homeDir and r_finish on, joins its own devmap and returns the
// median of `frames` frame times ("all" of com_speeds) once the player is in the level; nothing when
// the program did not get there.
std::optional<double> RunProgram(const std::string& map, const Setting& setting, const std::string& display,
                                 const std::string& homeDir, const std::string& pakDir, int frames);

} // namespace WorldBench
