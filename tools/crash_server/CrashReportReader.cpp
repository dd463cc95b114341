/*
 * Turns the bytes of one message into a CrashReport, checking size first, then magic and version,
 * then single fields. The first check to fail sets error and ends the call.
 */
#include "CrashReportReader.h"

#include <cstring>

#include <fmt/printf.h>

namespace CrashServer {

std::optional<CrashReport> ReadCrashReport(const void* data, std::size_t size, std::string& error) {
    // Must come before the copy, which reads sizeof(CrashReport) bytes whatever size says.
    if (size != sizeof(CrashReport)) {
        error = fmt::sprintf("wrong size %d (expected %d)", size, sizeof(CrashReport));
        return std::nullopt;
    }
    CrashReport report;
    std::memcpy(&report, data, sizeof(report));
    if (report.magic != REPORT_MAGIC) {
        error = fmt::sprintf("bad magic 0x%08x", report.magic);
        return std::nullopt;
    }
    if (report.version != REPORT_VERSION) {
        error = fmt::sprintf("unknown version %d", report.version);
        return std::nullopt;
    }
    if (report.signal <= 0 || report.signal >= 65) {
        error = fmt::sprintf("bad signal number %d", report.signal);
        return std::nullopt;
    }
    if (report.frameCount > MAX_STACK_FRAMES) {
        error = fmt::sprintf("%d stack frames (at most %d)", report.frameCount, MAX_STACK_FRAMES);
        return std::nullopt;
    }
    // 999999999 is the last value accepted, so the fraction fits the nine digits of the dump's
    // time line.
    if (report.timeNanoseconds < 0 || report.timeNanoseconds >= 1000000000) {
        error = fmt::sprintf("bad time %d.%d", report.timeSeconds, report.timeNanoseconds);
        return std::nullopt;
    }
    return report;
}

} // namespace CrashServer
