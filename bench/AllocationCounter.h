// Counts every operator new of the program it is linked into (add AllocationCounter.cpp to its sources),
// for benchmarks whose goal is no allocation on the measured path.
#pragma once

namespace Bench {

// Allocations so far; take the difference around the measured loop.
long Allocations();

} // namespace Bench
