// Reading a GL compiler's info log into error records and printing the source with markers under
// them; both work on plain text and never touch GL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/gl/ShaderText.h"

struct CompileError {
    int32_t line = 0;
    int32_t column = -1;
    std::string token;
    std::string message;
};

namespace GLSL {

// The errors of an info log in log order, by the driver's log format. For an unknown vendor the
// result is empty and `unknownFormat` is set.
std::vector<CompileError> ParseCompileLog(GLDriverVendor vendor, std::string_view log, bool& unknownFormat);

// The source with a right-aligned line number in front of every line, numbered as GLSL does
// (first line 1, the line after "#line N" is N) and, under each line an error names, a marker line, the error message and an empty line.
std::string AnnotateSource(std::string_view source, const std::vector<CompileError>& errors);

} // namespace GLSL
