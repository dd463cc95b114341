/*
 * Checks drops, fatal errors, crash signals and process exit. Since these can end the process,
 * RunChild forks a child for each scenario, sends its log and standard error into a pipe, and
 * hands back exit status and text for the test to compare. The drop counter is also tested
 * directly with made-up clock readings, and the clock and random bytes are read in the test
 * process itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "LogCapture.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/RapidDrops.h"

namespace {

struct ChildResult {
    int status = -1; // exit status, or 128 + signal
    std::string output;
};

// Runs body in a forked child whose log lines and standard error are captured.
ChildResult RunChild(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Buffered text would otherwise be copied by fork and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        static TestSupport::StderrLog target;
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, &target);
        body();
        std::fflush(nullptr);
        // Skips exit handlers and static destructors, which the child inherited from the test
        // program and must not run.
        _exit(0);
    }
    // While the parent holds a write end, read never reports the end of the output.
    close(fds[1]);
    ChildResult result;
    // Reading to the end before waitpid matters: a child that fills the pipe would block, and both
    // sides would wait for each other.
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(RapidDropsTest, FifthDropOfABurstIsFatal) {
    constexpr int64_t ms = 1000000;
    struct Case {
        const char* name;
        std::vector<int64_t> gaps; // nanoseconds before each drop after the first
        int fatalAt;               // index of the fatal drop, -1 for none
    };
    // The window is measured from the previous drop: 99999999 ns still counts, 100 ms starts
    // again. In the third case the count runs 1, 2, 3, 4, then 1, 2, 3, 4, and never reaches five.
    // The last case spans 360 ms in all and is still fatal.
    const Case cases[] = {
        {"five drops 10 ms apart", {10 * ms, 10 * ms, 10 * ms, 10 * ms}, 4},
        {"gaps of exactly the window are rapid", {99999999, 99999999, 99999999, 99999999}, 4},
        {"a gap of 100 ms resets the count", {10 * ms, 10 * ms, 10 * ms, 100 * ms, 10 * ms, 10 * ms, 10 * ms}, -1},
        {"a pause between two bursts of four", {1, 1, 1, 1000 * ms, 1, 1, 1}, -1},
        {"the gap counts from the previous drop", {90 * ms, 90 * ms, 90 * ms, 90 * ms}, 4},
    };
    for (const Case& c : cases) {
        Sys::RapidDrops drops;
        int64_t now = 5000 * ms;
        int fatalAt = drops.Count(now) ? 0 : -1;
        for (std::size_t i = 0; i < c.gaps.size() && fatalAt < 0; i++) {
            now += c.gaps[i];
            if (drops.Count(now)) fatalAt = static_cast<int>(i + 1);
        }
        EXPECT_EQ(fatalAt, c.fatalAt) << c.name;
    }
}

TEST(ErrorsTest, FifthRapidDropExitsThroughTheFatalPath) {
    ChildResult result = RunChild([] {
        // The fifth call does not throw; it logs and ends the child, so no fifth "caught" line
        // appears.
        for (int i = 1; i <= 5; i++) {
            try {
                Sys::Drop("drop number %d", i);
            } catch (const Sys::DropErr& drop) {
                std::fprintf(stderr, "caught %s\n", drop.message.c_str());
            }
        }
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "caught drop number 1\ncaught drop number 2\ncaught drop number 3\ncaught drop number 4\n"
                             "^3Warn: drop number 5\n");
}

TEST(ErrorsTest, ResettingTheRapidDropsStartsANewBurst) {
    ChildResult result = RunChild([] {
        for (int i = 1; i <= 8; i++) {
            // Splits eight drops into two runs of four, each one short of the limit.
            if (i == 5) Sys::ResetRapidDrops();
            try {
                Sys::Drop("drop number %d", i);
            } catch (const Sys::DropErr&) {
            }
        }
        std::fprintf(stderr, "eight drops\n");
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "eight drops\n");
}

TEST(ErrorsTest, DropOffTheMainThreadIsFatal) {
    ChildResult result = RunChild([] {
        std::thread([] {
            try {
                Sys::Drop("from a worker");
            } catch (const Sys::DropErr&) {
                std::fprintf(stderr, "caught\n");
            }
        }).join();
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "^3Warn: from a worker\n");
}

TEST(ErrorsTest, ErrorRunsTheShutdownThenExitsOne) {
    ChildResult result = RunChild([] {
        Sys::SetShutdownHandler([](bool error, std::string_view message) {
            std::fprintf(stderr, "shutdown %d %s\n", error, std::string(message).c_str());
        });
        Sys::Error("fatal %s", "thing");
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "^3Warn: fatal thing\nshutdown 1 fatal thing\n");
}

TEST(ErrorsTest, SecondFatalErrorDuringShutdownExits255Silently) {
    ChildResult result = RunChild([] {
        // The nested error must neither log "second" nor start the shutdown again.
        Sys::SetShutdownHandler([](bool, std::string_view) { Sys::Error("second"); });
        Sys::Error("first");
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "^3Warn: first\n");
}

TEST(ErrorsTest, CrashSignalAndMemoryExhaustionBecomeFatalErrors) {
    ChildResult crash = RunChild([] {
        struct sigaction action = {};
        action.sa_handler = Sys::CrashSignalHandler;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action first, so a second crash inside the handler
        // kills the process instead of looping. SA_NODEFER leaves the signal unblocked meanwhile.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(SIGSEGV, &action, nullptr);
        raise(SIGSEGV);
    });
    EXPECT_EQ(crash.status, 1);
    EXPECT_EQ(crash.output, Str::Sprintf("^3Warn: Crashed with signal %d: %s\n", SIGSEGV, strsignal(SIGSEGV)));

    // Calls the installed handler directly instead of using up memory. std::get_new_handler
    // returns null if none is set, so one must already be in place here.
    ChildResult memory = RunChild([] { std::get_new_handler()(); });
    EXPECT_EQ(memory.status, 1);
    EXPECT_EQ(memory.output, "^3Warn: Out of memory\n");
}

// Destroyed by exit(), never by _exit().
struct Noisy {
    ~Noisy() {
        std::fprintf(stderr, "destroyed\n");
        // This text is missing from the expected output even when the destructor runs: by then the
        // log must stay silent.
        Log::Warn("logged from a destructor");
    }
};

TEST(ErrorsTest, PedanticShutdownDecidesWhetherDestructorsRun) {
    for (bool pedantic : {false, true}) {
        ChildResult result = RunChild([pedantic] {
            Cvar::SetValue("common.pedanticShutdown", pedantic ? "on" : "off");
            static Noisy noisy;
            Sys::OSExit(3);
        });
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.output, pedantic ? "destroyed\n" : "") << "pedantic " << pedantic;
    }
}

TEST(ErrorsTest, ClockAndRandomness) {
    int first = Sys::Milliseconds();
    // Counted from the first call in this process, not from the machine's start.
    EXPECT_LT(first, 60000);
    EXPECT_LE(first, Sys::Milliseconds());

    // Both start as zeros, so a call that writes nothing would leave them equal and fail.
    unsigned char a[32] = {}, b[32] = {};
    Sys::GenRandomBytes(a, sizeof(a));
    Sys::GenRandomBytes(b, sizeof(b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof(a)), std::string(reinterpret_cast<char*>(b), sizeof(b)));
}

} // namespace
