// Cvar value texts from scripts, the command line and modules, through every typed parse rule and the registry.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Cvar.h"
#include "framework/Log.h"

namespace {

struct Silent : Log::Target {
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

void Check(bool condition) {
    if (!condition) std::abort();
}

// A parsed value written back and parsed again gives the same value.
template <typename T> void RoundTrip(const std::string& text) {
    T value{};
    if (!Cvar::ParseCvarValue(text, value)) return;
    T again{};
    Check(Cvar::ParseCvarValue(Cvar::SerializeCvarValue(value), again));
    if constexpr (std::is_same_v<T, float>) {
        Check(std::isnan(value) ? std::isnan(again) : std::fabs(again - value) <= std::fabs(value) * 1e-6f);
    } else {
        Check(again == value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Silent silent;
    static bool ready = [] {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &silent);
        return true;
    }();
    (void)ready;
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
    Check(intCvar.Get() >= -100 && intCvar.Get() <= 100);
    Check(floatCvar.Get() >= -1.0f && floatCvar.Get() <= 1.0f);
    Check(textCvar.Get() == text);
    Check(legacy->text != nullptr);
    Cvar_Get("fuzz.legacy", "0", Cvar::LATCH);
    return 0;
}
