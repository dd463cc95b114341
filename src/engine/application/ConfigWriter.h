// The generated configuration files below "config" in the home path: autogen.cfg, keybindings.cfg and the
// files of "writeconfig" and "writebindings".
#pragma once

#include <string>

namespace Cvar {
// The body of autogen.cfg: one "seta" line per archived cvar, into an open legacy file handle.
void WriteArchive(int handle);
} // namespace Cvar

using configWriter_t = void (*)(int handle);

// Writes "config/<name>" through a ".tmp" file: the header line, then the writer's body. The old file is
// replaced only when everything was written; false (and the old file kept) otherwise, after the file
// layer's notice.
bool Com_WriteConfigToFile(const char* name, configWriter_t writer);
// The same without the notice: its text is put in failure.
bool Com_WriteConfigToFile(const char* name, configWriter_t writer, std::string& failure);

// When the autosave tries a file again after a failed write (a plain file named "config", a full disk):
// at most every RETRY_INTERVAL milliseconds, and the failure is reported once until a write succeeds.
class AutosaveRetry {
public:
    static constexpr int RETRY_INTERVAL = 10000;
    // True when a write may be tried at now (milliseconds).
    bool MayTry(int now) const;
    // Records the result of a write tried at now; true when its failure is the one to report.
    bool Record(bool written, int now);

private:
    bool failed = false;
    int failedAt = 0;
};
// Keyboard bindings through the installed client.
void Com_WriteBindings(int handle);
// Registers "writeconfig" and "writebindings".
void Com_AddConfigCommands();
