// Info strings: "\key\value\key\value" texts for serverinfo, systeminfo, userinfo and queries.
#pragma once

#include <map>
#include <string>
#include <string_view>

constexpr int MAX_INFO_STRING = 1024; // normal strings are shorter than this
constexpr int BIG_INFO_STRING = 8192; // big strings are shorter than this

using InfoMap = std::map<std::string, std::string>;

// Sets, replaces (the pair moves to the end) or, for a null or empty value, removes the key in s,
// a buffer of the limit's size. Refused characters and a full string give a notice; an oversize s drops.
void Info_SetValueForKey(char* s, const char* key, const char* value, bool big);
// The value of the first pair whose key matches ignoring case, or "". The result lives in one of two
// static buffers used in turn. An oversize s drops.
const char* Info_ValueForKey(const char* s, const char* key);

// Later pairs replace earlier ones; pairs with an empty key are skipped.
InfoMap InfoStringToMap(std::string_view s);
// Pairs with an empty value, or a backslash in the key or value, are left out.
std::string InfoMapToString(const InfoMap& map);

// One notice line per pair: the key padded to 20 characters, then the value.
void Info_Print(const char* s);
