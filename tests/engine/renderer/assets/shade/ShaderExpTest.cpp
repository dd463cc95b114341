// Expressions: parsing into the postfix form, evaluation, table lookups and the faults that leave an
// expression empty. Tables come from a real script read through the file system.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "assets/image/ImagePaks.h"
#include "LogCapture.h"
#include "framework/Hunk.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

class ShaderExp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool hunk = [] {
            Com_InitHunkMemory();
            return true;
        }();
        (void)hunk;
    }
    void SetUp() override {
        paks.Write(0, "scripts/t.shader",
                   "table four { 10, 20, 30, 40 }\ntable fourClamp { clamp { 10, 20, 30, 40 } }\n"
                   "table fourSnap { snap { 10, 20, 30, 40 } }\n");
        paks.Load(1);
        shaderScripts = {};
        ScanAndLoadShaderFiles();
        expressionInputs = {};
    }
    void TearDown() override { Hunk_Clear(); }

    static float Eval(const std::string& text, float defaultValue = -99.0f, int* numOps = nullptr) {
        expression_t exp = {};
        const char* cursor = text.c_str();
        R_ParseExpression(&cursor, exp);
        if (numOps) *numOps = exp.numOps;
        return R_EvalExpression(exp, defaultValue);
    }
    ImageTest::Paks paks;
};

TEST_F(ShaderExp, Evaluates) {
    expressionInputs.time = 1.5f;
    struct Case {
        const char* text;
        float value;
    };
    const Case cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"1 - - 2", 3},              // the second "-" is a sign
        {"-3 * 2", -6},
        {"10 / 0", 10},              // division by zero gives the left side
        {"7 % 3", 1},
        {"-7 % 3", -1},              // the sign of the dividend
        {"7 % 0", 7},
        {"7 % -1", 0},
        {"-7 % -3", -1},
        {"5000000000 % 3", 2},       // integer parts beyond int are kept whole
        {"1e30 % 7", 1},
        {"-1 % -3000000000", -1},    // a divisor beyond int is kept whole
        {"-2147483648 % -1", 0},
        {"-2147483648 % -2147483648", 0},
        {"1e40 % 3", 0},             // the infinite side counts as 0
        {"2 >= 2 && 1 < 0", 0},
        {"2 >= 2 || 1 < 0", 1},
        {"3 == 3", 1},
        {"3 != 3", 0},
        {"time * 2", 3},
        {"parm0 + parm3 + parm5", 3},   // without entity the colour parms are 1
        {"sound + distance", 0.5f},
        {"four[1.25]", 20},             // 5 wraps to 1
        {"fourClamp[1.25]", 40},
        {"four[0.125]", 15},            // between the first two values
        {"fourSnap[0.125]", 10},
        {"four[-0.25]", 40},            // wraps from below
        {"four[0.5] - 1", 29},          // "-" after "]" is a subtraction
        {"1e40 * 1e40", 0},             // non-finite results are 0
        {"1.5, 99", 1.5f},              // "," ends the expression
        {"2 // comment\n5", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(Eval(c.text), c.value);
    }
    int ops = 0;
    Eval("time * 2", 0, &ops);
    EXPECT_EQ(ops, 3);
}

TEST_F(ShaderExp, FaultsLeaveTheExpressionEmptyOrWithoutTheToken) {
    TestSupport::CapturedLog log;
    int ops = -1;
    std::string many;
    for (int i = 0; i < 16; i++) many += "1 + ";
    many += "1";   // 33 tokens
    EXPECT_EQ(Eval(many, -1, &ops), -1);
    EXPECT_EQ(ops, 0);
    EXPECT_TRUE(log.Contains("too many arithmetic expression operations"));

    // 31 entries and then the expansion of "[" and the closing ")": no overrun, and a result.
    std::string nearLimit;
    for (int i = 0; i < 14; i++) nearLimit += "1 + ";
    nearLimit += "four [ 0";
    Eval(nearLimit, -1, &ops);
    EXPECT_LE(ops, MAX_EXPRESSION_OPS);

    EXPECT_EQ(Eval("2 nothing", -1), 2);
    EXPECT_TRUE(log.Contains("unknown token 'nothing' for arithmetic expression"));
    EXPECT_EQ(Eval("2 )", -1, &ops), -1);
    EXPECT_EQ(ops, 0);
    EXPECT_TRUE(log.Contains("invalid infix expression"));
    EXPECT_EQ(Eval("2 +", -1), -1);
    EXPECT_TRUE(log.Contains("has numOps < 2 for binary operator +"));
    EXPECT_EQ(Eval("", -1, &ops), -1);
    EXPECT_EQ(ops, 0);
}

} // namespace
