/*
 * Converts cvar values between text and the built-in types. Typed cvars pass incoming text through
 * the parsers, and their defaults and typed sets through the serialisers. Each parser writes its
 * result only after accepting the text, so a refusal leaves the caller's variable unchanged.
 */
#include "framework/Cvar.h"

#include <cerrno>
#include <cstdlib>

namespace Cvar {

std::optional<bool> ParseBool(Str::StringRef text) {
    for (const char* yes : {"1", "on", "yes", "true", "enable"}) {
        if (text == yes) return true;
    }
    for (const char* no : {"0", "off", "no", "false", "disable"}) {
        if (text == no) return false;
    }
    // An unknown word is kept apart from false, so callers can refuse it.
    return std::nullopt;
}

bool ParseCvarValue(Str::StringRef text, bool& out) {
    std::optional<bool> parsed = ParseBool(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

bool ParseCvarValue(Str::StringRef text, int& out) {
    std::optional<int> parsed = Str::ParseInt(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

bool ParseCvarValue(Str::StringRef text, float& out) {
    std::optional<float> parsed = Str::ParseFloat(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
}

// Leading decimal digits (no sign, no space); trailing characters are ignored, overflow refused.
bool ParseCvarValue(Str::StringRef text, unsigned long& out) {
    // strtoul would itself skip spaces and accept a sign, turning "-1" into a huge number.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    std::string copy(text);
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    unsigned long value = std::strtoul(copy.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = value;
    return true;
}

bool ParseCvarValue(Str::StringRef text, std::string& out) {
    out = std::string(text);
    return true;
}

std::string SerializeCvarValue(bool value) {
    return value ? "on" : "off";
}

std::string SerializeCvarValue(int value) {
    return Str::Sprintf("%d", value);
}

std::string SerializeCvarValue(float value) {
    // Seven significant digits print 0.1f as "0.1" rather than "0.100000001".
    return Str::Sprintf("%.7g", value);
}

std::string SerializeCvarValue(unsigned long value) {
    return Str::Sprintf("%lu", value);
}

std::string SerializeCvarValue(const std::string& value) {
    return value;
}

namespace detail {
void DeserializeFailure(const std::string& name, const std::string& value) {
    // The header declares this function noreturn, so Sys::Error must not come back.
    Sys::Error("Failed to deserialize cvar %s with value: %s", name, value);
}
} // namespace detail

} // namespace Cvar
