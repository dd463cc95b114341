// printf-style formatting with fmt's rules. The formatter is compiled once (Sprintf.cpp): a caller
// parses fmt's core header only and instantiates nothing but the argument list.
#pragma once

#include <string>

#include <fmt/core.h>

namespace Str {

std::string VSprintf(fmt::string_view format, fmt::format_args args);

// The text fmt::sprintf(format, args...) makes.
template <typename... Args> std::string Sprintf(fmt::string_view format, const Args&... args) {
    // A type with a formatter of its own could only be formatted through printf's context.
    static_assert(((fmt::detail::mapped_type_constant<Args, fmt::format_context>::value != fmt::detail::type::custom_type) && ...),
                  "Str::Sprintf takes numbers, characters, strings and pointers");
    return VSprintf(format, fmt::make_format_args(args...));
}

} // namespace Str
