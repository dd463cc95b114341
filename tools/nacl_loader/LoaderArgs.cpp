/*
 * Walks the arguments once up to "--", filling a LoaderArgs, then takes the module and its
 * arguments from what follows. Whether the required options were given is checked only after the
 * walk, by looking for fields still at their defaults.
 */
#include "LoaderArgs.h"

#include <cstdlib>

namespace NaClLoader {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "100:FD": only descriptor 100 is the module's channel.
bool ParseChannel(const std::string& text, int& fd) {
    if (!StartsWith(text, "100:")) return false;
    // Skips "100:", so "100:7" leaves "7" to parse.
    const char* digits = text.c_str() + 4;
    if (*digits == '\0') return false;
    char* end;
    long value = std::strtol(digits, &end, 10);
    // A number too big for long comes back from strtol as its limit, so the range check refuses it
    // too. fd is left untouched on failure.
    if (*end != '\0' || value < 0 || value > 65535) return false;
    fd = static_cast<int>(value);
    return true;
}

} // namespace

std::optional<LoaderArgs> ParseLoaderArgs(const std::vector<std::string>& args, std::string& error) {
    LoaderArgs result;
    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (StartsWith(arg, "--r_debug=") || StartsWith(arg, "--reserved_at_zero=") || arg == "-e") continue;
        if (arg == "-Q") {
            result.skipQualification = true;
        } else if (arg == "-g") {
            // "-vv" adds 2; a lone "-" is too short and ends as an unknown option.
            result.debug = true;
        } else if (arg.size() >= 2 && arg[0] == '-' && arg.find_first_not_of('v', 1) == std::string::npos) {
            result.verbosity += static_cast<int>(arg.size() - 1);
        } else if (arg == "-B") {
            // Steps onto the option's value, so the loop doesn't read it as an option.
            if (++i == args.size()) {
                error = "-B needs the integrated runtime's path";
                return std::nullopt;
            }
            result.runtimePath = args[i];
        } else if (arg == "-i") {
            if (++i == args.size() || !ParseChannel(args[i], result.moduleFd)) {
                error = "-i needs 100:FD";
                return std::nullopt;
            }
        } else {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    // Either "--" never came or it was the last argument.
    if (i == args.size() || i + 1 == args.size()) {
        error = "no module given after --";
        return std::nullopt;
    }
    result.modulePath = args[i + 1];
    // With nothing after the module, i + 2 is the end and the list is empty.
    result.moduleArgs.assign(args.begin() + static_cast<long>(i) + 2, args.end());
    if (result.runtimePath.empty()) {
        error = "no integrated runtime given (-B)";
        return std::nullopt;
    }
    if (result.moduleFd < 0) {
        error = "no module channel given (-i 100:FD)";
        return std::nullopt;
    }
    return result;
}

} // namespace NaClLoader
