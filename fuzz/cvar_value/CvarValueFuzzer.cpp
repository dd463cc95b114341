// Cvar value texts from scripts, the command line and modules, through every typed parse rule and the registry.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/Cvar.h"

namespace {

// A parsed value written back and parsed again gives the same value.
template <typename T> void RoundTrip(const std::string& text) {
    T value{};
    if (!Cvar::ParseCvarValue(text, value)) return;
    T again{};
    FuzzSupport::Check(Cvar::ParseCvarValue(Cvar::SerializeCvarValue(value), again));
    if constexpr (std::is_same_v<T, float>) {
        // Infinities come back equal; their difference would be NaN.
        FuzzSupport::Check(std::isnan(value) ? std::isnan(again) : again == value || std::fabs(again - value) <= std::fabs(value) * 1e-6f);
    } else {
        FuzzSupport::Check(again == value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    FuzzSupport::SilenceLog();
    static Cvar::Cvar<bool> boolCvar("fuzz.bool", "", 0, false);
    static Cvar::Range<Cvar::Cvar<int>> intCvar("fuzz.int", "", 0, 0, -100, 100);
    static Cvar::Range<Cvar::Cvar<float>> floatCvar("fuzz.float", "", 0, 0.0f, -1.0f, 1.0f);
    static Cvar::Cvar<unsigned long> uintCvar("fuzz.uint", "", 0, 0);
    static Cvar::Modified<Cvar::Cvar<std::string>> textCvar("fuzz.text", "", 0, "");
    static legacyCvar_t* legacy = Cvar_Get("fuzz.legacy", "0", Cvar::LATCH);

    const std::string text(reinterpret_cast<const char*>(data), size);
    RoundTrip<bool>(text);
    RoundTrip<int>(text);
    RoundTrip<float>(text);
    RoundTrip<unsigned long>(text);

    for (const char* name : {"fuzz.bool", "fuzz.int", "fuzz.float", "fuzz.uint", "fuzz.text", "fuzz.legacy", "fuzz.user"}) {
        Cvar::SetValue(name, text);
    }
    FuzzSupport::Check(intCvar.Get() >= -100 && intCvar.Get() <= 100);
    FuzzSupport::Check(floatCvar.Get() >= -1.0f && floatCvar.Get() <= 1.0f);
    FuzzSupport::Check(textCvar.Get() == text);
    FuzzSupport::Check(legacy->text != nullptr);
    Cvar_Get("fuzz.legacy", "0", Cvar::LATCH);
    return 0;
}
