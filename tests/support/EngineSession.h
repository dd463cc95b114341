// An engine that a test drives step by step: commands go to its console on standard input, its output goes
// to a file that the test waits on, and the whole process group is killed when the object goes away.
// Waits are for what the test checks (a log line), with deadlines scaled by TimeScale().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

struct SessionOptions {
    std::string program;                     // default: bin/ashgrove, with the defaults below
    std::map<std::string, std::string> env;  // over SDL_VIDEODRIVER=offscreen and ALSOFT_DRIVERS=null
    std::string workingDirectory;            // default: the test's own
};

class EngineSession {
public:
    // Starts "ashgrove -homepath HOME" with a small window, unsuppressed logs and programs built when
    // first drawn, then the given arguments; stdout and stderr go to logFile.
    EngineSession(const std::string& home, const std::vector<std::string>& args, const std::string& logFile,
                  const SessionOptions& options = {});
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    bool Running();
    // Waits until the output after offset `from` holds the text; false when the process ends or the
    // scaled deadline passes first.
    bool WaitFor(const std::string& text, std::chrono::milliseconds base = std::chrono::seconds(90), size_t from = 0);
    // Waits until the engine's own player has entered its level.
    bool WaitForLevel(std::chrono::milliseconds base = std::chrono::seconds(120)) {
        return WaitFor("entered the game", base);
    }
    // The length of the output so far, to wait for what comes after it.
    size_t Mark() const { return Output().size(); }
    // Runs one line at the engine's console.
    void Send(const std::string& line);
    // Sends "quit" and waits for the process to end; its exit status (128 + signal when killed), or -1 when
    // it had to be killed at the deadline.
    int Quit(std::chrono::milliseconds base = std::chrono::seconds(90));
    // Waits for the process to end by itself, as Quit does.
    int WaitForExit(std::chrono::milliseconds base = std::chrono::seconds(90));
    std::string Output() const;

private:
    std::string logFile;
    pid_t pid = -1;
    int input = -1;
    int exitStatus = -1;
    bool exited = false;
};

} // namespace TestSupport
