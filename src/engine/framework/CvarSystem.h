// The cvar registry: one record per name, the set rules every value goes through, and the legacy flat view.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "framework/CommandSystem.h"

namespace Cvar {

enum CvarFlags : int {
    ARCHIVE = 0x1,
    USERINFO = 0x2,
    SERVERINFO = 0x4,
    SYSTEMINFO = 0x8,
    INIT = 0x10,
    LATCH = 0x20,
    ROM = 0x40,
    USER_CREATED = 0x80,
    TEMPORARY = 0x100,
    CHEAT = 0x200,
    ARCHIVED = 0x4000,
    PROXY_LATCH = 0x8000,
};

// Result of a typed object's check of a value text: the full description on success, the reason on failure.
struct ChangeResult {
    bool success;
    std::string description;
};

// Base of every object the registry consults about new values (typed cvars, module proxies).
class CvarProxy {
public:
    CvarProxy(std::string name, int flags, std::string defaultValue);
    // Detaches the object from its record, so the registry never calls a destroyed object.
    virtual ~CvarProxy();
    CvarProxy(const CvarProxy&) = delete;
    CvarProxy& operator=(const CvarProxy&) = delete;

    // Parses, validates and stores a new value text; called by the registry on the main thread.
    virtual ChangeResult OnValueChanged(Str::StringRef newValue) = 0;

    // Sets the value through the registry's rules (Cvar::SetValue with this object's name).
    void SetValue(std::string value);

    const std::string& Name() const { return name; }
    int Flags() const { return flags; }
    const std::string& DefaultValue() const { return defaultValue; }

protected:
    // Registers this object under its name; false leaves it working on its own with its default.
    bool Register(std::string description);

    std::string name;
    int flags;
    std::string defaultValue;
};

// Changes of legacy views and flag changes OR their flags in here; readers clear the bits they handled.
extern std::atomic<int> modifiedFlags;
// The cheat switch; written only through SetCheatsAllowed.
extern std::atomic<bool> cheatsAllowed;

// Registers (or adopts) a name, with a typed object or without one (null: legacy registration).
bool Register(CvarProxy* proxy, const std::string& name, std::string description, int flags, const std::string& defaultValue);
// The one set operation: protection, archiving, latching and validation rules.
void InternalSetValue(const std::string& name, std::string value, bool force, bool warnForce);
void SetValue(const std::string& name, std::string value);
// Forced set meant for ROM and INIT cvars (warns for other cvars, still refuses cheat-protected ones).
void SetValueForce(const std::string& name, std::string value);
// A copy of the value; the empty text when there is no record. Safe from any thread.
std::string GetValue(const std::string& name);
// False when there is no record of that name.
bool AddFlags(const std::string& name, int flags);
bool ClearFlags(const std::string& name, int flags);
// Detaches the typed object; the value, the command and the other flags stay.
void Unregister(const std::string& name);
// Marks a registered typed cvar PROXY_LATCH and puts its pending value in force.
void Latch(CvarProxy& proxy);
void SetCheatsAllowed(bool allowed);
// Info string of every cvar having any bit of mask; the buffer is overwritten by the next call.
const char* BuildInfoString(int mask, bool big);
// One "seta" line per archived, non-temporary cvar.
std::string GetArchiveText();
// (name, description) of every cvar starting with prefix, sorted and folded for completion.
Cmd::CompletionResult CompleteName(Str::StringRef prefix);
// Completer of commands whose first argument is a cvar name.
Cmd::CompletionResult CompleteCvarNameArg(int argNum, const Cmd::Args& args, Str::StringRef prefix);
// Letters, digits, "_" and "." only; the empty name passes.
bool IsValidName(Str::StringRef name);

// Frees every record (pedantic shutdown only); nothing may read cvars afterwards.
void Shutdown();

} // namespace Cvar

// The flat view of a cvar for older code; pointers stay valid until shutdown.
struct legacyCvar_t {
    char* name = nullptr;
    char* text = nullptr;
    char* resetText = nullptr;
    char* latchedText = nullptr;
    int flags = 0;
    bool modified = false;
    float floatValue = 0.0f;
    int intValue = 0;
};

namespace Cvar {
legacyCvar_t* FindLegacyCvar(const std::string& name);
} // namespace Cvar

// Calls of older code; names are looked up ignoring letter case.
legacyCvar_t* Cvar_Get(const char* name, const char* defaultValue, int flags);
void Cvar_Set(const char* name, const char* value);
void Cvar_SetValue(const char* name, float value);
void Cvar_Reset(const char* name);
legacyCvar_t* Cvar_Find(const char* name);
const char* Cvar_GetString(const char* name);
float Cvar_GetFloat(const char* name);
