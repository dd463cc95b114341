/*
 * Checks the two halves of shader error reporting on literal strings, with no GL context.
 * GLSL::ParseCompileLog turns a driver's log into CompileError records, and GLSL::AnnotateSource
 * prints the source with line numbers and those records marked in it. The tests pin the vendor
 * formats, the log lines that are dropped, the marker layout and the order in which records are
 * used up.
 */
#include "renderer/gl/CompileLog.h"

#include <gtest/gtest.h>

namespace {

TEST(CompileLog, EachVendorFormatGivesLineColumnAndToken) {
    struct Case {
        GLDriverVendor vendor;
        std::string line;
        int32_t errorLine;
        int32_t column;
        std::string token;
    } cases[] = {
        {GLDriverVendor::MESA, "0:12(5): error: `foo' undeclared", 12, 5, ""},
        {GLDriverVendor::MESA, "0:10003: error: syntax error", 10003, -1, ""},
        {GLDriverVendor::NVIDIA, "0(7) : error C1008: undefined variable \"foo\"", 7, -1, "foo"},
        {GLDriverVendor::NVIDIA, "0(8) : error C0000: syntax error", 8, -1, ""},
        {GLDriverVendor::ATI, "ERROR: 0:42: 'x' : undeclared identifier", 42, -1, ""},
        {GLDriverVendor::INTEL, "ERROR: 3:9: something", 9, -1, ""},
    };
    for (const Case& c : cases) {
        // Starts true, so the check after the call proves that a known vendor clears the flag.
        bool unknown = true;
        auto errors = GLSL::ParseCompileLog(c.vendor, c.line + "\n", unknown);
        EXPECT_FALSE(unknown);
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_EQ(errors[0].line, c.errorLine) << c.line;
        EXPECT_EQ(errors[0].column, c.column) << c.line;
        EXPECT_EQ(errors[0].token, c.token) << c.line;
        EXPECT_EQ(errors[0].message, c.line);
    }
}

TEST(CompileLog, LinesWithoutNumbersAreSkippedAndUnknownVendorsParseNothing) {
    bool unknown = false;
    // The last line alone parses: the others lack a number, have a letter as column, or hold
    // 99999999999, which does not fit an int32_t.
    auto errors = GLSL::ParseCompileLog(GLDriverVendor::MESA, "warning\n0:x: bad\n0:4(y): bad column\n0:99999999999: big\n0:3: ok", unknown);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 3);
    EXPECT_TRUE(GLSL::ParseCompileLog(GLDriverVendor::UNKNOWN, "0:3: error", unknown).empty());
    EXPECT_TRUE(unknown);
}

TEST(CompileLog, AnnotatedSourceMarksColumnsTokensAndWholeLines) {
    // The #line directive renumbers what follows it, so the third line is 10002. Column 2 counts
    // from 0 with the tab as column 0.
    std::string source = "a\n#line 10002 // lib.glsl\n\tfoo(foo);\nbar\nnot printed";
    std::vector<CompileError> errors = {
        {2, -1, "", "whole"},
        {10002, 2, "", "column"},
        {10002, -1, "foo", "token"},
    };
    std::string out = GLSL::AnnotateSource(source, errors);
    EXPECT_EQ(out,
              "   1: a\n"
              "   2: #line 10002 // lib.glsl\n"
              "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\nwhole\n\n"
              "10002: \tfoo(foo);\n"
              "------\t-^-------\ncolumn\n\n"
              "------\t^---^----\ntoken\n\n"
              "10003: bar\n");
}

TEST(CompileLog, RecordsAreConsumedInLogOrder) {
    std::vector<CompileError> errors = {{5, -1, "", "never"}, {1, -1, "", "held back"}};
    std::string out = GLSL::AnnotateSource("x\ny\n", errors);
    EXPECT_EQ(out, "   1: x\n   2: y\n");
}

} // namespace
