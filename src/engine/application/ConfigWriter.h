// The generated configuration files below "config" in the home path: autogen.cfg, keybindings.cfg and the
// files of "writeconfig" and "writebindings".
#pragma once

namespace Cvar {
// The body of autogen.cfg: one "seta" line per archived cvar, into an open legacy file handle.
void WriteArchive(int handle);
} // namespace Cvar

using configWriter_t = void (*)(int handle);

// Writes "config/<name>" through a ".tmp" file: the header line, then the writer's body. The old file is
// replaced only when everything was written; false (and the old file kept) otherwise.
bool Com_WriteConfigToFile(const char* name, configWriter_t writer);
// Keyboard bindings through the installed client.
void Com_WriteBindings(int handle);
// Registers "writeconfig" and "writebindings".
void Com_AddConfigCommands();
