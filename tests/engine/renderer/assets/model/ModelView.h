// Shared by the model drawing tests: a frame of a no-world scene read back as a coarse grid of
// colours, compared with a reviewed golden file beside the tests (VESSAR_UPDATE_GOLDEN=1 rewrites it)
// or with another frame within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "renderer/frame/Frame.h"

namespace ModelTest {

constexpr int GRID_W = 48, GRID_H = 36;

// The back buffer averaged over a grid, one hexadecimal digit per channel ("rgb" per cell, a row per line).
inline std::string ReadGrid(int width, int height) {
    glFinish();
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::string grid;
    const char* digits = "0123456789abcdef";
    for (int gy = GRID_H - 1; gy >= 0; gy--) {
        for (int gx = 0; gx < GRID_W; gx++) {
            int sums[3] = {}, count = 0;
            for (int y = gy * height / GRID_H; y < (gy + 1) * height / GRID_H; y++) {
                for (int x = gx * width / GRID_W; x < (gx + 1) * width / GRID_W; x++, count++) {
                    for (int c = 0; c < 3; c++) sums[c] += pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)];
                }
            }
            for (int c = 0; c < 3; c++) grid += digits[count ? sums[c] / count / 16 : 0];
            grid += gx + 1 < GRID_W ? " " : "\n";
        }
    }
    return grid;
}

inline void ExpectGolden(const std::string& grid, const std::string& file) {
    const std::string golden = std::filesystem::path(VESSAR_TEST_SOURCE_DIR) / "engine/renderer/assets/model" / file;
    if (std::getenv("VESSAR_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << grid;
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(grid, expected) << "drawn:\n" << grid;
}

// Two grids agree when no cell channel differs by more than one step and at most a few cells differ.
inline void ExpectSimilar(const std::string& a, const std::string& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == b[i]) continue;
        int d = std::abs(std::stoi(std::string(1, a[i]), nullptr, 16) - std::stoi(std::string(1, b[i]), nullptr, 16));
        if (d > 1) differing++;
    }
    EXPECT_LE(differing, GRID_W * GRID_H / 100) << what << "\n" << a << "\nagainst\n" << b;
}

} // namespace ModelTest
