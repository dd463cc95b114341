/*
 * Holds the one definition of the logger the header declares extern.
 */
#include "framework/CrashLogger.h"

namespace Sys {

Log::Logger crashLogger("common.breakpad");

} // namespace Sys
