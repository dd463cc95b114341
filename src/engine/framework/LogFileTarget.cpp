#include "framework/LogFileTarget.h"

#include "framework/Cvar.h"

namespace Log {

namespace {

struct LogFileCvars {
    Cvar::Cvar<bool> active{"logs.logFile.active", "are the logs sent in the logfile", 0, true};
    Cvar::Cvar<std::string> filename{"logs.logFile.filename", "the name of the logfile", Cvar::INIT | Cvar::TEMPORARY, "vessar.log"};
    Cvar::Cvar<bool> overwrite{"logs.logFile.overwrite", "if true the logfile is deleted at each run else the logs are just appended",
                               Cvar::INIT | Cvar::TEMPORARY, true};
    Cvar::Cvar<bool> forceFlush{"logs.logFile.forceFlush", "are all the logs flushed immediately (more accurate but slower)",
                                Cvar::INIT | Cvar::TEMPORARY, false};
};

LogFileCvars& Cvars() {
    static LogFileCvars cvars;
    return cvars;
}

// Installs the target and registers its cvars during static initialisation.
struct Installer {
    Installer() {
        Cvars();
        SetTarget(TargetId::LOGFILE, &GetLogFileTarget());
    }
} installer;

} // namespace

LogFileTarget& GetLogFileTarget() {
    static LogFileTarget target;
    return target;
}

bool LogFileTarget::Process(const std::vector<Event>& lines) {
    if (!Cvars().active.Get()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (!file) return false;
    for (const Event& line : lines) file->Write(line.text + "\n");
    return true;
}

void LogFileTarget::Open(std::unique_ptr<LogFile> newFile) {
    std::lock_guard<std::mutex> lock(mutex);
    file = std::move(newFile);
}

bool LogFileTarget::Flush() {
    std::lock_guard<std::mutex> lock(mutex);
    return !file || file->Flush();
}

} // namespace Log
