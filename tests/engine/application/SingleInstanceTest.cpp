/*
 * Checks how a second engine start finds the first and hands over its commands, from the path
 * computation up to whole processes. The first tests call the library directly, with TMPDIR
 * switched by a scoped helper and a registered command that records what the command buffer
 * executes. The process tests start real engines on a temporary home and a private TMPDIR, then
 * compare exit statuses, log text and the files left on disk. Several of them first plant a lock,
 * socket or directory by hand, at the paths the engine will compute, to force one particular
 * failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ProcessRunner.h"
#include "SingleInstanceTestProcess.h"
#include "TempDir.h"
#include "application/SingleInstance.h"
#include "framework/CommandSystem.h"

namespace {

// The engine itself, as a user starts it.
std::string Engine() {
    return TestSupport::BinPath("ashgrove");
}

// Filled by RecordCmd while the command buffer executes. It is shared by the whole process, so a
// test clears it before use.
std::vector<std::string> recorded;

class RecordCmd : public Cmd::StaticCmd {
public:
    RecordCmd() : StaticCmd("record", "keeps its arguments for the test") {}
    // Join(1) leaves out the command name: "record 7" stores "7".
    void Run(const Cmd::Args& args) const override { recorded.push_back(args.Join(1)); }
};
RecordCmd recordCmd;

// Sets TMPDIR for this process, as the engine reads it, and puts the old value back.
class ScopedTmpdir {
public:
    // Null unsets the variable, while an empty string sets it to empty; the path test needs both
    // states.
    explicit ScopedTmpdir(const char* value) {
        const char* old = std::getenv("TMPDIR");
        if (old) saved = old;
        hadValue = old != nullptr;
        if (value) setenv("TMPDIR", value, 1);
        else unsetenv("TMPDIR");
    }
    ~ScopedTmpdir() {
        if (hadValue) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
    }

private:
    std::string saved;
    // Tells an unset variable from an empty one, since saved is empty in both cases.
    bool hadValue = false;
};

TEST(SingleInstanceTest, PathsComeFromTmpdirTheSuffixAndTheHomePathDigest) {
    struct Case {
        const char* tmpdir;  // null: unset
        const char* home;
        const char* suffix;
        const char* directory;
        const char* lock;
    };
    // Unset and empty TMPDIR both fall back to /tmp, and a trailing slash is not doubled. The
    // suffix goes into the directory and lock names but not into the digest: "abc" gives the same
    // digits in the first three rows, and "abd" gives others.
    const Case cases[] = {
        {nullptr, "abc", "", "/tmp/.ashgrove-900150983CD24FB0D6963F7D28E17F72", "lock"},
        {"", "abc", "", "/tmp/.ashgrove-900150983CD24FB0D6963F7D28E17F72", "lock"},
        {"/run/user/7/", "abc", "-tty", "/run/user/7/.ashgrove-tty-900150983CD24FB0D6963F7D28E17F72", "lock-tty"},
        {"/var/tmp", "abd", "", "/var/tmp/.ashgrove-4911E516E5AA21D327512E0C8B197616", "lock"},
    };
    for (const Case& c : cases) {
        ScopedTmpdir tmpdir(c.tmpdir);
        Sys::SingletonPaths paths = Sys::GetSingletonPaths(c.home, c.suffix);
        EXPECT_EQ(paths.directory, c.directory) << c.home;
        EXPECT_EQ(paths.socket, std::string(c.directory) + "/socket") << c.home;
        EXPECT_EQ(paths.lockFile, c.lock) << c.home;
    }
}

// The lines take 10 * 9 + 90 * 10 + 900 * 11 = 10890 bytes, well over 4096, so some "record" lines
// can fall across two reads. A line cut in two there would show up as a wrong or extra entry in
// recorded.
TEST(SingleInstanceTest, AConnectionLongerThanOneReadArrivesWhole) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; i++) {
        text += "record " + std::to_string(i) + "\n";
        expected.push_back(std::to_string(i));
    }
    ASSERT_GT(text.size(), 4096u);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Writing on a second thread keeps the test from blocking should the socket buffer fill before
    // anyone reads. Closing this end gives the reader its end of input.
    std::thread writer([&] {
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
    });
    recorded.clear();
    Sys::ReadSingletonConnection(ends[0]);
    writer.join();
    close(ends[0]);
    // Reading the connection only queues the text; the commands run here, on the test's own
    // thread.
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(recorded, expected);
}

// Runs the engine against one home path, with the single-instance directory below a private TMPDIR.
class SingleInstanceProcessTest : public ::testing::Test {
protected:
    // An empty homePath means the fixture's home. The extra arguments go last, so that "+"
    // commands follow the options.
    std::vector<std::string> Args(std::vector<std::string> extra, const std::string& homePath = "") const {
        std::vector<std::string> args = {"-homepath", homePath.empty() ? home.Path() : homePath, "-libpath", VESSAR_BIN_DIR};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp.Path()}, {"ASAN_OPTIONS", "detect_leaks=0"}}; }
    TestSupport::ProcessResult Run(std::vector<std::string> extra) const {
        TestSupport::ProcessOptions options;
        options.program = Engine();
        options.args = Args(std::move(extra));
        options.env = Env();
        return Combined(TestSupport::RunProcess(options));
    }
    // The engine logs on standard error; out then holds both streams.
    static TestSupport::ProcessResult Combined(TestSupport::ProcessResult result) {
        result.out += result.err;
        return result;
    }
    // TMPDIR has to match Env() and the home has to be resolved, or the computed directory would
    // differ from the one the engine uses. realpath allocates its result here, hence the free.
    Sys::SingletonPaths Paths() const {
        ScopedTmpdir tmpdir(tmp.Path().c_str());
        char* resolved = realpath(home.Path().c_str(), nullptr);
        Sys::SingletonPaths paths = Sys::GetSingletonPaths(resolved, "");
        free(resolved);
        return paths;
    }

    TestSupport::TempDir home;
    TestSupport::TempDir tmp;
};

// Compares the type and the exact permission bits, without following a link.
bool Exists(const std::string& path, mode_t type, mode_t mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IFMT) == type && (st.st_mode & 07777) == mode;
}

TEST_F(SingleInstanceProcessTest, ASecondStartForwardsItsCommandsToTheRunningInstance) {
    TestSupport::BackgroundProcess first(Engine(), Args({"+echo", "engine-ready"}), Env());
    ASSERT_TRUE(first.WaitForOutput("\nengine-ready")) << first.Output();
    const Sys::SingletonPaths paths = Paths();
    EXPECT_TRUE(Exists(paths.directory, S_IFDIR, 0700));
    EXPECT_TRUE(Exists(paths.socket, S_IFSOCK, 0600));
    EXPECT_TRUE(Exists(home / "lock", S_IFREG, 0600));

    TestSupport::ProcessResult second = Run({"+echo", "hello", "there"});
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_NE(second.out.find("Existing instance found"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Forwarding commands to existing instance"), std::string::npos) << second.out;
    EXPECT_TRUE(first.WaitForOutput("hello there")) << first.Output();

    // With nothing to forward, the second start still counts as a success and leaves the first
    // engine running, as the quit below needs it.
    TestSupport::ProcessResult empty = Run({});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_NE(empty.out.find("No commands given, exiting..."), std::string::npos) << empty.out;

    EXPECT_EQ(Run({"+quit"}).exitStatus, 0);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_FALSE(Exists(paths.socket, S_IFSOCK, 0600));
    EXPECT_FALSE(Exists(paths.directory, S_IFDIR, 0700));
    EXPECT_FALSE(Exists(home / "lock", S_IFREG, 0600));
}

TEST_F(SingleInstanceProcessTest, AHeldLockWithoutAListenerIsFatal) {
    home.WriteFile("lock", "");
    TestSupport::BackgroundProcess holder("/usr/bin/flock", {home / "lock", "-c", "echo locked; exec sleep 60"});
    ASSERT_TRUE(holder.WaitForOutput("locked")) << holder.Output();

    TestSupport::ProcessResult result = Run({"+echo", "engine-ready"});
    EXPECT_EQ(result.exitStatus, 1);
    // This is the system's text for EAGAIN: the engine tries the lock without waiting and gives up
    // at once, though the holder would sleep for a minute.
    EXPECT_NE(result.out.find("Could not acquire singleton lock: Resource temporarily unavailable"), std::string::npos) << result.out;
    // The message shows the resolved home path, which can differ from home.Path() when the
    // temporary folder lies behind a link.
    char* resolved = realpath(home.Path().c_str(), nullptr);
    EXPECT_NE(result.out.find(std::string("If you are sure no other instance is running, delete ") + resolved + "/lock"), std::string::npos);
    free(resolved);
    EXPECT_EQ(result.out.find("\nengine-ready"), std::string::npos);
}

// Closing a bound socket leaves its file behind, as a crashed engine would. Connecting to that
// file is refused, and the engine must then take over the path.
TEST_F(SingleInstanceProcessTest, AStaleSocketIsReplaced) {
    const Sys::SingletonPaths paths = Paths();
    ASSERT_EQ(mkdir(paths.directory.c_str(), 0700), 0);
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initializer as
    // terminator.
    paths.socket.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(stale);

    TestSupport::BackgroundProcess first(Engine(), Args({"+echo", "engine-ready"}), Env());
    ASSERT_TRUE(first.WaitForOutput("\nengine-ready")) << first.Output();
    EXPECT_NE(first.Output().find("Could not connect to existing instance: Connection refused"), std::string::npos) << first.Output();
    // The quit can only reach the first engine through a new, working socket, so this also proves
    // the replacement.
    EXPECT_EQ(Run({"+quit"}).exitStatus, 0);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
}

TEST_F(SingleInstanceProcessTest, AnUntrustedInstanceDirectoryIsRefused) {
    const Sys::SingletonPaths paths = Paths();
    TestSupport::TempDir elsewhere;
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* reason;
    };
    // Each setup runs just before its case, because all three occupy the same path. The first uses
    // chmod, since the mode given to mkdir is narrowed by the umask.
    const Case cases[] = {
        {"open to others", [&] { mkdir(paths.directory.c_str(), 0700); chmod(paths.directory.c_str(), 0755); }, "open to other users"},
        {"a link", [&] { symlink(elsewhere.Path().c_str(), paths.directory.c_str()); }, "not a directory"},
        {"a file", [&] { close(open(paths.directory.c_str(), O_CREAT | O_WRONLY, 0600)); }, "not a directory"},
    };
    for (const Case& c : cases) {
        c.setUp();
        TestSupport::ProcessResult result = Run({"+echo", "engine-ready"});
        EXPECT_EQ(result.exitStatus, 1) << c.name;
        EXPECT_NE(result.out.find("Refusing single-instance directory " + paths.directory + ": " + c.reason), std::string::npos)
            << c.name << "\n" << result.out;
        // The refusal comes before the engine leaves a lock file in the home.
        EXPECT_FALSE(Exists(home / "lock", S_IFREG, 0600)) << c.name;
        // rmdir removes only a real directory; for the link and the file it fails and unlink
        // clears the path. Anything left over would make the next setup fail.
        if (rmdir(paths.directory.c_str()) != 0) unlink(paths.directory.c_str());
    }
}

// A Unix socket address on Linux holds 108 bytes including the terminator, hence 107. The loop
// makes TMPDIR at least 120 long, and "/.ashgrove-", the 32 digits and "/socket" add 50 more, so
// the path has at least 170.
TEST_F(SingleInstanceProcessTest, ASocketPathThatDoesNotFitIsRefused) {
    std::string deep = tmp.Path();
    while (deep.size() < 120) {
        deep += "/directory";
        mkdir(deep.c_str(), 0700);
    }
    TestSupport::ProcessOptions options;
    options.program = Engine();
    options.args = Args({"+echo", "engine-ready"});
    options.env = {{"TMPDIR", deep}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    TestSupport::ProcessResult result = Combined(TestSupport::RunProcess(options));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find("Single-instance socket path is too long (at most 107 bytes): " + deep), std::string::npos) << result.out;
}

TEST_F(SingleInstanceProcessTest, AForwardThatIsNotReadWholeExitsWithAnError) {
    // A listener that takes one byte and hangs up, with more text than the socket buffers hold.
    const Sys::SingletonPaths paths = Paths();
    ASSERT_EQ(mkdir(paths.directory.c_str(), 0700), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    paths.socket.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // accept blocks until the engine connects, so the peer needs its own thread. Closing with most
    // of the text unread makes the engine's remaining writes fail.
    std::thread peer([listener] {
        int connection = accept(listener, nullptr, nullptr);
        char byte;
        EXPECT_EQ(read(connection, &byte, 1), 1);
        close(connection);
    });

    std::vector<std::string> args = {"+echo"};
    // Ten arguments of 100000 bytes make about a million in total. Linux limits a single argument
    // to 128 KiB, so one long string could not be passed to the program.
    for (int i = 0; i < 10; i++) args.push_back(std::string(100000, 'x'));
    TestSupport::ProcessResult result = Run(args);
    peer.join();
    close(listener);
    EXPECT_EQ(result.exitStatus, 1);
    // Only the start of the output is shown on failure, as it may repeat the huge command text.
    EXPECT_NE(result.out.find("Could not send commands through socket: "), std::string::npos) << result.out.substr(0, 2000);
}

} // namespace
