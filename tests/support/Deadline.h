// Deadlines of the tests. A loaded machine runs everything slower, so every wait a test makes is a base
// time (generous for a quiet machine running the suite in parallel) times one factor for the whole run.
#pragma once

#include <chrono>

namespace TestSupport {

// The factor from VESSAR_TEST_TIME_SCALE (a positive number, default 1; anything else counts as 1).
double TimeScale();

// The base time times the factor.
std::chrono::milliseconds Scaled(std::chrono::milliseconds base);

} // namespace TestSupport
