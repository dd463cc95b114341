/*
 * Runs the test module through a TestHost in each launch type, 0 to 3, and checks what the host
 * logs, answers and drops. A test sets the type cvar of its module first, since the launch depends
 * on it, then starts the host, exchanges actions and stops it. The global environment prepares the
 * library, home and pak directories once, and all tests share them together with the captured
 * terminal lines and the cvars. Results are therefore read from three places: replies of Act,
 * lines in Terminal, and log files in the home path once the module has been stopped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include "ExpectDrop.h"
#include "TestEnvironment.h"

namespace {

using namespace VMTest;

// Initialising this variable registers the environment before main runs the tests; GoogleTest
// takes ownership of the object, so nothing deletes it here.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

class VMHostTest : public ::testing::Test {
protected:
    // The captured lines outlive a test, and a line left by an earlier one would satisfy Contains.
    void SetUp() override { Terminal().Clear(); }
};

TEST_F(VMHostTest, StartsInEveryKind) {
    struct Case {
        int type;
        std::string loading;
        std::string extra;
    };
    // Built inside the test because the library path and the loaded pak exist only after the
    // environment's SetUp; index 0 needs at least one loaded pak.
    std::vector<Case> cases = {
        {0, "Loading VM module testmod-armhf.nexe...", "Extracting VM module testmod-armhf.nexe from " + FS::GetLoadedPaks()[0].path},
        {1, "Loading VM module testmod-armhf.nexe...", "Using loader args:"},
        {2, "Loading VM module " + FS::GetLibPath() + "/testmod-native-exe...", "^6Using testmod VM with unreleased ABI changes"},
        {3, "Loading VM module " + FS::GetLibPath() + "/testmod-native-dll.so...", "^6Using testmod VM with unreleased ABI changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Cleared for each case as well: types 0 and 1 expect the same loading line, and types 2
        // and 3 the same extra line, so old output could pass for new.
        Terminal().Clear();
        SetType("testmod", c.type);
        TestHost host;
        host.Start();
        EXPECT_EQ(host.Act("echo", "hello"), "hello");
        EXPECT_TRUE(Terminal().Contains(c.loading));
        EXPECT_TRUE(Terminal().Contains(c.extra));
        EXPECT_TRUE(Terminal().Contains("Loaded testmod VM module in "));
        host.Stop();
        EXPECT_FALSE(host.IsActive());
        // Only type 3 runs the module as a thread of this process, so only there does stopping
        // wait for a thread.
        if (c.type == 3) {
            EXPECT_TRUE(Terminal().Contains("Waiting for the VM thread..."));
        }
    }
    // Left behind by the type 0 case, which extracts the module from the pak.
    EXPECT_TRUE(Exists(FS::GetHomePath() + "/testmod-armhf.nexe")) << "extracted into the home path";
}

TEST_F(VMHostTest, HandshakeRefusals) {
    struct Case {
        const char* name;
        const char* error;
    };
    std::vector<Case> cases = {
        {"testmod_newer", "Couldn't load the testmod_newer gamelogic module: it is built for a newer version of Vessar engine"},
        {"testmod_older", "Couldn't load the testmod_older gamelogic module: it is built for an older version of Vessar engine"},
        {"testmod_abi", "Couldn't load the testmod_abi gamelogic module: it uses ABI version 0.53.0 but this Vessar engine uses 0.54.0"},
        {"testmod_vanilla", "Couldn't load the testmod_vanilla gamelogic module: Vessar has compatibility-breaking ABI changes but the VM uses the vanilla 0.54.0 ABI"},
        {"testmod_exit", "IPC: Socket closed by remote end"},
    };
    // Five scenarios in two native kinds make ten refused starts, each under a module name of its
    // own, so the type cvar is set per name.
    for (int type : {2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
            SetType(c.name, type);
            TestHost host(c.name);
            // Create itself must drop, so the init message that Start would send next is never
            // reached.
            EXPECT_DROP(host.Create(), c.error);
            host.Free();
            EXPECT_FALSE(host.IsActive());
        }
    }
}

// Descriptors above 2 that this test program holds open across exec: handed down by whoever
// started it, so a module process may see them too; they are not the engine's.
std::set<int> InheritedDescriptors() {
    // Lists the open descriptors through /proc and keeps those that would survive an exec, which
    // excludes any marked FD_CLOEXEC.
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        // The entries "." and ".." turn into 0 here and fall to the test for numbers above 2. The
        // descriptor of the scan itself is left out too, as closedir ends it below.
        int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != dirfd(dir) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

TEST_F(VMHostTest, ModuleProcessInheritsOnlyItsOwnEnd) {
    SetType("testmod", 2);
    TestHost other;
    other.Start();
    // An engine file and another module's channel are open while the module starts.
    FS::File held = FS::HomePath::OpenWrite("held.txt");
    std::set<int> inherited = InheritedDescriptors();
    for (int type : {1, 2}) {
        SCOPED_TRACE("type " + std::to_string(type));
        SetType("testmod", type);
        TestHost host;
        host.Start();
        std::string answer = host.Act("fds");
        // Makes sure the answer is a plain list of numbers, since the loop below would silently
        // stop at the first other word. An empty answer passes and means no extra descriptors.
        ASSERT_TRUE(std::regex_match(answer, std::regex("[0-9 ]*"))) << answer;
        std::istringstream extra(answer);
        for (int fd; extra >> fd;) EXPECT_TRUE(inherited.count(fd)) << "descriptor " << fd << " leaked into the module";
        host.Stop();
    }
    other.Stop();
}

TEST_F(VMHostTest, SilentModuleTimesOut) {
    SetType("testmod_silent", 2);
    TestHost host("testmod_silent");
    // The drop leaves Create unfinished; the host's destructor then does the cleaning up through
    // Stop.
    EXPECT_DROP(host.Create(), "IPC: Timed out while waiting for VM message");
}

TEST_F(VMHostTest, ModuleThatCrashesOrHangsCostsADrop) {
    SetType("testmod", 2);
    TestHost host;
    host.Start();
    EXPECT_DROP(host.Act("crash"), "IPC: Socket closed by remote end");
    // The same host is stopped and started after each failure, which shows that a dead or stuck
    // module leaves nothing behind that blocks the next start.
    host.Stop();
    host.Start();
    EXPECT_DROP(host.Act("hang"), "IPC: Timed out while waiting for VM message");
    host.Stop();
    EXPECT_FALSE(host.IsActive());
    host.Start();
    EXPECT_EQ(host.Act("echo", "again"), "again");
}

TEST_F(VMHostTest, InProcessModuleIsJoinedOrDetached) {
    SetType("testmod", 3);
    TestHost host;
    host.Start();
    // Asks the module for a late exit, so that the wait in Stop runs out and the thread is
    // detached instead of joined.
    host.Act("slowExit", "3000");
    host.Stop();
    EXPECT_TRUE(Terminal().Contains("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)"));
    EXPECT_FALSE(host.IsActive());
}

TEST_F(VMHostTest, LoaderGetsTheLaunchArgumentsAndLogsToTheHomePath) {
    SetType("testmod", 1);
    TestHost host;
    host.Start();
    EXPECT_EQ(host.Act("echo", "via loader"), "via loader");
    host.Stop();
    EXPECT_TRUE(Terminal().Contains("Disabling NaCL platform qualification on arm64 kernel architecture."));

    std::istringstream log(ReadFile(FS::GetHomePath() + "/testmod.nacl_loader.log"));
    std::vector<std::string> argv;
    // The capture takes everything after "= ", so arguments keep any spaces; other lines of the
    // log do not match and are skipped.
    std::regex line("^nacl_loader: argv\\[\\d+\\] = (.*)$");
    for (std::string text; std::getline(log, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) argv.push_back(match[1]);
    }
    // Must stop the test on a mismatch, because argv[9] is read below and would be out of range in
    // a shorter list.
    ASSERT_EQ(argv.size(), 13u);
    // Entry 9 is compared with itself, as its second number is not fixed; the regex after the
    // comparison checks its form, for example 100:7.
    std::vector<std::string> expected = {
        FS::GetLibPath() + "/nacl_loader", "--r_debug=0xXXXXXXXXXXXXXXXX", "--reserved_at_zero=0xXXXXXXXXXXXXXXXX", "-Q", "-v",
        "-B", FS::GetLibPath() + "/irt_core-armhf.nexe", "-e", "-i", argv[9], "--", FS::GetLibPath() + "/testmod-armhf.nexe", "100"};
    EXPECT_EQ(argv, expected);
    EXPECT_TRUE(std::regex_match(argv[9], std::regex("100:[0-9]+"))) << argv[9];
}

TEST_F(VMHostTest, PakLaunchOfAModuleInNoPakDrops) {
    SetType("rogue", 0);
    // The environment links rogue into the library path but puts it in no pak, so type 0 fails at
    // extraction, before a process is started.
    TestHost host("rogue");
    EXPECT_THAT(TestSupport::DropMessage([&] { host.Create(); }),
                testing::Optional(testing::StartsWith("VM: Failed to extract VM module rogue-armhf.nexe: ")));
    EXPECT_FALSE(host.IsActive());
}

TEST_F(VMHostTest, LoaderRefusesModulesNotOnItsAllowList) {
    // Type 1 takes the module from the library path, where rogue does exist, so the launch gets as
    // far as the loader. Its refusal reaches the host only as a closed socket; the reason is in
    // the loader's log.
    SetType("rogue", 1);
    TestHost host("rogue");
    EXPECT_DROP(host.Create(), "IPC: Socket closed by remote end");
    host.Free();
    EXPECT_NE(ReadFile(FS::GetHomePath() + "/rogue.nacl_loader.log").find("nacl_loader: refusing to run " + FS::GetLibPath() + "/rogue-armhf.nexe"),
              std::string::npos);
}

TEST_F(VMHostTest, SyscallLogTracesNestedCalls) {
    SetType("testmod", 2);
    Cvar::SetValue("vm.testmod.logSyscalls", "on");
    TestHost host;
    host.Start();
    host.Act("nested", "vm.testmod.type");
    host.Stop();

    std::istringstream log(ReadFile(FS::GetHomePath() + "/testmod.syscallLog"));
    std::vector<std::string> events;
    long long last = 0;
    // The groups are direction, start or end, major, minor and time.
    std::regex line("^(E->V|V->E) (start|end) (\\d+) (\\d+) (\\d+)$");
    for (std::string text; std::getline(log, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        long long time = std::stoll(match[5]);
        EXPECT_GE(time, last);
        last = time;
        // The time is left out of the event because it differs between runs; only its order is
        // checked, above.
        events.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str() + " " + match[4].str());
    }
    // The first pair is the init message from Start, the second the action. The V->E pairs lie
    // between the action's start and end, because the module makes those calls while the host
    // waits for its answer.
    std::vector<std::string> expected = {
        "E->V start 0 0", "E->V end 0 0",
        "E->V start 0 100",
        "V->E start 4 1", "V->E end 4 1",
        "V->E start 3 2", "V->E end 3 2",
        "V->E start 4 1", "V->E end 4 1",
        "E->V end 0 100",
    };
    EXPECT_EQ(events, expected);

    // This run performs no action, so an entry for message 0 100 could only come from the run
    // before.
    host.Start();
    host.Stop();
    EXPECT_EQ(ReadFile(FS::GetHomePath() + "/testmod.syscallLog").find("0 100"), std::string::npos) << "a restart empties the log";
    // Cvars outlive the test, and later tests use the same module name.
    Cvar::SetValue("vm.testmod.logSyscalls", "off");
}

TEST_F(VMHostTest, FreeOnEmptyHostDoesNothing) {
    TestHost host;
    // Neither Create nor Start has run, so there is no module and the services are null; the
    // destructor frees once more.
    host.Free();
    EXPECT_FALSE(host.IsActive());
}

} // namespace
