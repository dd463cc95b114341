// Command text: tokenizing one command, $cvar$ references, splitting text into commands, quoting.
#include <algorithm>

#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace Cmd {

namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsCvarNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool StartsAt(Str::StringRef text, std::size_t pos, Str::StringRef what) {
    return text.compare(pos, what.size(), what) == 0;
}

bool SeparatorAt(Str::StringRef text, std::size_t pos) {
    return IsWhitespace(text[pos]) || StartsAt(text, pos, "//") || StartsAt(text, pos, "/*");
}

// Whitespace and comments; "//" runs to the end, since the text is a single command by now.
std::size_t SkipSeparators(Str::StringRef text, std::size_t pos) {
    while (pos < text.size()) {
        if (IsWhitespace(text[pos])) {
            pos++;
        } else if (StartsAt(text, pos, "//")) {
            return text.size();
        } else if (StartsAt(text, pos, "/*")) {
            std::size_t close = text.find("*/", pos + 2);
            if (close == Str::StringRef::npos) return text.size();
            pos = close + 2;
        } else {
            break;
        }
    }
    return pos;
}

// A cvar value escaped so that it stays literal text where the reference stood.
void AppendEscaped(std::string& out, Str::StringRef value, bool inQuotes) {
    for (char c : value) {
        bool escape = c == '\\' || c == '"' || c == '$' || (!inQuotes && (c == '/' || c == ';'));
        if (escape) out += '\\';
        out += c;
    }
}

} // namespace

Args::Args(Str::StringRef text) {
    std::size_t pos = SkipSeparators(text, 0);
    while (pos < text.size()) {
        std::string arg;
        while (pos < text.size()) {
            char c = text[pos];
            if (c == '"') {
                pos++;
                while (pos < text.size() && text[pos] != '"') {
                    if (text[pos] == '\\' && pos + 1 < text.size()) pos++;
                    arg += text[pos++];
                }
                if (pos < text.size()) pos++;
            } else if (c == '\\' && pos + 1 < text.size()) {
                arg += text[pos + 1];
                pos += 2;
            } else {
                arg += c;
                pos++;
            }
            if (pos < text.size() && SeparatorAt(text, pos)) break;
        }
        args.push_back(std::move(arg));
        pos = SkipSeparators(text, pos);
    }
}

std::string Args::Join(int start) const {
    std::string out;
    for (int i = std::max(start, 0); i < Argc(); i++) {
        if (i > std::max(start, 0)) out += ' ';
        out += args[i];
    }
    return out;
}

std::string Args::JoinQuoted(int start) const {
    std::string out;
    for (int i = std::max(start, 0); i < Argc(); i++) {
        if (i > std::max(start, 0)) out += ' ';
        out += QuoteArgument(args[i]);
    }
    return out;
}

std::string SubstituteCvars(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    bool inQuotes = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (!inQuotes && StartsAt(text, pos, "/*")) {
            std::size_t close = text.find("*/", pos + 2);
            std::size_t next = close == Str::StringRef::npos ? text.size() : close + 2;
            out.append(text.substr(pos, next - pos));
            pos = next;
        } else if (c == '\\') {
            out.append(text.substr(pos, 2));
            pos += 2;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            out += c;
            pos++;
        } else if (c == '$') {
            std::size_t end = pos + 1;
            while (end < text.size() && IsCvarNameCharacter(text[end])) end++;
            if (end < text.size() && text[end] == '$') {
                AppendEscaped(out, Cvar::GetValue(std::string(text.substr(pos + 1, end - pos - 1))), inQuotes);
                pos = end + 1;
            } else {
                out.append(text.substr(pos, end - pos));
                pos = end;
            }
        } else {
            out += c;
            pos++;
        }
    }
    return out;
}

const char* SplitCommandText(const char* begin, const char* end) {
    bool inQuotes = false;
    bool inLineComment = false;
    const char* p = begin;
    while (p < end) {
        char c = *p;
        if (!inQuotes && !inLineComment && c == '/' && end - p >= 2 && p[1] == '*') {
            Str::StringRef rest(p + 2, end - (p + 2));
            std::size_t close = rest.find("*/");
            if (close == Str::StringRef::npos) return end;
            p += 2 + close + 2;
            continue;
        }
        if (!inQuotes && c == '/' && end - p >= 2 && p[1] == '/') {
            inLineComment = true;
            p += 2;
            continue;
        }
        if (c == '\\') {
            p += std::min<std::ptrdiff_t>(2, end - p);
            continue;
        }
        if (c == '"') inQuotes = !inQuotes;
        if (c == ';' && !inQuotes && !inLineComment) return p + 1;
        if (c == '\n') return p + 1;
        p++;
    }
    return end;
}

std::string QuoteArgument(Str::StringRef argument) {
    if (argument.empty()) return "\"\"";
    std::string out;
    bool needQuotes = false;
    for (std::size_t i = 0; i < argument.size(); i++) {
        char c = argument[i];
        if (c == '\n') {
            Log::Warn("Truncating command with newline");
            break;
        }
        if (c == '\\' || c == '"' || c == '$') out += '\\';
        out += c;
        if (c == ' ' || c == '\t' || c == '\r' || c == ';') needQuotes = true;
        if (c == '/' && i + 1 < argument.size() && (argument[i + 1] == '/' || argument[i + 1] == '*')) needQuotes = true;
    }
    if (!needQuotes) return out;
    return "\"" + out + "\"";
}

} // namespace Cmd
