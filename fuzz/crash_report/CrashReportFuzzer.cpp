// The crash server's reading of what arrives on its socket, and the dump made from it with the maps text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "CrashDump.h"
#include "CrashReportReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    CrashServer::ReadCrashReport(data, size, error);

    // The same bytes with a valid header, so the checks past the magic and the dump are reached too;
    // whatever follows the report stands for the maps text.
    CrashServer::CrashReport report;
    std::memset(&report, 0, sizeof(report));
    const size_t head = size < sizeof(report) ? size : sizeof(report);
    std::memcpy(&report, data, head);
    report.magic = CrashServer::REPORT_MAGIC;
    report.version = CrashServer::REPORT_VERSION;
    const std::string_view maps(reinterpret_cast<const char*>(data) + head, size - head);
    if (auto checked = CrashServer::ReadCrashReport(&report, sizeof(report), error)) {
        CrashServer::FormatCrashDump(*checked, "/engine", maps);
        CrashServer::DumpFileStem(*checked);
    }
    CrashServer::ParseMemoryMaps(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
