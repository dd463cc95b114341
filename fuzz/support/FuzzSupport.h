// Shared by the fuzz targets: a log that stays silent and a check that ends the run on a broken promise.
#pragma once

#include <cstdlib>
#include <vector>

#include "framework/Errors.h"
#include "framework/Log.h"

namespace FuzzSupport {

// Takes every log line in every slot and forgets it, so that nothing is printed or piles up
// waiting for a target. Cheap to call for every input.
inline void SilenceLog() {
    struct Silent : Log::Target {
        bool Process(const std::vector<Log::Event>&) override { return true; }
    };
    static Silent silent;
    static const bool installed = [] {
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &silent);
        }
        return true;
    }();
    (void)installed;
}

// Called first for every input: the drops of earlier inputs do not make one of this input part of a
// rapid burst, which would end the run as a fatal error.
inline void StartInput() {
    Sys::ResetRapidDrops();
}

// Aborts, which the fuzzer reports with the input, when the condition fails.
inline void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace FuzzSupport
