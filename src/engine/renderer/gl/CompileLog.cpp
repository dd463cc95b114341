/*
 * Turns a driver's info log into error records and prints shader source with those errors under
 * the lines they name. The log is cut at newlines and each line goes to the parser of the vendor's
 * format, which gives no record when it finds no number where it expects one. The printing side
 * walks source and errors together with a single forward cursor, so the errors must come in the
 * order in which their line numbers turn up in the source; one that is never reached holds back
 * those after it.
 */
#include "common/Sprintf.h"
#include "renderer/gl/CompileLog.h"

#include <charconv>
#include <optional>

namespace GLSL {

namespace {

// The run of decimal digits starting at `pos`; none when there is no digit there or it overflows.
std::optional<int32_t> ReadNumber(std::string_view line, std::size_t pos) {
    if (pos >= line.size()) return std::nullopt;
    int32_t value = 0;
    auto [end, error] = std::from_chars(line.data() + pos, line.data() + line.size(), value);
    // from_chars accepts a minus sign, so negative values are refused here. It skips no blanks and
    // stops at the first non-digit: "12(5)" gives 12.
    if (error != std::errc() || end == line.data() + pos || value < 0) return std::nullopt;
    return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<CompileError> ParseAmdIntel(std::string_view line) {
    // The argument is a set of characters, not a prefix. In "ERROR: 0:12: text" the scan stops at
    // the 0, the loops below pass that number and the colon, and 12 is read as the line.
    std::size_t pos = line.find_first_not_of("ERROR: ");
    if (pos == std::string_view::npos) return std::nullopt;
    while (pos < line.size() && IsDigit(line[pos])) ++pos;
    while (pos < line.size() && !IsDigit(line[pos])) ++pos;
    auto number = ReadNumber(line, pos);
    if (!number) return std::nullopt;
    return CompileError{*number, -1, "", std::string(line)};
}

std::optional<CompileError> ParseMesa(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto number = ReadNumber(line, colon + 1);
    if (!number) return std::nullopt;
    CompileError error{*number, -1, "", std::string(line)};
    std::size_t paren = line.find('(');
    if (paren != std::string_view::npos) {
        auto column = ReadNumber(line, paren + 1);
        // The line's first parenthesis must open a number, else the whole line gives no record.
        if (!column) return std::nullopt;
        error.column = *column;
    }
    return error;
}

// The number in the first parentheses is the line, and the text between the last two quotes is the
// token: 0(12) : text "foo" gives 12 and foo.
std::optional<CompileError> ParseNvidia(std::string_view line) {
    std::size_t paren = line.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    auto number = ReadNumber(line, paren + 1);
    if (!number) return std::nullopt;
    CompileError error{*number, -1, "", std::string(line)};
    std::size_t last = line.rfind('"');
    // With a lone quote at index 0, last - 1 would wrap round and the search would find the same
    // quote again.
    if (last != std::string_view::npos && last > 0) {
        std::size_t before = line.rfind('"', last - 1);
        if (before != std::string_view::npos) error.token = std::string(line.substr(before + 1, last - before - 1));
    }
    return error;
}

// The six leading characters match the width of the "%4d: " prefix. A column inside the line wins,
// then the token, and with neither usable the line is marked with carets throughout.
std::string MarkerLine(std::string_view line, const CompileError& error) {
    std::string marker(6, '-');
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t') ++tabs;
    if (error.column != -1 && static_cast<std::size_t>(error.column) < line.size()) {
        std::size_t column = static_cast<std::size_t>(error.column);
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Leading tabs are repeated so that the caret lines up: for a tab followed by foo and
            // column 2, the prefix is followed by a tab, a dash, a caret and a dash.
            if (i == column) marker += '^';
            else if (i < tabs && tabs < line.size() && i < column) marker += '\t';
            else marker += '-';
        }
        return marker;
    }
    if (!line.empty() && !error.token.empty()) {
        std::string tail(line.size(), '-');
        // Without a column, every occurrence of the token is marked, overlapping ones too. An
        // empty token must not get here, as it would match even one past the end.
        for (std::size_t at = line.find(error.token, tabs); at != std::string_view::npos; at = line.find(error.token, at + 1)) {
            tail[at] = '^';
        }
        for (std::size_t i = 0; i < tabs; ++i) tail[i] = '\t';
        return marker + tail;
    }
    return std::string(line.size() + 6, '^');
}

} // namespace

std::vector<CompileError> ParseCompileLog(GLDriverVendor vendor, std::string_view log, bool& unknownFormat) {
    unknownFormat = false;
    std::vector<CompileError> errors;
    if (vendor != GLDriverVendor::ATI && vendor != GLDriverVendor::INTEL && vendor != GLDriverVendor::MESA &&
        vendor != GLDriverVendor::NVIDIA) {
        unknownFormat = true;
        return errors;
    }
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        std::string_view line = log.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? log.size() : end + 1;
        std::optional<CompileError> error;
        switch (vendor) {
        case GLDriverVendor::MESA: error = ParseMesa(line); break;
        case GLDriverVendor::NVIDIA: error = ParseNvidia(line); break;
        // Only ATI and INTEL arrive here, since other vendors returned above.
        default: error = ParseAmdIntel(line); break;
        }
        if (error) errors.push_back(std::move(*error));
    }
    return errors;
}

std::string AnnotateSource(std::string_view source, const std::vector<CompileError>& errors) {
    // Numbered as the compiler numbers: the first line is 1, and after "#line N" the next line is N.
    std::string out;
    int32_t counter = 1;
    std::size_t cursor = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) break;   // a last line without newline is not printed
        std::string_view line = source.substr(pos, end - pos);
        pos = end + 1;
        out += Str::Sprintf("%4d: ", counter);
        out.append(line).push_back('\n');
        // A loop, because several errors may name one line.
        while (cursor < errors.size() && errors[cursor].line == counter) {
            out += MarkerLine(line, errors[cursor]);
            out += '\n';
            out += errors[cursor].message;
            out += "\n\n";
            ++cursor;
        }
        ++counter;
        if (line.substr(0, 6) == "#line ") {
            std::string_view rest = line.substr(6);
            rest = rest.substr(0, rest.find(' '));
            int32_t value = 0;
            auto [ptr, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            // The whole word up to the first blank must be a number; otherwise plain counting goes
            // on.
            if (error == std::errc() && ptr == rest.data() + rest.size() && !rest.empty()) counter = value;
        }
    }
    return out;
}

} // namespace GLSL
