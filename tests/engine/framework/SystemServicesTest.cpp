/*
 * Checks small system helpers against the C library: local time against time and localtime_r,
 * error texts against the library's wording, and library closing with a real dlopen handle.
 */
#include "framework/SystemServices.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(SystemServices, LocalTimeMatchesTheClock) {
    localTime_t local{};
    const time_t before = std::time(nullptr);
    const int now = Com_LocalTime(&local);
    EXPECT_GE(now, static_cast<int>(before));
    EXPECT_LE(now, static_cast<int>(before) + 5);

    // The expected fields come from the returned second itself, so a clock tick between the two
    // calls cannot make them differ.
    const time_t seconds = now;
    struct tm expected;
    ASSERT_NE(localtime_r(&seconds, &expected), nullptr);
    EXPECT_EQ(local.tm_year, expected.tm_year);
    EXPECT_EQ(local.tm_yday, expected.tm_yday);
    EXPECT_EQ(local.tm_min, expected.tm_min);
    EXPECT_GE(Com_LocalTime(nullptr), now);
}

TEST(SystemServices, StrErrorDescribesErrno) {
    char buffer[Sys::STRERROR_BUFFER_SIZE];
    errno = ENOENT;
    Sys::StrError(buffer);
    EXPECT_STREQ(buffer, "No such file or directory");
    errno = 123456;
    Sys::StrError(buffer);
    EXPECT_STREQ(buffer, "Unknown error 123456");
}

TEST(SystemServices, DynamicLibCloseClosesOnce) {
    void* handle = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    Sys::DynamicLib::Close(handle);
    EXPECT_EQ(handle, nullptr);
    // The first Close nulled the caller's handle, and a null handle must be accepted and stay
    // null.
    Sys::DynamicLib::Close(handle);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
