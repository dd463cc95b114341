// Runs a built program (by default the client) as a child process and captures its output.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

struct ProcessResult {
    int exitStatus = -1;   // exit code, or 128 + signal when killed by a signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string program;                     // default: bin/ashgrove
    std::vector<std::string> args;           // for the client, passed through EngineArgs
    std::map<std::string, std::string> env;  // added to (or overriding) the inherited environment
    std::string stdinText;                   // written to the child's stdin, which is then closed
    std::string workingDirectory;            // default: the test's own
    std::chrono::milliseconds timeout{20000};  // scaled by TimeScale()
};

// Full path of a program in the build's bin/ folder.
std::string BinPath(const std::string& name);

// The child leads a process group of its own; whatever of that group is left when the child has
// ended (or timed out) is killed, so nothing the program started outlives the call.
ProcessResult RunProcess(const ProcessOptions& options);

// Kills every process of the session that the given process leads (a terminal's shell, for one),
// including those that left its process group; for test teardown.
void KillSession(int leader);
// The processes of that session still running (zombies included).
std::vector<int> SessionMembers(int leader);

// The client's arguments as tests run it: "-set r_lazyShaders 2" first, so GLSL programs are built
// when first drawn (building the whole set at the end of registration takes most of a minute under
// the sanitizers on llvmpipe), unless the arguments choose r_lazyShaders themselves.
std::vector<std::string> EngineArgs(const std::vector<std::string>& args);

// Runs the client with "-homepath <home>" placed before the given arguments.
ProcessResult RunEngine(const std::string& home, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

} // namespace TestSupport
