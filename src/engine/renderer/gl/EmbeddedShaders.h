// The built-in GLSL table, generated at build time from the files of shaders/ (EmbedShaders.cmake).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace GLSL {

struct EmbeddedShader {
    const char* name;
    std::string_view text;
};

// Every built-in file, sorted by name; texts have LF line ends.
const std::vector<EmbeddedShader>& EmbeddedShaderList();

// The built-in text of a file such as "generic_vp.glsl" (names are case-sensitive), or null.
const std::string* LookupEmbeddedSource(std::string_view name);

} // namespace GLSL
