// The flat cvar calls of older code, on top of the registry.
#include <climits>
#include <cmath>

#include "common/Sprintf.h"
#include "framework/CvarSystem.h"

// Registering comes before the lookup so that a name not seen before can be found too; a null
// default registers empty text.
legacyCvar_t* Cvar_Get(const char* name, const char* defaultValue, int flags) {
    if (!name) return nullptr;
    Cvar::Register(nullptr, name, "--", flags, defaultValue ? defaultValue : "");
    return Cvar_Find(name);
}

void Cvar_Set(const char* name, const char* value) {
    if (!name) return;
    // A null value means reset. Cvar_Reset calls back with text that is not null, so the two
    // functions cannot loop.
    if (!value) {
        Cvar_Reset(name);
        return;
    }
    Cvar::InternalSetValue(name, value, true, false);
}

void Cvar_SetValue(const char* name, float value) {
    // Whole numbers are written without decimals: 3.0 gives "3", 0.5 gives "0.500000". The finite
    // and range tests must precede the cast, because converting NaN or a value outside int is
    // undefined.
    bool integral = std::isfinite(value) && value >= static_cast<float>(INT_MIN) && value < 2147483648.0f &&
                    static_cast<float>(static_cast<int>(value)) == value;
    Cvar_Set(name, integral ? Str::Sprintf("%i", static_cast<int>(value)).c_str() : Str::Sprintf("%f", value).c_str());
}

void Cvar_Reset(const char* name) {
    legacyCvar_t* cvar = Cvar_Find(name);
    if (!cvar) return;
    // Copied so that the text stays valid whatever the set call does to the record.
    const std::string resetText = cvar->resetText ? cvar->resetText : "";
    Cvar_Set(name, resetText.c_str());
}

legacyCvar_t* Cvar_Find(const char* name) {
    if (!name) return nullptr;
    return Cvar::FindLegacyCvar(name);
}

const char* Cvar_GetString(const char* name) {
    legacyCvar_t* cvar = Cvar_Find(name);
    return cvar && cvar->text ? cvar->text : "";
}

float Cvar_GetFloat(const char* name) {
    legacyCvar_t* cvar = Cvar_Find(name);
    return cvar ? cvar->floatValue : 0.0f;
}
