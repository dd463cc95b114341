// The console font's size for the window.
#include <gtest/gtest.h>

#include "client/ClientLocal.h"

namespace {

TEST(ConsoleFontSizeTest, ScalesWithTheShorterSide) {
    struct Case {
        int size;
        bool scaling;
        int width, height;
        int points;
    };
    const std::vector<Case> cases = {
        {16, true, 1280, 720, 10},   // 16 * (720 / 90) / 12
        {16, true, 1920, 1080, 16},
        {16, true, 720, 1280, 10},   // the shorter side, whichever it is
        {16, true, 1024, 89, 0},
        {16, false, 1280, 720, 16},
        {24, false, 0, 0, 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CL::CL_ConsoleFontSize(c.size, c.scaling, c.width, c.height), c.points) << c.width << "x" << c.height;
    }
}

} // namespace
