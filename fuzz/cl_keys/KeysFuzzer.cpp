// Arbitrary text as key names and as the arguments of the bind commands. Input: the text; its first
// line is parsed as a key and runs after "bind ", "teambind ", "unbind " and "editbind ". (modcase is
// left out: it would run whatever command the text names.)
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/input/Keyboard.h"
#include "framework/CommandSystem.h"

namespace {

bool StartVideo() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool video = StartVideo();
    (void)video;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string firstLine = text.substr(0, text.find('\n'));

    Keyboard::Key key = Keyboard::StringToKey(firstLine);
    if (key.kind != Keyboard::KIND_INVALID) {
        // Every key a text names prints to a text naming the same key.
        Keyboard::Key back = Keyboard::StringToKey(Keyboard::KeyToString(key));
        if (!(back == key)) std::abort();
    }
    Keyboard::KeyDisplayName(key);
    Keyboard::ParseTeam(firstLine);
    Cmd::CompletionResult completion;
    Keyboard::CompleteKeyName(completion, firstLine);

    for (const char* command : {"bind ", "teambind ", "unbind ", "editbind "}) {
        Cmd::ExecuteCommand(command + firstLine);
    }
    Keyboard::BindingsText();
    Cmd::ExecuteCommand("unbindall");
    Keyboard::deferredBinds.clear();
    return 0;
}
