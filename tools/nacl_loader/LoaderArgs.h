// The command line the engine gives the Native Client loader:
//   [--r_debug=0x...] [--reserved_at_zero=0x...] [-Q] [-g] [-v...] -B IRT -e -i 100:FD -- MODULE ARGS...
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace NaClLoader {

struct LoaderArgs {
    std::string runtimePath;             // -B
    int moduleFd = -1;                   // the FD of "-i 100:FD"
    std::string modulePath;              // the first argument after "--"
    std::vector<std::string> moduleArgs; // the rest
    int verbosity = 0;                   // number of "v" letters
    bool debug = false;                  // -g
    bool skipQualification = false;      // -Q
};

// The parsed command line, or none with the reason in error.
std::optional<LoaderArgs> ParseLoaderArgs(const std::vector<std::string>& args, std::string& error);

} // namespace NaClLoader
