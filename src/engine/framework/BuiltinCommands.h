// The builtin scripting commands register themselves; the application supplies the frame rate showfps prints.
#pragma once

namespace Cmd {

// The average frame rate kept by the application; showfps prints 0 until one is installed.
using FrameRateSource = float (*)();
void SetFrameRateSource(FrameRateSource source);

} // namespace Cmd
