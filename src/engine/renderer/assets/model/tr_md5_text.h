// Shared by the MD5 mesh and animation readers only: the token cursor over an MD5 text, with the
// keyword checks both formats make and counts bounded by what the text can hold.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"

class Md5Text {
public:
    // prefix names the reader in messages ("R_LoadMD5", "RE_RegisterAnimation").
    Md5Text(const char* text, const char* name_, const char* prefix_)
        : cursor(text), length(std::strlen(text)), name(name_), prefix(prefix_) {}

    const char* Next() { return COM_ParseExt(&cursor, true); }
    int Int() { return int(std::strtol(Next(), nullptr, 10)); }
    float Float() { return std::strtof(Next(), nullptr); }

    // The next token must be the keyword (case-insensitive); otherwise the expected-keyword warning.
    bool Expect(const char* keyword) {
        const char* token = Next();
        if (!Br_stricmp(token, keyword)) return true;
        Log::Warn("%s: expected '%s' found '%s' in model '%s'", prefix, keyword, token, name);
        return false;
    }
    // "( a b ... )" of count floats.
    bool Vector(float* out, int count) {
        if (!Expect("(")) return false;
        for (int i = 0; i < count; i++) out[i] = Float();
        return Expect(")");
    }
    // A count read from the file is at most what the rest of the text could describe, so nothing is
    // allocated for entries that cannot follow.
    bool Plausible(long long count, int bytesPerEntry) const {
        return count >= 0 && count <= static_cast<long long>(length / size_t(bytesPerEntry)) + 1;
    }

private:
    const char* cursor;
    size_t length;
    const char* name;
    const char* prefix;
};

// The w of a unit quaternion from x, y, z, negative by the format's convention (0 when they exceed 1).
inline float Md5QuaternionW(float x, float y, float z) {
    float t = 1.0f - x * x - y * y - z * z;
    return t < 0.0f ? 0.0f : -std::sqrt(t);
}
