// Arbitrary command text through the command buffer: the builtin commands' argument handling (math, if,
// cycle, toggle, delay, concat, random, ...), alias expansion and vstr, with their loop guards.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/CommandSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    // The one builtin whose purpose is to crash the program.
    static bool ready = [] {
        Cmd::RemoveCommand("injectFault");
        return true;
    }();
    (void)ready;

    Cmd::BufferCommandText(std::string(reinterpret_cast<const char*>(data), size));
    Cmd::ExecuteCommandBuffer();
    Cmd::ExecuteCommand("undelayAll");
    Cmd::ExecuteCommand("clearAliases");
    return 0;
}
