// injectFault ends a real engine process; each kind must end the way the error paths promise.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

const char* const USAGE =
    "Usage: injectFault (drop | error | segfault | intdiv | floatdiv | unreachable | exception | throw | terminate | abort | freeze <seconds>) [thread]";

struct Case {
    std::vector<std::string> args;
    int status;
    std::string expected;   // a line part that must appear; empty for none
    std::string absent;     // a text that must not appear; empty for none
    bool offMainThread = false;
};

TestSupport::ProcessResult RunFault(const std::vector<std::string>& args) {
    TestSupport::TempDir home;
    return TestSupport::RunEngine(home.Path(), args);
}

void Check(const Case& c) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    TestSupport::ProcessResult result = RunFault(c.args);
    const std::string output = result.out + result.err;
    EXPECT_FALSE(result.timedOut) << shown;
    if (c.status == 0) {
        EXPECT_EQ(result.exitStatus, 0) << shown << "\n" << output;
    } else {
        // A fault off the main thread ends the engine while its main thread still runs a frame; a second
        // fault during that shutdown ends it at once with 255.
        EXPECT_TRUE(result.exitStatus == c.status || (c.offMainThread && result.exitStatus == 255)) << shown << "\n" << output;
    }
    if (!c.expected.empty()) {
        EXPECT_NE(output.find(c.expected), std::string::npos) << shown << "\n" << output;
    }
    if (!c.absent.empty()) {
        EXPECT_EQ(output.find(c.absent), std::string::npos) << shown << "\n" << output;
    }
}

TEST(FaultInjection, FatalKindsEndThroughTheirErrorPath) {
    const Case cases[] = {
        {{"+injectFault", "error"}, 1, "error from injectFault command", ""},
        {{"+injectFault", "segfault"}, 1, "Crashed with signal 11", ""},
        {{"+injectFault", "abort"}, 1, "Crashed with signal 6", ""},
        {{"+injectFault", "terminate"}, 1, "Crashed with signal 6", ""},
        {{"+injectFault", "unreachable"}, 1, "Crashed with signal 4", ""},
        {{"+injectFault", "exception"}, 1, "Unhandled exception (St12out_of_range): ", ""},
        {{"+injectFault", "throw"}, 1, "Unhandled exception of unknown type", ""},
#if defined(__x86_64__)
        {{"+injectFault", "intdiv"}, 1, "Crashed with signal 8", ""},
#else
        {{"+injectFault", "intdiv", "+quit"}, 0, "", "Crashed"},
#endif
        {{"-set", "common.shutdownOnDrop", "1", "+injectFault", "DROP"}, 1, "drop from injectFault command", ""},
    };
    for (const Case& c : cases) Check(c);
}

TEST(FaultInjection, ThreadVariantsRunOffTheMainThread) {
    const Case cases[] = {
        // A drop off the main thread is fatal; the engine does not get to "quit" on its own.
        {{"+injectFault", "drop", "thread"}, 1, "drop from injectFault command", "", true},
        {{"+injectFault", "error", "THREAD"}, 1, "error from injectFault command", "", true},
        {{"+injectFault", "bogus", "thread", "+quit"}, 0, "", "Usage:"},
        {{"+injectFault", "freeze", "3600", "thread", "+quit"}, 0, "", "Usage:"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(FaultInjection, HarmlessKindsLetTheEngineGoOn) {
    const Case cases[] = {
        {{"+injectFault", "drop", "+quit"}, 0, "drop from injectFault command", ""},
        {{"+injectFault", "floatdiv", "+quit"}, 0, "", "Crashed"},
        {{"+injectFault", "freeze", "0.05", "+quit"}, 0, "", "Usage:"},
        {{"+injectFault", "+quit"}, 0, USAGE, ""},
        {{"+injectFault", "bogus", "+quit"}, 0, USAGE, ""},
        {{"+injectFault", "freeze", "+quit"}, 0, USAGE, ""},
        {{"+injectFault", "freeze", "soon", "+quit"}, 0, USAGE, ""},
    };
    for (const Case& c : cases) Check(c);
}

} // namespace
