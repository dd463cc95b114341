// The in-game console's key catcher.
// TODO: the drawn console with its input line and scrollback is not built yet; until then opening
// it only takes the keys away from the game, and Escape closes it again.
#include "client/ClientLocal.h"
#include "client/Input.h"
#include "framework/LegacyCommands.h"

namespace CL {

void Con_ToggleConsole_f() {
    cls.keyCatchers ^= Application::KEYCATCH_CONSOLE;
}

void Con_Init() {
    Cmd_AddCommand("toggleConsole", [] {
        Con_ToggleConsole_f();
        CL_ClearKeyStates();
    });
}

void Con_KeyDown(Keyboard::Key key) {
    if (key == Keyboard::KeyNumKey(Keyboard::K_ESCAPE)) Con_ToggleConsole_f();
}

} // namespace CL
