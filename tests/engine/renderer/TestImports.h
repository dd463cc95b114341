// Shared by the renderer's GL tests and benchmarks: the import table filled with the framework's
// services (the file-system and capture slots stay empty; the core does not call them).
#pragma once

#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "renderer/Renderer.h"

namespace RendererTest {

inline RendererImports Imports() {
    RendererImports imports{};
    imports.Milliseconds = Sys::Milliseconds;
    imports.Hunk_Alloc = Hunk_Alloc;
    imports.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    imports.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    imports.Cmd_AddCommand = Cmd_AddCommand;
    imports.Cmd_RemoveCommand = Cmd_RemoveCommand;
    imports.Cmd_Argc = Cmd_ArgCount;
    imports.Cmd_Argv = Cmd_Argument;
    imports.Cmd_QuoteString = Cmd_QuoteString;
    return imports;
}

} // namespace RendererTest
