/*
 * Writes queued log lines to a file that is handed over after start-up has begun. Static
 * initialisation creates the cvars and installs the target; until Open supplies a file, Process
 * refuses lines and the dispatcher keeps them. A mutex of its own guards the file and the failure
 * count, since Open, Flush and FailedWrites do not run under the dispatcher's slot lock.
 */
#include "framework/LogFileTarget.h"

#include <cstring>

#include "framework/Cvar.h"

namespace Log {

namespace {

constexpr const char WRITE_FAILED[] = "^3Warn: Error writing to the log file: %s";

// Installs the target and registers its cvars during static initialisation.
struct Installer {
    Installer() {
        GetLogFileCvars();
        SetTarget(TargetId::LOGFILE, &GetLogFileTarget());
    }
} installer;

} // namespace

LogFileCvars& GetLogFileCvars() {
    static LogFileCvars cvars;
    return cvars;
}

LogFileTarget& GetLogFileTarget() {
    static LogFileTarget target;
    return target;
}

bool LogFileTarget::Process(const std::vector<Event>& lines) {
    // Tested before the file, so that lines are discarded, not kept, while logging is off.
    if (!GetLogFileCvars().active.Get()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (!file) return false;
    for (const Event& line : lines) {
        // A failure does not stop the loop; the remaining lines are still tried.
        int error = file->Write(line.text + "\n");
        if (error == 0) continue;
        // The terminal only: the log file is what failed.
        if (failedWrites++ == 0) Dispatch(Event{Str::Sprintf(WRITE_FAILED, std::strerror(error))}, 1 << static_cast<int>(TargetId::TTY_CONSOLE));
    }
    // True even after failures: a refusal would bring the whole batch back and write the good
    // lines twice.
    return true;
}

uint64_t LogFileTarget::FailedWrites() {
    std::lock_guard<std::mutex> lock(mutex);
    return failedWrites;
}

void LogFileTarget::Open(std::unique_ptr<LogFile> newFile) {
    std::lock_guard<std::mutex> lock(mutex);
    // A file opened earlier is destroyed here, under the lock, so no write can be using it.
    file = std::move(newFile);
}

bool LogFileTarget::Flush() {
    std::lock_guard<std::mutex> lock(mutex);
    return !file || file->Flush();
}

} // namespace Log
