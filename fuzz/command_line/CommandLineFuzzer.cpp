// Any argument vector (the input's NUL-separated pieces) parsed as the program's command line.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "application/Application.h"
#include "application/CommandLine.h"

// Cuts the input into arguments at NUL bytes and parses them over the default settings. No result
// is checked, so only a crash or a sanitizer report counts as a failure.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::vector<std::string> arguments;
    std::string piece;
    for (size_t i = 0; i < size; i++) {
        if (data[i] != '\0') {
            piece += static_cast<char>(data[i]);
            continue;
        }
        // Pushed even when empty: "a", NUL, NUL, "b" gives "a", "" and "b".
        arguments.push_back(piece);
        piece.clear();
    }
    if (!piece.empty()) arguments.push_back(piece);

    Application::Traits traits;
    traits.defaultHomepath = "/home/fuzz/.local/share/ashgrove";
    Sys::CmdlineArgs args = Sys::DefaultCmdlineArgs(traits);
    Sys::ParseCmdline(arguments, args);
    return 0;
}
