/*
 * Finds built-in shader texts by name through a hash map made from the generated list.
 */
#include "renderer/gl/EmbeddedShaders.h"

#include <unordered_map>

namespace GLSL {

namespace {
const std::unordered_map<std::string, std::string>& EmbeddedShaderSources() {
    // Built on the first lookup and unchanged afterwards, so the pointers handed out below stay
    // valid while the program runs.
    static const std::unordered_map<std::string, std::string> sources = [] {
        std::unordered_map<std::string, std::string> map;
        for (const EmbeddedShader& shader : EmbeddedShaderList()) map.emplace(shader.name, std::string(shader.text));
        return map;
    }();
    return sources;
}
} // namespace

const std::string* LookupEmbeddedSource(std::string_view name) {
    const auto& sources = EmbeddedShaderSources();
    auto it = sources.find(std::string(name));
    return it == sources.end() ? nullptr : &it->second;
}

} // namespace GLSL
