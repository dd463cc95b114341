// The "common.breakpad" logger: crash-server start-up and module crash dumps share it, so its level
// cvar is registered once.
#pragma once

#include "framework/Log.h"

namespace Sys {

extern Log::Logger crashLogger;

} // namespace Sys
