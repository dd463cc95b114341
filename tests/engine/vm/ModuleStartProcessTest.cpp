// Four engines start the built-in map at once with the default module kind (each module from the base
// pak through the stand-in loader), while busy loops keep every core loaded: every module must still
// answer within the host's receive time-out.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineSession.h"
#include "FreePort.h"
#include "TempDir.h"

namespace {

constexpr int ENGINES = 4;

// Shells spinning on a core each, killed when the object goes (or when the test dies).
class BusyLoops {
public:
    explicit BusyLoops(long count) {
        for (long i = 0; i < count; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~BusyLoops() { Stop(); }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    void Stop() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
        pids.clear();
    }

private:
    std::vector<pid_t> pids;
};

TEST(ModuleStartProcessTest, FourServersStartTheirModulesOnALoadedMachine) {
    std::vector<std::unique_ptr<TestSupport::TempDir>> homes;
    std::vector<std::unique_ptr<TestSupport::EngineSession>> engines;
    BusyLoops load(sysconf(_SC_NPROCESSORS_ONLN));
    for (int i = 0; i < ENGINES; i++) {
        homes.push_back(std::make_unique<TestSupport::TempDir>());
        int port = TestSupport::FreeDualPort();
        ASSERT_NE(port, 0);
        engines.push_back(std::make_unique<TestSupport::EngineSession>(
            homes.back()->Path(),
            std::vector<std::string>{"-set", "net_enabled", "1", "-set", "net_ip", "127.0.0.1", "-set", "net_port", std::to_string(port),
                                     "+map", "plaza"},
            *homes.back() / "engine.log"));
    }
    for (int i = 0; i < ENGINES; i++) {
        SCOPED_TRACE("engine " + std::to_string(i));
        EXPECT_TRUE(engines[i]->WaitForLevel()) << engines[i]->Output();
    }
    load.Stop();
    for (int i = 0; i < ENGINES; i++) {
        SCOPED_TRACE("engine " + std::to_string(i));
        std::string output = engines[i]->Output();
        EXPECT_NE(output.find("Extracting VM module sgame-armhf.nexe from "), std::string::npos) << output;
        EXPECT_NE(output.find("Loaded sgame VM module in "), std::string::npos) << output;
        EXPECT_EQ(output.find("IPC: Timed out while waiting for VM message"), std::string::npos) << output;
        EXPECT_EQ(engines[i]->Quit(), 0) << engines[i]->Output();
    }
}

} // namespace
