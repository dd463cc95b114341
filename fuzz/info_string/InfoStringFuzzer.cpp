// Info strings from the network: lookups, edits, map conversions and printing of any bytes.
// The input is split at NUL bytes into the info string, a key and a value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "framework/Errors.h"
#include "framework/InfoString.h"

namespace {

void Edit(const std::string& s, const char* key, const char* value, bool big) {
    const std::size_t limit = big ? BIG_INFO_STRING : MAX_INFO_STRING;
    std::vector<char> buffer(limit, '\0');
    std::memcpy(buffer.data(), s.data(), std::min(s.size(), limit - 1));
    try {
        Info_SetValueForKey(buffer.data(), key, value, big);
    } catch (const Sys::DropErr&) {
        return;
    }
    FuzzSupport::Check(strnlen(buffer.data(), limit) < limit);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int i = 0; i < 2; i++) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos) break;
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(input.substr(start));
    parts.resize(3);
    const std::string& s = parts[0];
    const char* key = parts[1].c_str();
    const char* value = parts[2].c_str();

    try {
        Info_ValueForKey(s.c_str(), key);
    } catch (const Sys::DropErr&) {
    }
    Edit(s, key, value, false);
    Edit(s, key, value, true);
    Edit(s, key, nullptr, false);

    // Pairs read from a string hold no backslash, so only empty values are lost on the way back.
    InfoMap map = InfoStringToMap(s);
    InfoMap back = InfoStringToMap(InfoMapToString(map));
    std::erase_if(map, [](const auto& pair) { return pair.second.empty(); });
    FuzzSupport::Check(back == map);

    if (s.size() < BIG_INFO_STRING) Info_Print(s.c_str());
    return 0;
}
