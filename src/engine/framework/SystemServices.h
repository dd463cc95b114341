// Small system services: local time, the text of errno, closing a native library.
#pragma once

// Broken-down local time, in the order and ranges of struct tm.
struct localTime_t {
    int tm_sec;     // 0-60
    int tm_min;     // 0-59
    int tm_hour;    // 0-23
    int tm_mday;    // 1-31
    int tm_mon;     // 0-11
    int tm_year;    // years since 1900
    int tm_wday;    // 0-6, Sunday 0
    int tm_yday;    // 0-365
    int tm_isdst;
};

// Seconds since 1970, truncated to 32 bits; fills the record when it is given and localtime succeeds.
int Com_LocalTime(localTime_t* time);

namespace Sys {

constexpr int STRERROR_BUFFER_SIZE = 256;
// Writes the text of the current errno, cut to 255 bytes, into a buffer of 256.
void StrError(char* buffer);

namespace DynamicLib {
// Closes an open dlopen handle and nulls it; does nothing for a null handle.
void Close(void*& handle);
} // namespace DynamicLib

} // namespace Sys
