// Shared by the process tests of this folder: reading what the engine printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace EngineOutput {

// The output after the "cmdline:" line, which repeats the arguments.
inline std::string AfterCmdline(const std::string& text) {
    std::size_t cmdline = text.find("cmdline:");
    if (cmdline == std::string::npos) return text;
    std::size_t end = text.find('\n', cmdline);
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

inline bool Contains(const std::string& text, const std::string& part) {
    return AfterCmdline(text).find(part) != std::string::npos;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

inline int CountLinesStartingWith(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : Lines(AfterCmdline(text))) count += line.rfind(prefix, 0) == 0;
    return count;
}

} // namespace EngineOutput
