// The single-instance lock and socket as the engine's start-up and shutdown use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ProcessRunner.h"
#include "SingleInstanceTestProcess.h"
#include "TempDir.h"
#include "application/SingleInstance.h"

namespace {

// False covers a missing path, another file type and any other permission bits alike. lstat looks
// at the path itself, so a symbolic link to a matching directory does not count as one.
bool Exists(const std::string& path, mode_t type, mode_t mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type && (st.st_mode & 07777) == mode;
}

class SingleInstanceEngineTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"-homepath", home.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp.Path()}, {"ASAN_OPTIONS", "detect_leaks=0"}}; }
    // Standard output and error together.
    std::string Run(std::vector<std::string> extra, int& status) const {
        TestSupport::ProcessOptions options;
        options.program = TestSupport::BinPath("ashgrove");
        options.args = Args(std::move(extra));
        options.env = Env();
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        status = result.exitStatus;
        return result.out + result.err;
    }
    // Works out the paths the engine uses under Env(). GetSingletonPaths depends on this process's
    // TMPDIR, so the variable is switched for the call and then put back. The directory name
    // carries a digest of the home path text, so the home is resolved first: another spelling of
    // the same folder would give another name.
    Sys::SingletonPaths Paths() const {
        const char* old = std::getenv("TMPDIR");
        // Copied because setenv may overwrite the memory that getenv returned.
        std::string saved = old ? old : "";
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        char* resolved = realpath(home.Path().c_str(), nullptr);
        Sys::SingletonPaths paths = Sys::GetSingletonPaths(resolved, "");
        free(resolved);
        if (old) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
        return paths;
    }

    TestSupport::TempDir home;
    TestSupport::TempDir tmp;
};

// The first engine must have run its echo before the second starts, or the two would race for the
// lock. The leading newline in the awaited text makes it match only at the start of a line.
TEST_F(SingleInstanceEngineTest, ASecondStartForwardsAndTheFilesLiveAsLongAsTheFirst) {
    TestSupport::BackgroundProcess first(TestSupport::BinPath("ashgrove"), Args({"+echo", "first-ready"}), Env());
    ASSERT_TRUE(first.WaitForOutput("\nfirst-ready")) << first.Output();
    const Sys::SingletonPaths paths = Paths();
    EXPECT_TRUE(Exists(paths.directory, S_IFDIR, 0700));
    EXPECT_TRUE(Exists(paths.socket, S_IFSOCK, 0600));
    EXPECT_TRUE(Exists(home / "lock", S_IFREG, 0600));

    int status = -1;
    std::string second = Run({"+echo", "hello"}, status);
    EXPECT_EQ(status, 0) << second;
    EXPECT_NE(second.find("Existing instance found"), std::string::npos) << second;
    EXPECT_NE(second.find("Forwarding commands to existing instance"), std::string::npos) << second;
    EXPECT_TRUE(first.WaitForOutput("\nhello")) << first.Output();

    // The quit is forwarded as well: this short-lived process ends with 0, and the first engine
    // then shuts down and removes its socket, directory and lock file.
    std::string quit = Run({"+quit"}, status);
    EXPECT_EQ(status, 0) << quit;
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_FALSE(Exists(paths.socket, S_IFSOCK, 0600));
    EXPECT_FALSE(Exists(paths.directory, S_IFDIR, 0700));
    EXPECT_FALSE(Exists(home / "lock", S_IFREG, 0600));
}

TEST_F(SingleInstanceEngineTest, ALockHeldWithoutAListenerIsFatal) {
    home.WriteFile("lock", "");
    // flock runs the command only once it holds the lock, so "locked" in the output proves that it
    // is taken. No socket exists here, so the engine finds nobody to forward to.
    TestSupport::BackgroundProcess holder("/usr/bin/flock", {home / "lock", "-c", "echo locked; exec sleep 60"});
    ASSERT_TRUE(holder.WaitForOutput("locked")) << holder.Output();
    int status = -1;
    std::string out = Run({"+quit"}, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Could not acquire singleton lock: "), std::string::npos) << out;
}

} // namespace
