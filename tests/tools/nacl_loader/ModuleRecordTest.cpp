// The built stand-in loader run on copies of a built module, as the engine runs it: the record that spares
// the hashing of an unchanged file, and the refusals that every change must still meet.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Deadline.h"
#include "FileChanges.h"
#include "TempDir.h"

namespace {

std::string Bin(const std::string& name) { return std::string(VESSAR_BIN_DIR) + "/" + name; }

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// text search and not as an error here.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates an existing file in place: the path keeps its inode, while the contents and times
// change.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

struct LoaderRun {
    // Stays false when the channel closes, the wait times out or the socket pair cannot be made.
    bool answered = false;  // the module sent its first message on its channel
    std::string log;        // the loader's standard error
};

// Runs the loader with -v on the module file, its channel being one end of a socket pair, and waits for
// the module's first message or the end of the channel. The loader's process group is killed afterwards.
LoaderRun RunLoader(const std::string& module, const TestSupport::TempDir& scratch) {
    LoaderRun run;
    int fds[2];
    // Sequenced packets keep message bounds, so one recv takes one message. Both ends close on
    // exec, which keeps the parent's end out of the loader; the child lifts the flag from its own
    // end below.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return run;
    }
    std::string logPath = scratch / "loader.log";
    std::vector<std::string> args = {Bin("nacl_loader"), "-v", "-B", Bin("irt_core-armhf.nexe"), "-e", "-i",
                                     "100:" + std::to_string(fds[1]), "--", module, "100"};
    // Holds pointers into args, which must therefore stay unchanged until execve. It is built
    // before the fork, so the child has nothing to allocate.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 2);
        // Without this the descriptor would be closed by execve and the number passed as "100:N"
        // would name nothing.
        fcntl(fds[1], F_SETFD, 0);
        char* environment[] = {nullptr};
        execve(argv[0], argv.data(), environment);
        // Reached when execve fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test process.
        _exit(127);
    }
    // Both sides set the group, so the kill below cannot come before it exists.
    if (pid > 0) setpgid(pid, pid);
    // The parent gives up its copy of the loader's end. Otherwise a loader that exits without a
    // word would not end the channel, and recv would sit out the whole timeout.
    close(fds[1]);
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(TestSupport::Scaled(std::chrono::seconds(30)));
    // Splits the wait into whole seconds and the rest: 1500000 microseconds become 1 and 500000.
    timeval timeout = {static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
    setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[8192];
    // recv gives 0 at the end of the channel and -1 on a timeout, and both count as no answer.
    run.answered = recv(fds[0], buffer, sizeof(buffer), 0) > 0;
    close(fds[0]);
    if (pid > 0) {
        // The negative number addresses the whole group, so processes the loader started in it die
        // too. Reaping the loader before the log is read means it can write nothing more.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    run.log = ReadFile(logPath);
    return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ModuleRecordTest : public ::testing::Test {
protected:
    void SetUp() override { FreshCopy(); }
    // Rewrites the module but leaves a record from an earlier round in place. RunOnce then still
    // expects the fresh copy to be hashed, so an old record must not fit it.
    void FreshCopy() { WriteFile(module, ReadFile(Bin("testmod-armhf.nexe"))); }

    // A first run that hashes the file and records it.
    void RunOnce() {
        LoaderRun first = RunLoader(module, dir);
        ASSERT_TRUE(first.answered) << first.log;
        ASSERT_TRUE(Contains(first.log, "nacl_loader: hashed " + module)) << first.log;
        ASSERT_TRUE(Exists(record));
    }

    // Must be declared before module and record, whose initialisers build on it in this order.
    TestSupport::TempDir dir;
    std::string module = dir / "testmod-armhf.nexe";
    std::string record = module + ".verified";
};

TEST_F(ModuleRecordTest, UnchangedFileRunsWithoutBeingHashedAgain) {
    RunOnce();
    // Counts from 2 because RunOnce was the first start.
    for (int start = 2; start <= 3; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        LoaderRun run = RunLoader(module, dir);
        EXPECT_TRUE(run.answered) << run.log;
        EXPECT_TRUE(Contains(run.log, "nacl_loader: " + module + " matches its record " + record)) << run.log;
        EXPECT_FALSE(Contains(run.log, "nacl_loader: hashed")) << run.log;
    }
}

TEST_F(ModuleRecordTest, ChangedFileIsHashedAgainAndRefused) {
    // The changes are made with the bytes of another built program, which the last test shows to
    // be refused when it stands in the module's place.
    for (const TestSupport::FileChange& change : TestSupport::ChangesOfAFile(ReadFile(Bin("nacl_helper_bootstrap-armhf")))) {
        SCOPED_TRACE(change.name);
        FreshCopy();
        RunOnce();
        change.apply(module);
        LoaderRun run = RunLoader(module, dir);
        EXPECT_FALSE(run.answered) << run.log;
        EXPECT_TRUE(Contains(run.log, "nacl_loader: refusing to run " + module + ": its SHA-256 ")) << run.log;
        EXPECT_FALSE(Contains(run.log, "matches its record")) << run.log;
    }
}

TEST_F(ModuleRecordTest, RecordThatDoesNotFitIsIgnored) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> edit;
    };
    // The edits show the record's form: the file's identity up to the first newline, then the
    // digest as 64 characters on a line of its own. The first case keeps the identity and swaps
    // the digest, the second does the reverse.
    std::vector<Case> cases = {
        {"digest not on the allow-list", [](const std::string& text) { return text.substr(0, text.find('\n') + 1) + std::string(64, 'a') + "\n"; }},
        {"another identity", [](const std::string& text) { return "1 2 3 4.000000005 6.000000007" + text.substr(text.find('\n')); }},
        {"cut short", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
        {"a line too many", [](const std::string& text) { return text + "more\n"; }},
        {"empty", [](const std::string&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCopy();
        RunOnce();
        WriteFile(record, c.edit(ReadFile(record)));
        LoaderRun run = RunLoader(module, dir);
        // A record that does not fit costs another hashing but does not stop an allowed module
        // from running.
        EXPECT_TRUE(run.answered) << run.log;
        EXPECT_TRUE(Contains(run.log, "nacl_loader: hashed " + module)) << run.log;
        EXPECT_FALSE(Contains(run.log, "matches its record")) << run.log;
    }
}

TEST_F(ModuleRecordTest, FileNotOnTheAllowListIsRefusedAtEveryStart) {
    WriteFile(module, ReadFile(Bin("nacl_helper_bootstrap-armhf")));
    // The second start shows that the first refusal left nothing behind that would let the file
    // through.
    for (int start = 1; start <= 2; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        LoaderRun run = RunLoader(module, dir);
        EXPECT_FALSE(run.answered) << run.log;
        EXPECT_TRUE(Contains(run.log, "nacl_loader: refusing to run " + module + ": its SHA-256 ")) << run.log;
        EXPECT_TRUE(Contains(run.log, " is not on the allow-list " + Bin("nacl_loader.allow"))) << run.log;
        EXPECT_FALSE(Exists(record));
    }
}

} // namespace
