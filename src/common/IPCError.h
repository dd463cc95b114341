// How code shared by the engine and the modules reports a broken IPC protocol.
#pragma once

#include <string>
#include <string_view>

#include "common/Sprintf.h"

namespace IPC {

// Never returns. Defined once per program: the engine makes it a drop (Sys::Drop), a module
// ends its connection. The text starts with "IPC: " or "Reader: ".
[[noreturn]] void Fail(std::string_view message);

template <typename Arg, typename... Args>
[[noreturn]] void Fail(const char* format, const Arg& arg, const Args&... args) {
    Fail(std::string_view(Str::Sprintf(format, arg, args...)));
}

// The system's text for an errno value.
std::string ErrnoText(int error);

} // namespace IPC
