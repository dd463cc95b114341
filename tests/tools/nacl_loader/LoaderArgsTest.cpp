/*
 * Pins down how NaClLoader::ParseLoaderArgs reads a command line, from both sides. One complete
 * line is parsed and its fields are compared with the values they were given as. A table of broken
 * lines must then give no result and fill the error string with one exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoaderArgs.h"

namespace {

using Args = std::vector<std::string>;

TEST(LoaderArgsTest, ParsesTheEnginesCommandLine) {
    std::string error;
    auto parsed = NaClLoader::ParseLoaderArgs({"--r_debug=0xXXXXXXXXXXXXXXXX", "--reserved_at_zero=0xXXXXXXXXXXXXXXXX", "-Q", "-g",
                                               "-vvv", "-B", "/lib/irt_core-armhf.nexe", "-e", "-i", "100:7", "--",
                                               "/lib/cgame-armhf.nexe", "100"},
                                              error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->runtimePath, "/lib/irt_core-armhf.nexe");
    // The descriptor is the number after the colon, so "100:7" gives 7.
    EXPECT_EQ(parsed->moduleFd, 7);
    EXPECT_EQ(parsed->modulePath, "/lib/cgame-armhf.nexe");
    EXPECT_EQ(parsed->moduleArgs, Args{"100"});
    // The letters of one option are counted: "-vvv" gives 3.
    EXPECT_EQ(parsed->verbosity, 3);
    EXPECT_TRUE(parsed->debug);
    EXPECT_TRUE(parsed->skipQualification);
}

TEST(LoaderArgsTest, RefusesBrokenCommandLines) {
    struct Case {
        Args args;
        const char* error;
    };
    std::vector<Case> cases = {
        {{"-B", "irt", "-i", "100:3"}, "no module given after --"},
        {{"-B", "irt", "-i", "100:3", "--"}, "no module given after --"},
        {{"-i", "100:3", "--", "m"}, "no integrated runtime given (-B)"},
        {{"-B", "irt", "--", "m"}, "no module channel given (-i 100:FD)"},
        {{"-B", "irt", "-i", "101:3", "--", "m"}, "-i needs 100:FD"},
        {{"-B", "irt", "-i", "100:x", "--", "m"}, "-i needs 100:FD"},
        {{"-B"}, "-B needs the integrated runtime's path"},
        {{"-z", "--", "m"}, "unknown option '-z'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(NaClLoader::ParseLoaderArgs(c.args, error));
        // The whole message is compared, so rewording an error in the parser means changing its
        // row in the table too.
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
