// Shared by start-up and its tests: the command line turned into start-up settings.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Application {
struct Traits;
}

namespace Sys {

constexpr const char PRODUCT_NAME[] = "Ashgrove";
constexpr const char PRODUCT_VERSION[] = "0.54.1";

struct CmdlineArgs {
    std::string homePath;
    std::string libPath;
    std::vector<std::string> pakPaths;
    bool resetConfig = false;
    bool useCurses = false;
    // Values from "-set"; a later "-set" of the same name replaces the earlier one.
    std::unordered_map<std::string, std::string> cvars;
    // Command text to run after start-up.
    std::string commands;
};

enum class CmdlineAction { START, HELP, VERSION };

// Initial values from the traits and the running executable's directory.
CmdlineArgs DefaultCmdlineArgs(const Application::Traits& traits);
// Parses the arguments after the program name into args; warns about bad ones on the default logger.
// Stops at the first help or version option and says so.
CmdlineAction ParseCmdline(const std::vector<std::string>& arguments, CmdlineArgs& args);

// "Ashgrove 0.54.1 Linux <arch> <build date>".
std::string BuildBanner();
std::string UsageText(std::string_view programName, bool supportsUri);

} // namespace Sys
