// The legacy cvars of the frame and event loops, which every application registers at its initialisation.
#pragma once

#include "framework/CvarSystem.h"

namespace Application {

// Null until RegisterCommonCvars; timescale and com_speeds are read through Timescale() and FrameSpeeds().
extern legacyCvar_t* com_dropsim;

// Registers timescale, com_dropsim and com_speeds.
void RegisterCommonCvars();

} // namespace Application
