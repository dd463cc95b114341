// Stops command text that keeps queueing itself again (an alias, vstr or exec chain), one guard per name.
#pragma once

#include <algorithm>
#include <cstdint>

#include "framework/DelayedCommands.h"

namespace Cmd {

enum class Expansion { RUN, REFUSE_AND_REPORT, REFUSE };

// Counts recent expansions of one name. Each frame forgives some, so text run every frame never
// adds up, while a chain too long for one drain of the command buffer keeps adding up across frames.
class ExpansionGuard {
public:
    // With this many recent expansions the text is queueing itself again; no real script gets near it.
    static constexpr int64_t MAX_RECENT_EXPANSIONS = 10000;
    static constexpr int64_t FORGIVEN_PER_FRAME = 1000;

    // Counts one expansion, or refuses it when there were too many or the caller found it too deep.
    // A refusal is to be reported only once until an expansion runs again: a chain that fans out
    // would otherwise repeat the message thousands of times. Depth refusals are reported once until
    // the count has calmed down, since a fanning chain keeps running shallower expansions meanwhile.
    Expansion Check(bool tooDeep = false) {
        const int32_t now = GetFrameCounter();
        // The counter wraps: the frames since are its difference modulo 2^32.
        const int64_t frames = static_cast<uint32_t>(now) - static_cast<uint32_t>(frame);
        recent = std::max<int64_t>(0, recent - frames * FORGIVEN_PER_FRAME);
        frame = now;
        if (recent == 0) deepReported = false;
        if (tooDeep) return Refuse(deepReported);
        if (recent >= MAX_RECENT_EXPANSIONS) return Refuse(reported);
        reported = false;
        recent++;
        return Expansion::RUN;
    }

private:
    int32_t frame = 0;      // frame counter at the last expansion
    int64_t recent = 0;     // expansions, less what the frames since have forgiven
    bool reported = false;      // a refusal was reported and no expansion has run since
    bool deepReported = false;  // a depth refusal was reported and the count has not calmed down

    static Expansion Refuse(bool& reportedFlag) {
        const bool first = !reportedFlag;
        reportedFlag = true;
        return first ? Expansion::REFUSE_AND_REPORT : Expansion::REFUSE;
    }
};

} // namespace Cmd
