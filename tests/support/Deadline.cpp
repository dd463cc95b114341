/*
 * Multiplies a test's base wait by a factor read from the environment at each call; unset,
 * malformed, non-positive, NaN or above-1000 values count as 1.
 */
#include "Deadline.h"

#include <cstdlib>

namespace TestSupport {

double TimeScale() {
    const char* text = std::getenv("VESSAR_TEST_TIME_SCALE");
    if (!text) return 1.0;
    char* end = nullptr;
    double factor = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(factor > 0.0) || factor > 1000.0) return 1.0;
    return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * TimeScale()));
}

} // namespace TestSupport
