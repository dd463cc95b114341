// The text of a pak's DEPS and DELETED lists: one entry per line, words separated by blanks.
#include "filesystem/FileSystemLocal.h"

namespace FS {

namespace {
// Cuts the text of a list into numbered lines and turns each line into a checked pair of strings.
// SplitPakList does the cutting and knows nothing of the meaning; ParseDependency and
// ParseDeletedEntry judge one line each and answer a bad one with nullopt. The loader can then
// warn with the line number and go on with the next line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) pos++;
    return pos;
}
size_t SkipWord(std::string_view text, size_t pos) {
    while (pos < text.size() && !IsBlank(text[pos])) pos++;
    return pos;
}
} // namespace

std::vector<PakListLine> SplitPakList(std::string_view text) {
    std::vector<PakListLine> lines;
    int number = 0;
    size_t start = 0;
    // The bound is inclusive, so text ending in a line feed gets one more, empty pass, which the
    // blank test drops. Without a final line feed, start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        number++;
        start = end + 1;

        size_t wordStart = SkipBlanks(line, 0);
        // Blank lines are dropped after counting, so number stays the position in the text.
        if (wordStart == line.size()) continue;
        size_t wordEnd = SkipWord(line, wordStart);
        size_t restStart = SkipBlanks(line, wordEnd);
        lines.push_back({number, std::string(line.substr(wordStart, wordEnd - wordStart)), std::string(line.substr(restStart))});
    }
    return lines;
}

std::optional<std::pair<std::string, std::string>> ParseDependency(const PakListLine& line) {
    std::string_view rest = line.rest;
    size_t versionEnd = SkipWord(rest, 0);
    // Blanks after the version are accepted, a further word is not: "core 1.2" gives core and 1.2,
    // "core" gives an empty version, "core 1.2 x" gives nullopt.
    if (SkipBlanks(rest, versionEnd) != rest.size()) return std::nullopt;
    std::string version(rest.substr(0, versionEnd));
    // Names and versions end up in lookups and download names: the path rule applies.
    if (!Path::IsValid(line.first, false)) return std::nullopt;
    if (!version.empty() && !Path::IsValid(version, false)) return std::nullopt;
    return std::make_pair(line.first, std::move(version));
}

std::optional<std::pair<std::string, std::string>> ParseDeletedEntry(const PakListLine& line) {
    // Both parts are required here, and the rest is taken whole as the path.
    if (line.rest.empty()) return std::nullopt;
    if (!Path::IsValid(line.first, false) || !Path::IsValid(line.rest, false)) return std::nullopt;
    return std::make_pair(line.first, line.rest);
}

} // namespace FS
