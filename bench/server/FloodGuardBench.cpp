// The cost of a status request the flood guard refuses: one /24 asking far more often than five times in
// two seconds, as a reflection attack would. Reports the allocations per refused request (goal: none).
#include <arpa/inet.h>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "server/ServerLocal.h"

namespace {

netAddress_t Attacked(int host) {
    netAddress_t address{};
    address.type = NA_IP;
    inet_pton(AF_INET, "203.0.113.0", address.ip);
    address.ip[3] = static_cast<uint8_t>(host);
    address.port = htons(27960);
    return address;
}

void RefusedRequest(benchmark::State& state) {
    SV_ResetFloodGuard();
    // 20,000 requests a second: one every 50 microseconds, so the clock moves a millisecond every 20.
    int now = 1000, count = 0;
    for (int i = 0; i < 5; i++) SV_CheckDRDoS(Attacked(i + 1), now);
    long before = Bench::Allocations();
    long refused = 0;
    for (auto _ : state) {
        if (++count % 20 == 0) now++;
        bool refuse = SV_CheckDRDoS(Attacked(count & 255), now);
        refused += refuse;
        benchmark::DoNotOptimize(refuse);
    }
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["allocations_per_request"] = static_cast<double>(Bench::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(RefusedRequest);

} // namespace
