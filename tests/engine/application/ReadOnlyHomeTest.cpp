// A home path where the lock file cannot be opened: the fatal message names the remedy that applies.
// The engine runs as an unprivileged user, for whom the permission bits hold.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

constexpr int NOBODY = 65534;

TestSupport::ProcessResult RunUnprivileged(const std::vector<std::string>& engine) {
    TestSupport::ProcessOptions options;
    if (geteuid() == 0) {
        options.program = "/usr/bin/setpriv";
        options.args = {"--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY), "--clear-groups"};
        options.args.insert(options.args.end(), engine.begin(), engine.end());
    } else {
        options.program = engine[0];
        options.args.assign(engine.begin() + 1, engine.end());
    }
    options.env = {{"SDL_VIDEODRIVER", "offscreen"}};
    return TestSupport::RunProcess(options);
}

TestSupport::ProcessResult RunUnprivileged(const std::string& home) {
    return RunUnprivileged({TestSupport::BinPath("ashgrove"), "-homepath", home, "+echo", "engine-ready", "+quit"});
}

TEST(ReadOnlyHomeTest, TheLockMessageNamesTheRemedyThatApplies) {
    // A build below a folder closed to other users (root's home, say) cannot be run as one of them.
    if (RunUnprivileged({TestSupport::BinPath("ashgrove"), "--version"}).exitStatus != 0)
        GTEST_SKIP() << "the build cannot be run as an unprivileged user from where it lies";
    struct Case {
        const char* name;
        mode_t homeMode;
        bool lockFileExists;
        const char* remedy;
    };
    const Case cases[] = {
        // A home that was used before (its pkg folder is there) and is read-only now.
        {"read-only home", 0555, false,
         "could not be created: the home path must be writable, or another one chosen with -homepath"},
        // A lock file left by another user: deleting it is the way out.
        {"foreign lock file", 0777, true, "If you are sure no other instance is running, delete "},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir top;
        ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
        std::string home = top / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((home + "/pkg").c_str(), 0755), 0);
        if (c.lockFileExists) {
            top.WriteFile("home/lock", "");
            ASSERT_EQ(chmod((home + "/lock").c_str(), geteuid() == 0 ? 0600 : 0400), 0);
        }
        ASSERT_EQ(chmod(home.c_str(), c.homeMode), 0);

        TestSupport::ProcessResult result = RunUnprivileged(home);
        chmod(home.c_str(), 0755);
        std::string out = result.out + result.err;
        EXPECT_EQ(result.exitStatus, 1) << c.name << ": " << out;
        EXPECT_NE(out.find("Could not acquire singleton lock: Permission denied\n"), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find(c.remedy), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find(home + "/lock"), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("\nengine-ready"), std::string::npos) << c.name << ": " << out;
    }
}

} // namespace
