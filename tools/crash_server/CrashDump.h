// The dump file: plain text meant to be read by a person. Layout, one item per line:
//
//   Vessar crash dump, format 1
//   signal: <number> (<description>)
//   code: <si_code>
//   fault address: 0x<16 hex digits>
//   program counter: 0x<16 hex digits>
//   process: <pid>
//   thread: <tid>
//   time: <YYYY-MM-DD HH:MM:SS.nnnnnnnnn> UTC
//   executable: <path, or "unknown">
//   <blank>
//   stack (innermost first):
//     #<n> 0x<16 hex digits> <mapped file>+0x<offset in that file>   ("?" when no file maps it)
//   <blank>
//   memory maps:
//   <the engine's /proc/<pid>/maps as read, or "unavailable">
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/CrashReport.h"

namespace CrashServer {

struct Mapping {
    uint64_t start;
    uint64_t end;     // exclusive
    uint64_t offset;  // file offset of start
    std::string path; // empty for anonymous memory
};

// The lines of a /proc/<pid>/maps text that parse; others are skipped.
std::vector<Mapping> ParseMemoryMaps(std::string_view text);

// The whole dump; maps empty means they could not be read.
std::string FormatCrashDump(const CrashReport& report, std::string_view executable, std::string_view maps);

// "crash-<YYYYmmdd-HHMMSS>-<pid>" (UTC) for the report; the caller adds a number when it is taken.
std::string DumpFileStem(const CrashReport& report);

} // namespace CrashServer
