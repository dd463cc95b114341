#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CrashReportReader.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using CrashServer::CrashReport;

// The process id is what the report claims; the sender the kernel sees may be another.
CrashReport ReportFrom(pid_t pid) {
    CrashReport report;
    std::memset(&report, 0, sizeof(report));
    report.magic = CrashServer::REPORT_MAGIC;
    report.version = CrashServer::REPORT_VERSION;
    report.signal = 11;
    report.processId = pid;
    report.threadId = pid;
    report.frameCount = 1;
    report.frames[0] = 0x1234;
    return report;
}

// Gives up after 20 seconds or when the other end closes, so a server that does not answer fails
// the test instead of hanging it.
bool WaitForAck(int fd) {
    pollfd waiting = {fd, POLLIN, 0};
    if (poll(&waiting, 1, 20000) != 1) return false;
    uint8_t ack = 0;
    return recv(fd, &ack, 1, 0) == 1 && ack == CrashServer::ACK_BYTE;
}

// Reads the pipe until it holds text, or it closes, or 20 seconds pass.
bool ReadUntil(int fd, std::string& output, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Searches all output gathered so far, so a text split over two reads is found, and one that
    // is already there needs no read.
    while (output.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd waiting = {fd, POLLIN, 0};
        if (left <= 0 || poll(&waiting, 1, static_cast<int>(left)) != 1) return false;
        char buffer[1024];
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count <= 0) return false;
        output.append(buffer, static_cast<size_t>(count));
    }
    return true;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// The engine's side of the fork, stood in for by the test: the parent execs crash_server, the child
// plays the engine, driven by single bytes on a pipe.
TEST(CrashServerProgramTest, OnlyTheEngineIsHeardAndItsStatusIsReturned) {
    TestSupport::TempDir dumps;
    int ends[2];
    // SOCK_SEQPACKET keeps message borders, so the three bytes of "bad" arrive as a message of
    // their own. The descriptors are made without close-on-exec because the server's end has to
    // survive execl.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    const int client = ends[0];
    const int server = ends[1];
    int on = 1;
    // Makes the kernel attach the sender's process id to each message received on this end.
    ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
    ASSERT_EQ(fcntl(server, F_SETFL, O_NONBLOCK), 0);
    int control[2];
    int output[2];
    ASSERT_EQ(pipe(control), 0);
    ASSERT_EQ(pipe(output), 0);
    const std::string program = TestSupport::BinPath("crash_server");
    const std::string serverText = std::to_string(server);

    pid_t parent = fork();
    ASSERT_NE(parent, -1);
    if (parent == 0) {
        // Exec keeps the process id and its children, so crash_server becomes the engine's parent
        // and can wait for its exit status.
        pid_t engine = fork();
        if (engine == 0) {
            // Leaves crash_server as the holder of that end once the test has closed its own copy;
            // if the server dies, the engine's recv returns instead of waiting.
            close(server);
            // The exit codes 90 to 92 tell which step failed, and would show up in the final
            // status check.
            char step = 0;
            // A message that is no report is refused but still answered, so the engine never hangs.
            if (read(control[0], &step, 1) != 1 || send(client, "bad", 3, 0) != 3 || !WaitForAck(client)) _exit(90);
            CrashReport report = ReportFrom(getpid());
            if (send(client, &report, sizeof(report), 0) != static_cast<ssize_t>(sizeof(report)) || !WaitForAck(client)) _exit(91);
            (void)!write(output[1], "engine acked\n", 13);
            if (read(control[0], &step, 1) != 1) _exit(92);
            _exit(step);
        }
        // The server's stderr shares the pipe with the engine's own line, so the test sees both in
        // the order they were written.
        dup2(output[1], STDERR_FILENO);
        const std::string engineText = std::to_string(engine);
        execl(program.c_str(), program.c_str(), serverText.c_str(), dumps.Path().c_str(), engineText.c_str(), nullptr);
        _exit(127);
    }
    close(server);
    // Needed for ReadUntil to see end of file when the child processes have ended.
    close(output[1]);

    std::string text;
    // This report is well formed and names its true sender, which is not the engine.
    CrashReport foreign = ReportFrom(getpid());
    ASSERT_EQ(send(client, &foreign, sizeof(foreign), 0), static_cast<ssize_t>(sizeof(foreign)));
    EXPECT_TRUE(ReadUntil(output[0], text, "refused a report from process " + std::to_string(getpid()))) << text;
    EXPECT_TRUE(ListDirectory(dumps.Path()).empty());

    // Releases the engine's first read; the value of this byte is not looked at.
    ASSERT_EQ(write(control[1], "r", 1), 1);
    EXPECT_TRUE(ReadUntil(output[0], text, "engine acked\n")) << text;
    // The engine writes its line only after both its messages were answered, so the refusal of the
    // first must be in the text by now.
    EXPECT_NE(text.find("crash_server: refused a malformed report: wrong size 3"), std::string::npos) << text;
    std::vector<std::string> names = ListDirectory(dumps.Path());
    // A single dump shows that neither the foreign report nor the malformed one left a file.
    ASSERT_EQ(names.size(), 1u) << text;
    const std::string dump = dumps.ReadFile(names[0]);
    EXPECT_NE(dump.find("signal: 11 (Segmentation fault)\n"), std::string::npos) << dump;

    // This byte becomes the engine's exit status, which crash_server must return as its own.
    const char status = 7;
    ASSERT_EQ(write(control[1], &status, 1), 1);
    int waitStatus = 0;
    ASSERT_EQ(waitpid(parent, &waitStatus, 0), parent);
    EXPECT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 7) << text;
    close(client);
    close(control[0]);
    close(control[1]);
    close(output[0]);
}

TEST(CrashServerProgramTest, BadArgumentsEndItWithAnError) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The usage text covers both no arguments and too few. "12x" shows that the whole text must be
    // a number, and 0 is refused although it is one.
    const Case cases[] = {
        {{}, "usage: crash_server <socket descriptor> <crash dump directory> <engine process id>"},
        {{"3", "/tmp/"}, "usage:"},
        {{"3", "/tmp/", "12x"}, "bad engine process id \"12x\""},
        {{"3", "/tmp/", "0"}, "bad engine process id \"0\""},
        {{"notanumber", "/tmp/", "1"}, "bad socket descriptor \"notanumber\""},
    };
    for (const Case& c : cases) {
        TestSupport::ProcessOptions options;
        options.program = TestSupport::BinPath("crash_server");
        options.args = c.args;
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 1) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

} // namespace
