// Fuzz targets see thousands of drops a second, which the engine would rightly turn into a
// fatal error; the link wraps Sys::Drop (see CMakeLists.txt) so that each one only throws.
#pragma once

#include <string>
#include <string_view>

#include "framework/Errors.h"

extern "C" [[noreturn]] void __wrap__ZN3Sys4DropESt17basic_string_viewIcSt11char_traitsIcEE(std::string_view message) {
    throw Sys::DropErr{true, std::string(message)};
}
