/*
 * Turns a crash report and the memory map text of its process into a readable dump, and derives a
 * file name stem from the same report. The map text is parsed line by line into mappings, which
 * then translate each stack address into a path and file offset. The raw map text is appended as
 * well, so lines the parser rejects still reach the reader. The parsing helpers consume string
 * views from the front and share no state.
 */
#include "CrashDump.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include <fmt/printf.h>

namespace CrashServer {

namespace {

constexpr const char* DUMP_TITLE = "Vessar crash dump, format 1";

// Shortens the caller's view past the field it returns, so successive calls walk the line. The
// result points into the same text and is empty once nothing but spaces is left.
std::string_view NextField(std::string_view& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// The whole text must be hex digits: "12g" and "0x10" both stop early and fail, as does a value
// beyond 64 bits.
bool ParseHex(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// On failure out may be partly filled, so callers must drop it.
bool ParseMapLine(std::string_view line, Mapping& out) {
    std::string_view range = NextField(line);
    std::string_view perms = NextField(line);
    std::string_view offset = NextField(line);
    std::string_view device = NextField(line);
    std::string_view inode = NextField(line);
    size_t dash = range.find('-');
    if (dash == std::string_view::npos || perms.empty() || device.empty() || inode.empty()) return false;
    if (!ParseHex(range.substr(0, dash), out.start) || !ParseHex(range.substr(dash + 1), out.end)) return false;
    if (!ParseHex(offset, out.offset) || out.end < out.start) return false;
    // The path is the rest of the line rather than one more field, because it may contain spaces.
    size_t path = line.find_first_not_of(' ');
    out.path = path == std::string_view::npos ? "" : std::string(line.substr(path));
    return true;
}

std::string TimeText(int64_t seconds, int64_t nanoseconds) {
    time_t when = static_cast<time_t>(seconds);
    tm parts;
    char text[64];
    if (!gmtime_r(&when, &parts) || !strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts)) {
        return fmt::sprintf("%d seconds since the epoch", seconds);
    }
    return fmt::sprintf("%s.%09d UTC", text, nanoseconds);
}

// The end of a mapping is exclusive, and mappings without a path are passed over. With a mapping
// 0x1000-0x3000 at offset 0x500, address 0x1234 becomes path+0x734.
std::string FrameText(uint64_t address, const std::vector<Mapping>& mappings) {
    for (const Mapping& mapping : mappings) {
        if (address < mapping.start || address >= mapping.end || mapping.path.empty()) continue;
        return fmt::sprintf("0x%016x %s+0x%x", address, mapping.path, address - mapping.start + mapping.offset);
    }
    return fmt::sprintf("0x%016x ?", address);
}

} // namespace

std::vector<Mapping> ParseMemoryMaps(std::string_view text) {
    std::vector<Mapping> mappings;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; the view is then emptied, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        Mapping mapping;
        if (ParseMapLine(line, mapping)) mappings.push_back(std::move(mapping));
    }
    return mappings;
}

std::string FormatCrashDump(const CrashReport& report, std::string_view executable, std::string_view maps) {
    const char* description = strsignal(report.signal);
    std::string out = std::string(DUMP_TITLE) + "\n";
    out += fmt::sprintf("signal: %d (%s)\n", report.signal, description ? description : "unknown signal");
    out += fmt::sprintf("code: %d\n", report.code);
    out += fmt::sprintf("fault address: 0x%016x\n", report.faultAddress);
    out += fmt::sprintf("program counter: 0x%016x\n", report.programCounter);
    out += fmt::sprintf("process: %d\n", report.processId);
    out += fmt::sprintf("thread: %d\n", report.threadId);
    out += fmt::sprintf("time: %s\n", TimeText(report.timeSeconds, report.timeNanoseconds));
    out += fmt::sprintf("executable: %s\n", executable.empty() ? std::string_view("unknown") : executable);

    const std::vector<Mapping> mappings = ParseMemoryMaps(maps);
    out += "\nstack (innermost first):\n";
    // Caps the listing at MAX_STACK_FRAMES even if the report claims more.
    const uint32_t frames = report.frameCount < MAX_STACK_FRAMES ? report.frameCount : MAX_STACK_FRAMES;
    for (uint32_t i = 0; i < frames; i++) out += fmt::sprintf("  #%d %s\n", i, FrameText(report.frames[i], mappings));

    out += "\nmemory maps:\n";
    if (maps.empty()) {
        out += "unavailable\n";
    } else {
        out.append(maps);
        if (out.back() != '\n') out += '\n';
    }
    return out;
}

// Uses UTC and whole seconds: time 0 in process 42 gives crash-19700101-000000-42. Two reports
// with the same process id and second share a stem.
std::string DumpFileStem(const CrashReport& report) {
    time_t when = static_cast<time_t>(report.timeSeconds);
    tm parts;
    char text[32];
    if (!gmtime_r(&when, &parts) || !strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &parts)) std::strcpy(text, "unknown-time");
    return fmt::sprintf("crash-%s-%d", text, report.processId);
}

} // namespace CrashServer
