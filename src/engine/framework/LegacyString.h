// String functions of older code over terminated character arrays with explicit sizes.
#pragma once

// Copies at most destsize - 1 bytes and terminates; a null pointer or destsize < 1 drops.
void Br_strncpyz(char* dest, const char* src, int destsize);
// Appends within the same bound; a destination already size bytes long is fatal.
void Br_strcat(char* dest, int size, const char* src);
// -1, 0 or 1 ignoring ASCII case; a null text sorts before any text.
int Br_stricmp(const char* a, const char* b);
int Br_strnicmp(const char* a, const char* b, int n);
// -1, 0 or 1 over at most n bytes taken as unsigned.
int Br_strncmp(const char* a, const char* b, int n);
// Lowers A-Z in place and returns the text.
char* Br_strlwr(char* text);
// First occurrence of needle ignoring case, or null; an empty needle gives the haystack.
const char* Br_stristr(const char* haystack, const char* needle);

// Byte length of the UTF-8 character at a position, never past the terminator; 0 for null.
int Br_UTF8Width(const char* position);
int Br_UTF8CodePoint(const char* position);

// Formats into a process-wide ring (main thread only); use the result at once.
// A result that fills the 32000-byte area drops.
const char* va(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Bounded formatting, always terminated when size >= 1; logs a cut. Returns the full length needed.
int Com_sprintf(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// One left-to-right pass with "*", "?" and "[...]" sets; the pattern need only match a beginning of the text.
bool Com_WildcardMatch(const char* pattern, const char* text, bool caseSensitive);
