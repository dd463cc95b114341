// Str::Sprintf hands its arguments to printf's formatter by value type: each case must give the text
// fmt::sprintf gives for the same arguments, sizes and signedness included.
#include "common/Sprintf.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/printf.h>
#include <gtest/gtest.h>

namespace {

// An unscoped enum converts to int, so printf-style code passes it straight to %d.
enum Plain { PLAIN_TWO = 2 };

// Formats the same arguments both ways and compares the results, so no expected text is written
// down. The format is printed on a mismatch.
template <typename... Args> void ExpectSame(const char* format, const Args&... args) {
    EXPECT_EQ(Str::Sprintf(format, args...), fmt::sprintf(format, args...)) << format;
}

TEST(Sprintf, GivesPrintfsTextForEveryKindOfArgument) {
    const char* text = "text";
    const char* none = nullptr;
    std::string owned = "owned";
    // The view covers "viewed" inside a longer literal with no zero after it, so a formatter that
    // ignored its length would print "viewed part".
    std::string_view view = std::string_view("viewed part").substr(0, 6);
    int local = 0;
    ExpectSame("plain, no arguments");
    ExpectSame("%d %i %5d|%-5d|%05d", -42, 7, 3, 3, -3);
    ExpectSame("%x %X %o %u", -1, 255, 8, -1);
    // A 64-bit value under a plain %x shows whether the size comes from the argument or from the
    // format.
    ExpectSame("%x %lld %llx", static_cast<int64_t>(-1), static_cast<long long>(-5), static_cast<unsigned long long>(1) << 40);
    ExpectSame("%hhd %hd %u", static_cast<signed char>(-3), static_cast<short>(-300), static_cast<uint16_t>(65535));
    ExpectSame("%c%c %d", 'a', static_cast<unsigned char>('b'), 'c');
    ExpectSame("%s %d %s", true, false, false);
    ExpectSame("%f %.2f %e %g %10.3f|", 1.5, 3.14159, 12345.678, 0.0001, 2.0f);
    ExpectSame("%Lf", 1.25L);
    ExpectSame("%s|%s|%s|%.3s", text, owned, view, text);
    // A null char pointer must be handled under both conversions without being read.
    ExpectSame("%s %p", none, none);
    ExpectSame("%p %p", text, static_cast<const void*>(&local));
    ExpectSame("%d %s", PLAIN_TWO, "enum");
    ExpectSame("100%% %d", 1);
    // Positions count from 1, so this prints "first second".
    ExpectSame("%2$s %1$s", "second", "first");
    ExpectSame("%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
}

TEST(Sprintf, RefusesAFormatPrintfRefuses) {
    // The second %d has no argument left, and %y in the next line is no conversion; both must
    // throw.
    EXPECT_THROW(Str::Sprintf("%d %d", 1), fmt::format_error);
    EXPECT_THROW(Str::Sprintf("%y", 1), fmt::format_error);
}

} // namespace
