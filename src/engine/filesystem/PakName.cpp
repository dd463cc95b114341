// Pak file names (name_version[_checksum].vsk and the legacy forms) and version ordering.
#include "filesystem/FileSystem.h"

namespace FS {

namespace {

// Takes pak file names apart, puts them together and defines the order in which paks sort. An
// empty version is the mark of a legacy pak: ParsePakName produces it for the legacy extensions,
// and MakePakName picks the legacy extension when it sees it. PakLess compares names first, then
// versions through VersionCmp, and uses checksum and type to break ties.
constexpr std::string_view PAK_ZIP_EXT = ".vsk";
constexpr std::string_view PAK_DIR_EXT = ".vskdir/";
constexpr std::string_view LEGACY_PAK_ZIP_EXT = ".lgy";
constexpr std::string_view LEGACY_PAK_DIR_EXT = ".lgydir/";

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Weight of a character in the non-digit part; the end of the string weighs like a digit.
int Weight(std::string_view s, size_t i) {
    // The weights give the order tilde, end or digit, letters, other characters. So "1.0~rc" sorts
    // before "1.0", then come "1.0a" and "1.0.1": the characters after "1.0" weigh -1, 0, 97 and
    // 302.
    if (i >= s.size() || IsDigit(s[i])) return 0;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsLetter(s[i])) return c;
    if (c == '~') return -1;
    return c + 256;
}

} // namespace

// When this returns false, name and version may already have been written, so callers must not use
// them.
bool ParsePakName(std::string_view filename, std::string& name, std::string& version, std::optional<uint32_t>& checksum) {
    std::string_view base;
    if (EndsWith(filename, PAK_ZIP_EXT)) {
        base = filename.substr(0, filename.size() - PAK_ZIP_EXT.size());
    } else if (EndsWith(filename, PAK_DIR_EXT)) {
        base = filename.substr(0, filename.size() - PAK_DIR_EXT.size());
    } else if (EndsWith(filename, LEGACY_PAK_ZIP_EXT) || EndsWith(filename, LEGACY_PAK_DIR_EXT)) {
        size_t ext = EndsWith(filename, LEGACY_PAK_ZIP_EXT) ? LEGACY_PAK_ZIP_EXT.size() : LEGACY_PAK_DIR_EXT.size();
        // A legacy name is the whole stem, underscores included.
        name = std::string(filename.substr(0, filename.size() - ext));
        version.clear();
        checksum.reset();
        return true;
    } else {
        return false;
    }

    // Underscores are looked for only after the last slash, while the name keeps its directory:
    // "dir_a/map-x_1.0_0123abcd.vsk" gives the name "dir_a/map-x", version "1.0" and checksum
    // 0x0123abcd.
    size_t componentStart = base.rfind('/');
    componentStart = componentStart == std::string_view::npos ? 0 : componentStart + 1;
    size_t nameEnd = base.find('_', componentStart);
    if (nameEnd == std::string_view::npos) return false;
    name = std::string(base.substr(0, nameEnd));

    size_t versionEnd = base.find('_', nameEnd + 1);
    if (versionEnd == std::string_view::npos) {
        version = std::string(base.substr(nameEnd + 1));
        checksum.reset();
        return true;
    }
    version = std::string(base.substr(nameEnd + 1, versionEnd - nameEnd - 1));

    std::string_view digits = base.substr(versionEnd + 1);
    // Exactly eight digits fill the 32 bits, so the shifts below lose nothing. A further
    // underscore would end up in this part and is refused.
    if (digits.size() != 8) return false;
    uint32_t value = 0;
    for (char c : digits) {
        int v = HexValue(c);
        if (v < 0) return false;
        value = value << 4 | static_cast<uint32_t>(v);
    }
    checksum = value;
    return true;
}

std::string MakePakName(std::string_view name, std::string_view version, std::optional<uint32_t> checksum) {
    // A checksum passed along with an empty version is ignored.
    if (version.empty()) return Str::Sprintf("%s%s", std::string(name), LEGACY_PAK_ZIP_EXT);
    // Padding to eight digits is needed for ParsePakName to read the name back: 0xabc is written
    // as 00000abc.
    if (checksum) return Str::Sprintf("%s_%s_%08x%s", std::string(name), std::string(version), *checksum, PAK_ZIP_EXT);
    return Str::Sprintf("%s_%s%s", std::string(name), std::string(version), PAK_ZIP_EXT);
}

// Compares runs of non-digits and runs of digits in turn. Only the sign of the result has meaning:
// negative when a is the lower version, 0 when they rank alike.
int VersionCmp(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !IsDigit(a[i])) || (j < b.size() && !IsDigit(b[j]))) {
            int wa = Weight(a, i), wb = Weight(b, j);
            if (wa != wb) return wa - wb;
            // Only non-digit characters advance here; a digit or the end stays put.
            if (i < a.size() && !IsDigit(a[i])) i++;
            if (j < b.size() && !IsDigit(b[j])) j++;
        }
        while (i < a.size() && a[i] == '0') i++;
        while (j < b.size() && b[j] == '0') j++;
        // With leading zeros gone, the longer run of digits is the larger number; the first
        // differing digit decides only between runs of equal length. For "1.10" and "1.9" the
        // difference is 1 - 9 = -8, but a still has a digit left, so 1 is returned. Nothing is
        // converted to an integer, so long numbers cannot overflow.
        int firstDiff = 0;
        while (i < a.size() && IsDigit(a[i]) && j < b.size() && IsDigit(b[j])) {
            if (!firstDiff) firstDiff = a[i] - b[j];
            i++;
            j++;
        }
        if (i < a.size() && IsDigit(a[i])) return 1;
        if (j < b.size() && IsDigit(b[j])) return -1;
        if (firstDiff) return firstDiff;
    }
    return 0;
}

bool PakLess(const PakInfo& a, const PakInfo& b) {
    if (int c = a.name.compare(b.name)) return c < 0;
    if (int c = VersionCmp(a.version, b.version)) return c < 0;
    // A record with a checksum sorts before one without; larger checksums first.
    if (a.checksum != b.checksum) {
        if (a.checksum && b.checksum) return *a.checksum > *b.checksum;
        return a.checksum.has_value();
    }
    // At equal checksums a directory sorts before an archive. Two records equal in everything give
    // false both ways, as a sort order requires.
    return a.type == PakType::DIR && b.type == PakType::ZIP;
}

} // namespace FS
