// Checks one message received from the engine before anything of it is trusted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/CrashReport.h"

namespace CrashServer {

// The report when data holds exactly one well-formed CrashReport; otherwise none, with the reason in error.
std::optional<CrashReport> ReadCrashReport(const void* data, std::size_t size, std::string& error);

} // namespace CrashServer
