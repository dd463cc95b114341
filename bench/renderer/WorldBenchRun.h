// Shared by the world benchmark's files: the view every engine draws, the settings compared, and the
// RESULT line a child prints for the parent.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace WorldBench {

constexpr int WIDTH = 1280, HEIGHT = 720;
// Vertical field of view for a horizontal one of 90 degrees at 16:9, in degrees.
inline double FovY() { return 2.0 * std::atan(std::tan(M_PI / 4) * HEIGHT / WIDTH) * 180.0 / M_PI; }

// The player's eye at the map's first spawn point, as the stand-in game places it.
struct Eye {
    float origin[3] = {};
    float yaw = 0;  // degrees
};

// A row of the comparison: the cvars our engine is started with.
struct Setting {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cvars;
};

inline const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"defaults", {}},
        {"aniso off", {{"r_ext_texture_filter_anisotropic", "0"}}},
        {"light+aniso off", {{"r_realtimeLighting", "0"}, {"r_ext_texture_filter_anisotropic", "0"}}},
        {"lazyShaders 2", {{"r_lazyShaders", "2"}}},
    };
    return settings;
}

using Clock = std::chrono::steady_clock;
inline double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's figures for the parent, in milliseconds and kilobytes.
inline void PrintResult(double start, double load, double registration, double first, double total, double frame) {
    std::printf("RESULT start %.1f load %.1f register %.1f first %.1f total %.1f frame %.2f rss %ld\n", start, load,
                registration, first, total, frame, PeakRssKb());
    std::fflush(stdout);
}

} // namespace WorldBench
