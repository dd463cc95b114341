// The legacy cvars of the frame and event loops, which every application registers at its initialisation.
#pragma once

#include "framework/CvarSystem.h"

namespace Application {

// Null until RegisterCommonCvars.
extern legacyCvar_t* timescale;
extern legacyCvar_t* com_dropsim;
extern legacyCvar_t* com_speeds;

// Registers timescale, com_dropsim and com_speeds.
void RegisterCommonCvars();

} // namespace Application
