// The crash report the engine sends to "crash_server": one SOCK_SEQPACKET message of exactly
// sizeof(CrashReport) bytes on the client end of the socket pair, answered by one acknowledgement
// byte once the dump is written. Both ends are built from this header, so the layout is the host's.
#pragma once

#include <cstdint>

namespace CrashServer {

constexpr uint32_t REPORT_MAGIC = 0x31524356;  // "VCR1" read as little-endian bytes
constexpr uint32_t REPORT_VERSION = 1;
constexpr int MAX_STACK_FRAMES = 64;
constexpr uint8_t ACK_BYTE = 1;

struct CrashReport {
    uint32_t magic;
    uint32_t version;
    int32_t signal;
    int32_t code;              // si_code of the signal
    uint64_t faultAddress;     // si_addr
    uint64_t programCounter;   // from the signal's machine context; 0 when unknown
    int32_t processId;
    int32_t threadId;
    int64_t timeSeconds;       // CLOCK_REALTIME at the crash
    int64_t timeNanoseconds;
    uint32_t frameCount;       // used entries of frames
    uint32_t reserved;
    uint64_t frames[MAX_STACK_FRAMES];  // return addresses, innermost first
};
static_assert(sizeof(CrashReport) == 576, "the report has no padding");

} // namespace CrashServer
