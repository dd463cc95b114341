// Shared only by the command system's files: the "common.commands" logger.
#pragma once

#include "framework/Log.h"

namespace Cmd {
Log::Logger& CommandLog();
} // namespace Cmd
