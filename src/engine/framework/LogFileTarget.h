// The log-file target (slot 2): holds lines until start-up hands it the open file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Cvar.h"
#include "framework/Log.h"

namespace Log {

// The log file's cvars; start-up opens the file from them.
struct LogFileCvars {
    Cvar::Cvar<bool> active{"logs.logFile.active", "are the logs sent in the logfile", 0, true};
    Cvar::Cvar<std::string> filename{"logs.logFile.filename", "the name of the logfile", Cvar::INIT | Cvar::TEMPORARY, "vessar.log"};
    Cvar::Cvar<bool> overwrite{"logs.logFile.overwrite", "if true the logfile is deleted at each run else the logs are just appended",
                               Cvar::INIT | Cvar::TEMPORARY, true};
    Cvar::Cvar<bool> forceFlush{"logs.logFile.forceFlush", "are all the logs flushed immediately (more accurate but slower)",
                                Cvar::INIT | Cvar::TEMPORARY, false};
};

// Registered during static initialisation, with the target.
LogFileCvars& GetLogFileCvars();

// The open log file, supplied by whoever opens it below the home path.
class LogFile {
public:
    virtual ~LogFile() = default;
    // Writes the whole text; 0, or the system's error number when it could not.
    virtual int Write(std::string_view text) = 0;
    // False when the buffered data could not be written.
    virtual bool Flush() = 0;
};

class LogFileTarget : public Target {
public:
    // Lines are dropped while logs.logFile.active is off, and kept while no file is open. A failed write
    // never throws: it is counted, the first one is reported on the terminal, and the line is lost.
    bool Process(const std::vector<Event>& lines) override;

    // Takes the open file; the next line delivers everything still pending.
    void Open(std::unique_ptr<LogFile> file);
    // True when there is nothing to flush or the flush worked.
    bool Flush();
    // How many lines could not be written.
    uint64_t FailedWrites();

private:
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
    uint64_t failedWrites = 0;
};

LogFileTarget& GetLogFileTarget();

} // namespace Log
