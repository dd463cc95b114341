// Path strings: joining, splitting, extensions and the validity rule for relative paths.
#include "filesystem/FileSystem.h"

namespace FS::Path {

// Works on path text alone and does not ask the disk. Build adds a "/" only where the base lacks
// one. BaseName and DirName split at the last slash before the final character, so "a/b/" gives
// "b/" and "a". Extension and StripExtension cut a path in two pieces that join back to the whole.
// IsValid is the test for relative names that directory listings and symlink resolution rely on to
// refuse entries such as "..".
std::string Build(std::string_view base, std::string_view path) {
    if (base.empty()) return std::string(path);
    if (path.empty()) return std::string(base);
    std::string out(base);
    if (out.back() != '/') out.push_back('/');
    out.append(path);
    return out;
}

namespace {
// Position of the last "/" that stands before the final character, or npos.
size_t LastInnerSlash(std::string_view path) {
    if (path.size() < 2) return std::string_view::npos;
    return path.rfind('/', path.size() - 2);
}
} // namespace

std::string BaseName(std::string_view path) {
    if (path.empty() || path == "/") return "";
    size_t slash = LastInnerSlash(path);
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
    size_t slash = LastInnerSlash(path);
    if (slash == std::string_view::npos || slash == 0) return "";
    return std::string(path.substr(0, slash));
}

// The dot counts only in the last component: in "a.b/c" that component starts at 4 and the dot
// stands at 1, so the result is empty.
std::string Extension(std::string_view path) {
    if (path.empty()) return "";
    if (path.back() == '/') return "/";
    if (path.back() == '.') return ".";
    size_t componentStart = path.rfind('/');
    componentStart = componentStart == std::string_view::npos ? 0 : componentStart + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < componentStart) return "";
    return std::string(path.substr(dot));
}

std::string StripExtension(std::string_view path) {
    return std::string(path.substr(0, path.size() - Extension(path).size()));
}

// Two specials in a row fail, and so does one at the start: "a//b", "a./b", "../a" and ".cfg" are
// refused. An empty path passes only as a directory.
bool IsValid(std::string_view path, bool allowDir) {
    if (path.empty()) return allowDir;
    bool previousSpecial = true; // the position before the path counts as a "/"
    for (char c : path) {
        bool special = c == '/' || c == '.';
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '+' || c == '~' || special;
        if (!allowed) return false;
        if (special && previousSpecial) return false;
        previousSpecial = special;
    }
    if (path.back() == '.') return false;
    if (path.back() == '/' && !allowDir) return false;
    return true;
}

} // namespace FS::Path
