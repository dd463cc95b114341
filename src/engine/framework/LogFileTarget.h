// The log-file target (slot 2): holds lines until start-up hands it the open file.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/Log.h"

namespace Log {

// The open log file, supplied by whoever opens it below the home path.
class LogFile {
public:
    virtual ~LogFile() = default;
    // Writes the whole text; failures throw.
    virtual void Write(std::string_view text) = 0;
    // False when the buffered data could not be written.
    virtual bool Flush() = 0;
};

class LogFileTarget : public Target {
public:
    // Lines are dropped while logs.logFile.active is off, and kept while no file is open.
    bool Process(const std::vector<Event>& lines) override;

    // Takes the open file; the next line delivers everything still pending.
    void Open(std::unique_ptr<LogFile> file);
    // True when there is nothing to flush or the flush worked.
    bool Flush();

private:
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
};

LogFileTarget& GetLogFileTarget();

} // namespace Log
