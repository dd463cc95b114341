/*
 * Registers the cvars shared by the frame and event loops, and gives null-checked access to two of
 * them.
 */
#include "application/CommonCvars.h"

#include "application/Application.h"

namespace Application {

namespace {
legacyCvar_t* timescale = nullptr;
legacyCvar_t* com_speeds = nullptr;
} // namespace

legacyCvar_t* com_dropsim = nullptr;

void RegisterCommonCvars() {
    timescale = Cvar_Get("timescale", "1", Cvar::CHEAT | Cvar::SYSTEMINFO);
    com_dropsim = Cvar_Get("com_dropsim", "0", Cvar::CHEAT);
    com_speeds = Cvar_Get("com_speeds", "0", 0);
}

bool FrameSpeeds() {
    return com_speeds && com_speeds->intValue != 0;
}

float Timescale() {
    // Before registration the result is 1.0, the same as the registered default.
    return timescale ? timescale->floatValue : 1.0f;
}

} // namespace Application
