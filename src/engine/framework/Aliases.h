// Aliases: user-named command text that runs as a command of its own name.
#pragma once

#include "framework/CommandSystem.h"

namespace Cmd {

// Alias names starting with prefix (ASCII case ignored), in alias-map order, without descriptions.
CompletionResult CompleteAliasNames(Str::StringRef prefix);

} // namespace Cmd
