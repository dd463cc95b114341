// `#insert` expansion and line-end normalisation of an arbitrary source table: the input is split
// at NUL bytes into a main text and up to three library files named "a", "b" and "c".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "renderer/gl/ShaderText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 4) {
        std::size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::map<std::string, std::string> files;
    const char* names[] = {"a.glsl", "b.glsl", "c.glsl"};
    for (std::size_t i = 1; i < parts.size(); ++i) files[names[i - 1]] = parts[i];

    std::string text = parts[0];
    std::size_t pairs = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++pairs;
    std::size_t before = text.size();
    GLSL::NormalizeLineEnds(text);
    FuzzSupport::Check(text.size() == before - pairs);
    auto load = [&](const std::string& name) {
        auto it = files.find(name);
        if (it == files.end()) throw ShaderException("No shader found for shader: " + name);
        return it->second;
    };
    try {
        std::string expanded = GLSL::ExpandIncludes(text, 3, load, "main.glsl");
        FuzzSupport::Check(text.empty() || (!expanded.empty() && expanded.back() == '\n'));
    } catch (const ShaderException&) {
    }
    return 0;
}
