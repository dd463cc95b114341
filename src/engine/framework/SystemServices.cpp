/*
 * Wraps the C library's clock, errno text and dlclose calls for the engine.
 */
#include "framework/SystemServices.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <dlfcn.h>

int Com_LocalTime(localTime_t* record) {
    const time_t now = std::time(nullptr);
    struct tm local;
    // If the conversion fails the record keeps its old contents, yet the time is still returned.
    if (record && localtime_r(&now, &local)) {
        *record = localTime_t{local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon,
                              local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};
    }
    return static_cast<int>(static_cast<uint32_t>(now));
}

namespace Sys {

void StrError(char* buffer) {
    // The GNU form may return a static text instead of filling the buffer.
    const char* text = strerror_r(errno, buffer, STRERROR_BUFFER_SIZE);
    if (text == buffer) return;
    std::strncpy(buffer, text, STRERROR_BUFFER_SIZE - 1);
    // strncpy adds no terminator when the text fills the space it is given.
    buffer[STRERROR_BUFFER_SIZE - 1] = '\0';
}

namespace DynamicLib {
void Close(void*& handle) {
    if (!handle) return;
    dlclose(handle);
    // Nulling the caller's handle makes a repeated Close harmless.
    handle = nullptr;
}
} // namespace DynamicLib

} // namespace Sys
