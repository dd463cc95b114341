// Shared by the client library's own files only: key identities and names, the key store with its
// bindings, and the bindings file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/Events.h"
#include "framework/CommandSystem.h"
#include "framework/String.h"

namespace Keyboard {

enum KeyKind : int { KIND_INVALID = 0, KIND_CHARACTER = 1, KIND_KEYNUM = 2, KIND_SCANCODE = 3, KIND_RESERVED = 4 };

// Legacy key numbers the engine itself tests.
enum KeyNum : int {
    K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_BACKSPACE = 127, K_COMMAND = 128, K_UPARROW = 132,
    K_DOWNARROW = 133, K_LEFTARROW = 134, K_RIGHTARROW = 135, K_ALT = 136, K_CTRL = 137, K_SHIFT = 138,
    K_INS = 139, K_DEL = 140, K_PGDN = 141, K_PGUP = 142, K_HOME = 143, K_END = 144, K_F1 = 145,
    K_KP_ENTER = 169, K_MOUSE1 = 178, K_MWHEELDOWN = 183, K_MWHEELUP = 184, K_JOY1 = 185, K_AUX1 = 217,
    K_WINDOWS = 329, K_COMPOSE = 330, K_MODE = 331, K_MENU = 337, K_CONTROLLER_A = 340, MAX_KEYNUM = 356,
};
constexpr int MAX_SCANCODE = 511;
constexpr int NUM_TEAMS = 4;

inline bool operator==(Key a, Key b) { return a.kind == b.kind && a.id == b.id; }
struct KeyHash {
    size_t operator()(Key key) const {
        return std::hash<uint64_t>()((uint64_t(uint32_t(key.kind)) << 32) | uint32_t(key.id));
    }
};

inline Key CharacterKey(int codePoint) { return {KIND_CHARACTER, codePoint}; }
inline Key KeyNumKey(int keynum) { return {KIND_KEYNUM, keynum}; }
inline Key ScancodeKey(int scancode) { return {KIND_SCANCODE, scancode}; }
// Kinds that parsing, printing, bindings and the console keys accept.
inline bool IsBindable(Key key) { return key.kind >= KIND_CHARACTER && key.kind <= KIND_SCANCODE; }
// Kinds that the key-event and button paths accept as held keys.
inline bool IsHoldable(Key key) { return key.kind >= KIND_CHARACTER && key.kind <= KIND_RESERVED; }

// ---- names (cl_keynames.cpp) ----
// Kind 0 when the text names no key; single characters go through the current keyboard layout.
Key StringToKey(Str::StringRef text);
// The bindable name; StringToKey of it gives the key back (except "<...>" texts for unprintable keys).
std::string KeyToString(Key key);
// The bindable name, with the character the current layout types on a scancode key when it differs.
std::string KeyDisplayName(Key key);
// A named or single character, A-Z folded to lower case; 0 otherwise.
int CharacterFromName(Str::StringRef text);
std::string CharacterName(int codePoint);
// The US-layout character of a scancode, or 0.
int ScancodeToAscii(int scancode);
// The character the current layout types on a scancode, else the low byte of the US-layout one.
int KeyToCharacter(int scancode);
void CompleteKeyName(Cmd::CompletionResult& result, Str::StringRef prefix);

// ---- bindings (cl_keys.cpp) ----
struct KeyRecord {
    bool down = false;
    std::array<std::optional<std::string>, NUM_TEAMS> bindings;
};
using KeyStore = std::unordered_map<Key, KeyRecord, KeyHash>;
KeyStore& GetKeyStore();
// Creates the record on first access.
KeyRecord& GetKeyRecord(Key key);
bool IsDown(int keynum);

// Team -1 sets the default binding and clears the team ones; empty text clears. Non-bindable keys are ignored.
void SetBinding(Key key, int team, std::string text);
// The team's binding, else the default one, else nothing.
std::optional<std::string> GetBinding(Key key, int team);
// -1 for no team.
int ParseTeam(Str::StringRef text);
void CompleteTeam(Cmd::CompletionResult& result, Str::StringRef prefix);
// The cgame's team notification, kept in p_team: a change (or the first one) picks the binding team (1 to 3,
// anything else counts as 3) and runs teamconfig.cfg.
void SetTeam(int team);
int GetTeam();
// Keys of cl_consoleKeys, re-parsed only when the cvar changed.
const std::vector<Key>& GetConsoleKeys();
// cl_consoleKeys set to the quoted names of the bindable keys; others are left out.
void SetConsoleKeys(const std::vector<Key>& keys);
// For each command, the keys whose binding for the team (else the default one) equals it, ignoring
// ASCII case; one empty list per command for a team outside 0..3.
std::vector<std::vector<Key>> GetKeysForBinds(int team, const std::vector<std::string>& commands);

// The body of "keybindings.cfg": "unbindall" then the sorted bind and teambind lines.
std::string BindingsText();
void WriteBindings(int handle);

// Bind lines that arrived before SDL video was up, replayed by the frame loop.
extern std::vector<std::string> deferredBinds;
// Set by every SetBinding; the frame loop clears it and rewrites the bindings file.
extern bool bindingsModified;

// Opens the console with the line in its input field (editbind); installed by the console.
void SetEditLineHandler(void (*handler)(const std::string& line));

} // namespace Keyboard
