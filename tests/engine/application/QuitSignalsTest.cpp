#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Deadline.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char READY[] = "--- Common Initialization Complete ---";

// A running engine whose standard error goes to a file, so the test can watch it and signal the process.
class RunningEngine {
public:
    RunningEngine(const std::string& program, const TestSupport::TempDir& home, const std::vector<std::string>& args)
        : errPath(home / "stderr.txt") {
        std::vector<std::string> argv = {program, "-homepath", home.Path()};
        const std::vector<std::string> more = program == TestSupport::BinPath("ashgrove") ? TestSupport::EngineArgs(args) : args;
        argv.insert(argv.end(), more.begin(), more.end());
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<char*> pointers;
            for (std::string& arg : argv) pointers.push_back(arg.data());
            pointers.push_back(nullptr);
            execv(program.c_str(), pointers.data());
            _exit(127);
        }
    }
    // The whole group: the engine runs below its crash server.
    ~RunningEngine() {
        if (pid > 0) kill(-pid, SIGKILL);
        if (pid > 0 && status < 0) waitpid(pid, nullptr, 0);
    }

    std::string Err() const {
        std::ifstream file(errPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
        for (auto end = Clock::now() + TestSupport::Scaled(timeout); Clock::now() < end; std::this_thread::sleep_for(10ms)) {
            if (Err().find(text) != std::string::npos) return true;
        }
        return false;
    }
    void Signal(int signal) const { kill(pid, signal); }
    bool Running() {
        int raw;
        if (status >= 0 || waitpid(pid, &raw, WNOHANG) == 0) return status < 0;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    // The exit status, or -1 when the process did not end in time.
    int Wait(std::chrono::milliseconds timeout = 30s) {
        for (auto end = Clock::now() + TestSupport::Scaled(timeout); Clock::now() < end; std::this_thread::sleep_for(10ms)) {
            if (!Running()) return status;
        }
        return -1;
    }

private:
    std::string errPath;
    pid_t pid = -1;
    int status = -1;
};

std::string Engine() {
    return TestSupport::BinPath("ashgrove");
}

TEST(QuitSignalsTest, OneSignalQuitsThroughTheNormalShutdown) {
    for (int signal : {SIGINT, SIGTERM}) {
        TestSupport::TempDir home;
        RunningEngine engine(Engine(), home, {});
        ASSERT_TRUE(engine.WaitForText(READY)) << engine.Err();
        engine.Signal(signal);
        EXPECT_EQ(engine.Wait(), 0) << signal << "\n" << engine.Err();
        EXPECT_NE(engine.Err().find("\nQuitting\n"), std::string::npos) << engine.Err();
    }
}

TEST(QuitSignalsTest, SecondSignalForcesShutdownWhileTheFrameLoopHangs) {
    TestSupport::TempDir home;
    // The marker is printed by the command just before the freeze: a signal sent earlier (while the client
    // starts) would queue its "quit" ahead of the freeze.
    RunningEngine engine(Engine(), home, {"+echo", "FREEZING", "+injectFault", "freeze", "30"});
    ASSERT_TRUE(engine.WaitForText("\nFREEZING")) << engine.Err();
    auto first = Clock::now();
    engine.Signal(SIGTERM);
    std::this_thread::sleep_for(200ms);
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.Wait(), 1) << engine.Err();
    // The second signal waits out the polite two seconds.
    EXPECT_GE(Clock::now() - first, 1900ms);
    EXPECT_NE(engine.Err().find("Forcing shutdown from signal: " + std::string(strsignal(SIGTERM))), std::string::npos) << engine.Err();
    EXPECT_EQ(engine.Err().find("Quitting"), std::string::npos) << engine.Err();
}

TEST(QuitSignalsTest, SignalAfterTheForcedShutdownDeadlineExits255) {
    TestSupport::TempDir home;
    RunningEngine engine(SLOW_SHUTDOWN_PROGRAM, home, {"+injectFault", "freeze", "30"});
    ASSERT_TRUE(engine.WaitForText(READY)) << engine.Err();
    auto first = Clock::now();
    engine.Signal(SIGINT);
    std::this_thread::sleep_for(200ms);
    engine.Signal(SIGINT);
    ASSERT_TRUE(engine.WaitForText("Forcing shutdown from signal")) << engine.Err();
    // Within the first second of the forced shutdown a signal is ignored. The forced shutdown began at
    // least two seconds after the first signal, so a signal sent before three seconds is surely inside;
    // on a machine so loaded that the marker was seen later, the window cannot be told from outside.
    engine.Signal(SIGINT);
    bool surelyInside = Clock::now() - first < 3s;
    std::this_thread::sleep_for(300ms);
    if (surelyInside) {
        EXPECT_TRUE(engine.Running()) << engine.Err();
    }
    std::this_thread::sleep_for(1200ms);
    engine.Signal(SIGINT);
    EXPECT_EQ(engine.Wait(), 255) << engine.Err();
}

TEST(QuitSignalsTest, OneSignalAtAnyMomentOfStartUpEndsTheRun) {
    // How long start-up takes on this machine and build, so that the moments cover all of it.
    Clock::duration startUp;
    {
        TestSupport::TempDir home;
        auto start = Clock::now();
        RunningEngine engine(Engine(), home, {});
        ASSERT_TRUE(engine.WaitForText(READY)) << engine.Err();
        startUp = Clock::now() - start;
        engine.Signal(SIGTERM);
        ASSERT_EQ(engine.Wait(), 0) << engine.Err();
    }
    constexpr int MOMENTS = 36;
    constexpr int AT_ONCE = 6;
    for (int batch = 0; batch < MOMENTS / AT_ONCE; batch++) {
        std::vector<std::unique_ptr<TestSupport::TempDir>> homes;
        std::vector<std::unique_ptr<RunningEngine>> engines;
        std::vector<Clock::duration> delays;
        for (int i = 0; i < AT_ONCE; i++) {
            delays.push_back(startUp * (batch * AT_ONCE + i) / MOMENTS);
            homes.push_back(std::make_unique<TestSupport::TempDir>());
        }
        auto start = Clock::now();
        for (int i = 0; i < AT_ONCE; i++) engines.push_back(std::make_unique<RunningEngine>(Engine(), *homes[i], std::vector<std::string>{}));
        for (int i = 0; i < AT_ONCE; i++) {
            std::this_thread::sleep_until(start + delays[i]);
            engines[i]->Signal(SIGTERM);
        }
        for (int i = 0; i < AT_ONCE; i++) {
            int status = engines[i]->Wait(30s);
            std::string err = engines[i]->Err();
            // Only a signal that came before the engine's first line may end it the default way.
            bool early = status == 128 + SIGTERM && err.empty();
            EXPECT_TRUE(status == 0 || early) << "status " << status << " after "
                                              << std::chrono::duration_cast<std::chrono::milliseconds>(delays[i]).count() << " ms\n" << err;
        }
    }
}

} // namespace
