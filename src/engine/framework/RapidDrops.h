// Shared only by the error functions and their tests: counting drops that follow each other too fast.
#pragma once

#include <cstdint>

namespace Sys {

class RapidDrops {
public:
    // Drops closer than this (in nanoseconds) to the previous one count as rapid.
    static constexpr int64_t WINDOW = 99999999;
    // Past this many rapid drops in a row the next one is fatal.
    static constexpr int LIMIT = 3;

    // Records a drop at time now (monotonic nanoseconds); true when it must be fatal.
    bool Count(int64_t now);

private:
    int64_t lastDrop = 0;
    int rapidCount = 0;
};

} // namespace Sys
