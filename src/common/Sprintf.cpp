#include "common/Sprintf.h"

#include <type_traits>
#include <vector>

#include <fmt/printf.h>

namespace Str {

std::string VSprintf(fmt::string_view format, fmt::format_args args) {
    // The same values, typed for printf's context: the mapping of each argument is the same in both.
    std::vector<fmt::basic_format_arg<fmt::printf_context>> converted;
    for (int i = 0; args.get(i); i++) {
        fmt::visit_format_arg(
            [&converted](auto value) {
                using Value = decltype(value);
                if constexpr (!std::is_same_v<Value, fmt::monostate> && !std::is_same_v<Value, fmt::format_args::format_arg::handle>) {
                    converted.push_back(fmt::detail::make_arg<fmt::printf_context>(value));
                }
            },
            args.get(i));
    }
    return fmt::vsprintf(format, fmt::basic_format_args<fmt::printf_context>(converted.data(), static_cast<int>(converted.size())));
}

} // namespace Str
