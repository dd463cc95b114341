#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"

TEST(ProgramEntry, StartsAndExits) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Ashgrove"), std::string::npos);
}
