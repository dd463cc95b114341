// The range check R_Init applies to legacy renderer cvars: corrections and their warnings.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "renderer/frame/Frame.h"

namespace {

TEST(CvarRangeTest, CorrectsValuesWithTheirWarnings) {
    // A range correction rewrites the text with six decimals (600.000000), an integral one gives a
    // plain "2", and an accepted value keeps the text it was set with. Both checks can hit one
    // value: 7.5 is first cut to 7, then clamped to 4, which gives two warnings in that order.
    struct Case {
        const char* name;
        const char* value;
        const char* result;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"r_maxpolys", "599", "600.000000", {"cvar 'r_maxpolys' out of range (599 < 600)"}},
        {"r_maxpolys", "600", "600", {}},
        {"r_maxpolyverts", "250000", "200000.000000", {"cvar 'r_maxpolyverts' out of range (250000 > 200000)"}},
        {"r_shadowMapSizeSunHigh", "256", "512.000000", {"cvar 'r_shadowMapSizeSunHigh' out of range (256 < 512)"}},
        {"r_shadowMapSizeSunUltra", "256", "256", {}},
        {"r_softShadows", "2.5", "2", {"cvar 'r_softShadows' must be integral (2.500000)"}},
        {"r_forceAmbient", "0.5", "0.300000", {"cvar 'r_forceAmbient' out of range (0.5 > 0.3)"}},
        {"r_forceAmbient", "0.25", "0.25", {}},
        {"r_parallelShadowSplits", "7.5", "4.000000",
         {"cvar 'r_parallelShadowSplits' must be integral (7.500000)", "cvar 'r_parallelShadowSplits' out of range (7 > 4)"}},
    };
    TestSupport::CapturedLog log;
    for (const Case& c : cases) {
        Cvar_Set(c.name, c.value);
        R_Register();
        // Taken per case, so that the exact comparison below sees only the warnings of this
        // registration.
        std::vector<std::string> lines = log.Take();
        EXPECT_STREQ(Cvar_GetString(c.name), c.result) << c.name << " " << c.value;
        std::vector<std::string> warnings;
        for (const std::string& line : lines) {
            // Drops whatever the logger puts before the message, and skips lines that don't
            // concern a cvar.
            if (line.find("cvar '") != std::string::npos) warnings.push_back(line.substr(line.find("cvar '")));
        }
        EXPECT_EQ(warnings, c.warnings) << c.name << " " << c.value;
    }
}

// The first R_Register makes the cvar known with its latch flag, so the following set is held
// back. The number and the text are both checked, since the correction has to reach each of them
// without waiting for another start.
TEST(CvarRangeTest, LatchedCvarTakesTheCorrectionAtOnce) {
    R_Register();
    Cvar_Set("r_maxpolys", "100");  // LATCH: waits for the next start
    R_Register();                   // the start: the latched value arrives and is corrected
    EXPECT_EQ(r_maxpolys->intValue, 600);
    EXPECT_STREQ(r_maxpolys->text, "600.000000");
}

} // namespace
