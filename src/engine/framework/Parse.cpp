/*
 * Cuts a text into tokens through a caller-owned cursor that each call moves forward. COM_ParseExt
 * and COM_ParseWord both start in BeginToken, which clears the shared token and skips white space
 * and comments; a reader then picks characters and passes them to a TokenWriter. The token buffer
 * and the line counter are file-wide state, so parsing a second text overwrites the token and
 * keeps counting lines from the first until COM_BeginParseSession is called. A null cursor marks
 * the end of the text and stays null on further calls, which return an empty token.
 */
#include "framework/Parse.h"

#include "framework/Errors.h"

namespace {

char token[MAX_TOKEN_CHARS];
int parseLine = 1;

// Tried in this order; "*=" and "/=" never match, because "*" and "/" begin words.
const char* const operators[] = {"+=", "-=", "*=", "/=", "&=", "|=", "++", "--", "&&", "||", "<=", ">=", "==", "!="};

// The terminator is not white, so skipping loops stop at the end of the text; bytes above 127 are
// not white either.
bool IsWhite(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool StartsWord(char c) {
    return IsLetter(c) || c == '_' || c == '/' || c == '\\' || c == '$' || c == '*';
}

// Wider than StartsWord, so a path such as models/gun-2.md3 stays one token, and a minus inside a
// word is never an operator.
bool ContinuesWord(char c) {
    switch (c) {
    case '_': case '-': case '/': case '\\': case ':': case '.': case '$': case '*': case '@':
        return true;
    default:
        return IsLetter(c) || IsDigit(c);
    }
}

// Each look ahead happens only after the byte before it proved not to be the terminator. "-.5" is
// a number, while "-x" is read as punctuation followed by a word.
bool StartsNumber(const char* d) {
    if (IsDigit(d[0])) return true;
    if (d[0] == '.') return IsDigit(d[1]);
    if (d[0] == '-') return IsDigit(d[1]) || (d[1] == '.' && IsDigit(d[2]));
    return false;
}

// Fills the shared token, dropping what does not fit.
class TokenWriter {
public:
    void Add(char c) {
        // Tokens can span lines inside quotes, so line breaks are counted here even when the
        // character itself is dropped.
        if (c == '\n') parseLine++;
        if (length < MAX_TOKEN_CHARS - 1) token[length++] = c;
        total++;
    }
    // The total includes dropped characters: 1023 still fit beside the terminator, 1024 do not.
    bool Overflowed() const { return total >= MAX_TOKEN_CHARS; }
    // The token is terminated only here, so the writer's scope must close before the token is
    // handed out.
    ~TokenWriter() { token[length] = '\0'; }

private:
    int length = 0;
    int total = 0;
};

enum class Start { TOKEN, END_OF_TEXT, END_OF_LINE };

// Skips white space and comments up to the next token.
Start SkipToToken(const char*& data, bool allowLineBreaks) {
    while (true) {
        bool lineBreak = false;
        while (IsWhite(*data)) {
            if (*data == '\n') {
                lineBreak = true;
                parseLine++;
            }
            data++;
        }
        if (!*data) return Start::END_OF_TEXT;
        // The break is already consumed and counted, so the next call starts on the following line
        // instead of stopping at the same break again.
        if (lineBreak && !allowLineBreaks) return Start::END_OF_LINE;
        if (data[0] == '/' && data[1] == '/') {
            // The line break stays, to be seen as white space.
            while (*data && *data != '\n') data++;
            continue;
        }
        if (data[0] == '/' && data[1] == '*') {
            data += 2;
            // Line breaks inside a block comment raise the line count but do not set lineBreak, so
            // a token after the comment still belongs to the current line.
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                if (*data == '\n') parseLine++;
                data++;
            }
            if (*data) data += 2;
            continue;
        }
        return Start::TOKEN;
    }
}

// The common start of both parsers: the cursor of the token, or null when the call is over.
const char* BeginToken(const char** data_p, bool allowLineBreaks) {
    // Cleared first, so callers can return the token as an empty string whenever this gives null.
    token[0] = '\0';
    const char* data = *data_p;
    if (!data) return nullptr;
    switch (SkipToToken(data, allowLineBreaks)) {
    case Start::END_OF_TEXT:
        *data_p = nullptr;
        return nullptr;
    case Start::END_OF_LINE:
        *data_p = data;
        return nullptr;
    case Start::TOKEN:
        break;
    }
    return data;
}

const char* ReadQuoted(const char* data, TokenWriter& out) {
    data++;
    while (*data) {
        // An escaped quote keeps its backslash and loses the quote.
        if (data[0] == '\\' && data[1] == '"') {
            out.Add('\\');
            data += 2;
            continue;
        }
        char c = *data++;
        if (c == '"') break;
        out.Add(c);
    }
    return data;
}

// Reads "-1.5e-3x" as "-1.5e-3" and leaves the x for the next token. The first character is taken
// unchecked because StartsNumber has already accepted it.
const char* ReadNumber(const char* data, TokenWriter& out) {
    out.Add(*data++);
    while (IsDigit(*data) || *data == '.') out.Add(*data++);
    if (*data != 'e' && *data != 'E') return data;
    out.Add(*data++);
    if (*data == '+' || *data == '-') out.Add(*data++);
    if (*data) out.Add(*data++);
    while (IsDigit(*data)) out.Add(*data++);
    return data;
}

const char* ReadWord(const char* data, TokenWriter& out) {
    out.Add(*data++);
    while (ContinuesWord(*data)) out.Add(*data++);
    return data;
}

const char* ReadPunctuation(const char* data, TokenWriter& out) {
    for (const char* op : operators) {
        if (data[0] == op[0] && data[1] == op[1]) {
            out.Add(*data++);
            out.Add(*data++);
            return data;
        }
    }
    out.Add(*data++);
    return data;
}

// Inside an escaped section, opened and closed by backslash-quote, quotes are ordinary.
const char* ReadQuotedWord(const char* data, TokenWriter& out) {
    data++;
    bool escaped = false;
    while (*data) {
        if (data[0] == '\\' && data[1] == '"') {
            out.Add('"');
            data += 2;
            escaped = !escaped;
            continue;
        }
        char c = *data++;
        if (c == '"' && !escaped) break;
        out.Add(c);
    }
    return data;
}

} // namespace

// An empty quoted string and a forbidden line break both give "" with a cursor that is not null;
// only the end of the text makes the cursor null.
char* COM_ParseExt(const char** data_p, bool allowLineBreaks) {
    if (!data_p) Sys::Error("COM_ParseExt: NULL data_p");
    const char* data = BeginToken(data_p, allowLineBreaks);
    if (!data) return token;
    {
        TokenWriter out;
        if (*data == '"') data = ReadQuoted(data, out);
        else if (StartsNumber(data)) data = ReadNumber(data, out);
        else if (StartsWord(*data)) data = ReadWord(data, out);
        else data = ReadPunctuation(data, out);
    }
    *data_p = data;
    return token;
}

char* COM_ParseWord(const char** data_p, bool allowLineBreaks) {
    if (!data_p) Sys::Error("COM_ParseWord: NULL data_p");
    const char* data = BeginToken(data_p, allowLineBreaks);
    if (!data) return token;
    bool overflowed = false;
    {
        TokenWriter out;
        if (*data == '"') {
            data = ReadQuotedWord(data, out);
        } else {
            while (*data && !IsWhite(*data)) out.Add(*data++);
            // Asked while the writer still exists, and only for unquoted words; a quoted one is
            // cut to 1023 characters.
            overflowed = out.Overflowed();
        }
    }
    // An overlong word is dropped whole rather than cut.
    if (overflowed) token[0] = '\0';
    *data_p = data;
    return token;
}

// Leaves the token alone and counts the break it passes. At the end of the text the cursor rests
// on the terminator, and the next parse call makes it null.
void SkipRestOfLine(const char** data_p) {
    const char* data = *data_p;
    if (!data) return;
    while (*data) {
        if (*data++ == '\n') {
            parseLine++;
            break;
        }
    }
    *data_p = data;
}

// Braces count only as whole words, so "a{" does not open a section. For "{ a { b } }" the depth
// runs 1, 1, 2, 2, 1, 0; a first token other than a brace leaves it at 0 and ends the skip at
// once.
bool SkipBracedSection(const char** data_p) {
    int depth = 0;
    while (true) {
        const char* t = COM_ParseWord(data_p, true);
        if (!*data_p) return false;
        if (t[0] == '{' && !t[1]) depth++;
        else if (t[0] == '}' && !t[1]) depth--;
        if (depth == 0) return true;
    }
}

void COM_BeginParseSession() {
    parseLine = 1;
}

int COM_GetCurrentParseLine() {
    return parseLine;
}
