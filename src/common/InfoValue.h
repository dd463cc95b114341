// Reading one key of an info string ("\key\value\key\value"), as the game modules need it.
#pragma once

#include <string>

inline std::string InfoValue(const std::string& info, const std::string& key) {
    // The leading backslash is optional.
    size_t pos = !info.empty() && info[0] == '\\' ? 1 : 0;
    while (pos < info.size()) {
        size_t keyEnd = info.find('\\', pos);
        if (keyEnd == std::string::npos) return "";
        size_t valueEnd = info.find('\\', keyEnd + 1);
        if (valueEnd == std::string::npos) valueEnd = info.size();
        if (info.compare(pos, keyEnd - pos, key) == 0) return info.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        pos = valueEnd + 1;
    }
    return "";
}
