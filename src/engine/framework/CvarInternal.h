// Shared only by the cvar registry and the cvar commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/CommandSystem.h"

namespace Cvar {

// SetValue for a value the caller keeps, such as a command's argument: no copy on the way in.
void SetValueText(const std::string& name, Str::StringRef value);

// The one command bound to every cvar name.
const Cmd::CmdBase& GetCvarCommand();

// What the commands show of a record.
struct CvarInfo {
    std::string name;
    int flags;
    std::string description;
    std::string resetValue;
};
std::optional<CvarInfo> GetCvarInfo(const std::string& name);
// Every record, in registry order.
std::vector<CvarInfo> GetCvarInfos();

} // namespace Cvar
