// Tokenizer for data files (shader scripts, skins, animation and configuration texts).
// It works through a cursor into a terminated text; every call overwrites one shared token
// buffer, so copy a token before the next call. One thread at a time.
#pragma once

constexpr int MAX_TOKEN_CHARS = 1024; // tokens hold at most 1023 characters; the rest is dropped

// Identifiers, numbers, quoted strings, two-character operators and single punctuation, skipping
// comments. Returns "" at the end of the text (the cursor becomes null) and, when line breaks are
// not allowed, at the end of the line (the cursor stays on the next token). A null cursor address is fatal.
char* COM_ParseExt(const char** data_p, bool allowLineBreaks);
// Splits at white space only; a word of 1024 characters or more gives "".
char* COM_ParseWord(const char** data_p, bool allowLineBreaks);
// Moves the cursor just after the next line break, or to the terminator.
void SkipRestOfLine(const char** data_p);
// Skips one token, or a whole "{" ... "}" section with nested braces; false when the text ends first.
bool SkipBracedSection(const char** data_p);

// Line counting for messages about a text: starts the count at line 1.
void COM_BeginParseSession();
// The line of the text the cursor reached (line breaks passed since the session began, plus 1).
int COM_GetCurrentParseLine();
