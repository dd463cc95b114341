// Command text: tokenizing one command, $cvar$ references, splitting text into commands, quoting.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Characters the tokenizer must look at; runs of the others are copied whole.
constexpr bool TokenSpecial(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\\' || c == '/';
}

// Characters the command splitter must look at.
constexpr bool SplitSpecial(char c) {
    return c == '/' || c == '\\' || c == '"' || c == ';' || c == '\n';
}

template <bool (*Special)(char)> struct CharTable {
    bool special[256] = {};
    constexpr CharTable() {
        for (int c = 0; c < 256; c++) special[c] = Special(static_cast<char>(c));
    }
    bool operator()(char c) const { return special[static_cast<unsigned char>(c)]; }
};
constexpr CharTable<TokenSpecial> tokenSpecial;
constexpr CharTable<SplitSpecial> splitSpecial;

// Skips 16 bytes at a time while none of them is one of the given characters: stops at the first
// such character, or at the end. Commands are short, so the last part block is searched the same
// way: as the 16 bytes ending at the end when the text has them (bytes before p ignored), else
// zero-padded (no special is a zero byte).
using Block = unsigned char __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "the first hit is the lowest set byte");
template <char... Specials> [[gnu::always_inline]] inline const char* FirstSpecial(const char* blockStart, const char* p) {
    Block block;
    std::memcpy(&block, blockStart, 16);
    Block hits = ((block == static_cast<unsigned char>(Specials)) | ...);
    uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    const std::size_t skip = static_cast<std::size_t>(p - blockStart);
    if (skip >= 8) {
        halves[0] = 0;
        halves[1] &= ~0ull << (8 * (skip - 8));
    } else {
        halves[0] &= ~0ull << (8 * skip);
    }
    if (halves[0]) return blockStart + std::countr_zero(halves[0]) / 8;
    if (halves[1]) return blockStart + 8 + std::countr_zero(halves[1]) / 8;
    return nullptr;
}
template <char... Specials> [[gnu::always_inline]] inline const char* SkipPlainBlocks(const char* begin, const char* p, const char* end) {
    while (end - p >= 16) {
        if (const char* hit = FirstSpecial<Specials...>(p, p)) return hit;
        p += 16;
    }
    if (p == end) return end;
    if (end - begin >= 16) {
        const char* hit = FirstSpecial<Specials...>(end - 16, p);
        return hit ? hit : end;
    }
    char padded[16] = {};
    std::memcpy(padded, p, static_cast<std::size_t>(end - p));
    const char* hit = FirstSpecial<Specials...>(padded, padded);
    return hit ? p + (hit - padded) : end;
}

// "//" or "/*" at p.
bool CommentAt(const char* p, const char* end) {
    return p[0] == '/' && end - p >= 2 && (p[1] == '/' || p[1] == '*');
}

// Just after the "*/" that closes a block comment whose text starts at p, or end.
const char* BlockCommentEnd(const char* p, const char* end) {
    Str::StringRef rest(p, static_cast<std::size_t>(end - p));
    std::size_t close = rest.find("*/");
    return close == Str::StringRef::npos ? end : p + close + 2;
}

// Whitespace and comments; "//" runs to the end, since the text is a single command by now.
const char* SkipSeparators(const char* p, const char* end) {
    while (p < end) {
        if (IsWhitespace(*p)) {
            p++;
        } else if (CommentAt(p, end)) {
            if (p[1] == '/') return end;
            p = BlockCommentEnd(p + 2, end);
        } else {
            break;
        }
    }
    return p;
}

// One pass over the command; arguments reuse the strings already in out.
void Tokenize(Str::StringRef text, std::vector<std::string>& out) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    p = SkipSeparators(p, end);
    while (p < end) {
        if (count == out.size()) out.emplace_back();
        std::string& arg = out[count++];
        arg.clear();
        while (true) {
            const char c = *p;
            if (c == '"') {
                const char* run = ++p;
                while (true) {
                    p = SkipPlainBlocks<'"', '\\'>(text.data(), p, end);
                    if (p >= end || *p == '"') break;
                    if (*p == '\\' && p + 1 < end) {
                        arg.append(run, p);
                        run = ++p;
                    }
                    p++;
                }
                arg.append(run, p);
                if (p < end) p++;
            } else if (c == '\\' && p + 1 < end) {
                arg += p[1];
                p += 2;
            } else {
                // A backslash here is the last character and stays; a "/" that starts no comment is plain.
                const char* run = p++;
                p = SkipPlainBlocks<' ', '\t', '\r', '\n', '"', '\\', '/'>(text.data(), p, end);
                while (p < end && (!tokenSpecial(*p) || (*p == '/' && !CommentAt(p, end)))) p++;
                arg.append(run, p);
            }
            if (p >= end || IsWhitespace(*p) || CommentAt(p, end)) break;
        }
        p = SkipSeparators(p, end);
    }
    out.resize(count);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The one-pass form of splitting and tokenizing. Without backslashes and slashes the splitter's
// only state is the quote flag and the tokenizer's rules reduce to words, quoted runs and blanks,
// so both agree on every byte. A "$" counts as plain unless the command's cvars are substituted.
template <bool StopAtDollar>
const char* SplitPlainCommand(const char* begin, const char* end, std::vector<std::string>& out, const char*& commandEnd) {
    std::size_t count = 0;
    const char* p = begin;
    // Where the command ends, or null while it goes on.
    const char* separator = nullptr;
    while (true) {
        while (p < end && IsBlank(*p)) p++;
        if (p == end) break;
        if (*p == ';' || *p == '\n') {
            separator = p;
            break;
        }
        if (count == out.size()) out.emplace_back();
        std::string& arg = out[count++];
        arg.clear();
        // One word: plain and quoted runs up to a blank or the end of the command.
        while (true) {
            if (*p == '"') {
                const char* run = ++p;
                while (true) {
                    p = SkipPlainBlocks<'"', '\n', '\\', '$'>(begin, p, end);
                    if (p == end || *p == '"' || *p == '\n') break;
                    if (*p == '\\' || StopAtDollar) return nullptr;
                    p++;
                }
                arg.append(run, p);
                if (p == end) break;
                if (*p == '\n') {
                    separator = p;
                    break;
                }
                p++;
            } else {
                const char* run = p;
                while (true) {
                    p = SkipPlainBlocks<' ', '\t', '\r', '\n', '"', ';', '/', '\\', '$'>(begin, p, end);
                    if (p == end || *p != '$') break;
                    if (StopAtDollar) return nullptr;
                    p++;
                }
                if (p < end && (*p == '/' || *p == '\\')) return nullptr;
                arg.append(run, p);
            }
            if (p == end || IsBlank(*p) || *p == ';' || *p == '\n') break;
        }
        if (separator) break;
    }
    out.resize(count);
    if (!separator) {
        commandEnd = end;
        return end;
    }
    // The last command of a text keeps a closing separator in its slice, where the tokenizer reads it.
    if (separator + 1 == end) return nullptr;
    commandEnd = separator;
    return separator + 1;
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
    Tokenize(text, args);
}

void Args::Retokenize(Str::StringRef text) {
    Tokenize(text, args);
}

const char* Args::SplitPlain(const char* begin, const char* end, bool stopAtDollar, const char*& commandEnd) {
    return stopAtDollar ? SplitPlainCommand<true>(begin, end, args, commandEnd) : SplitPlainCommand<false>(begin, end, args, commandEnd);
}

std::string Args::Join(int start) const {
    // The common case of "set name value": one argument, copied once.
    if (start >= 0 && start == Argc() - 1) return args[start];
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
        if (!inQuotes && c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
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
        p = SkipPlainBlocks<'/', '\\', '"', ';', '\n'>(begin, p, end);
        if (p == end) break;
        if (!splitSpecial(*p)) {
            p++;
            continue;
        }
        const char c = *p;
        if (c == '/' && !inQuotes && end - p >= 2) {
            if (p[1] == '*' && !inLineComment) {
                p = BlockCommentEnd(p + 2, end);
                continue;
            }
            if (p[1] == '/') {
                inLineComment = true;
                p += 2;
                continue;
            }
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
